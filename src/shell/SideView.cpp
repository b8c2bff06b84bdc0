#include "shell/SideView.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/Accessibility.h"
#include "shell/KeyMap.h"
#include "shell/ViewRules.h"

#include <wx/ctrlsub.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace qbk {

namespace {

KeyFacts factsOf(const wxKeyEvent& event) {
    return {event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
}

} // namespace

SideView::SideView(wxWindow* parent, const std::string& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel") {
    Hide();
    setAccessibleName(*this, name);
    SetName("panel");
    box = new wxBoxSizer(wxVERTICAL);
    SetSizer(box);
    // wxGTK sends no focus event for a choice (its GtkComboBox's inner button
    // takes the focus) nor for the web view's widget; the top-level window
    // says every change of its focus widget.
    if (wxWindow* top = wxGetTopLevelParent(parent)) {
        focusWindow = top->GetHandle();
        focusHandler = g_signal_connect(
            focusWindow, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* widget, gpointer view) {
                static_cast<SideView*>(view)->focusMoved(widget);
            }),
            this);
    }
}

SideView::~SideView() {
    if (focusHandler) g_signal_handler_disconnect(focusWindow, focusHandler);
}

void SideView::focusMoved(void* widget) {
    if (!widget) return;
    auto* focused = static_cast<GtkWidget*>(widget);
    for (const Tracked& t : tracked) {
        auto* handle = static_cast<GtkWidget*>(t.control->GetHandle());
        if (!handle || (focused != handle && !gtk_widget_is_ancestor(focused, handle))) continue;
        if (!t.log.empty()) log(t.log);
        lastFocus = t.control;
        return;
    }
}

wxWindow* SideView::preferred() const {
    return lastFocus ? lastFocus : first;
}

void SideView::addLabelled(const std::string& labelText, wxWindow* control, bool fill, bool last) {
    auto* label = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(labelText), wxDefaultPosition,
                                   wxDefaultSize, 0, "staticText");
    box->Add(label, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, FromDIP(10));
    box->Add(control, fill ? 1 : 0, wxEXPAND | wxLEFT | wxRIGHT | (last ? wxBOTTOM | wxTOP : 0),
             FromDIP(10));
    setAccessibleName(*control, labelText);
    labelControl(*label, *control);
    if (!first) first = control;
}

void SideView::trackFocus(wxWindow* control, const std::string& log) {
    tracked.push_back({control, log});
}

void SideView::focusOn(wxWindow* control) {
    if (control) control->SetFocus();
}

bool SideView::holdsFocus(wxWindow* control) const {
    if (!focusWindow || !control) return false;
    GtkWidget* focused = gtk_window_get_focus(GTK_WINDOW(focusWindow));
    auto* handle = static_cast<GtkWidget*>(control->GetHandle());
    return focused && handle && (focused == handle || gtk_widget_is_ancestor(focused, handle));
}

void SideView::refill(wxControlWithItems& list, const std::vector<std::string>& texts) {
    if (list.GetCount() == texts.size()) {
        // Same length: strings replaced in place, the selection kept.
        for (unsigned i = 0; i < texts.size(); ++i)
            if (list.GetString(i).utf8_string() != texts[i])
                list.SetString(i, wxString::FromUTF8(texts[i]));
        return;
    }
    // Clearing a focused GTK list or combo box drops its keyboard focus to
    // the frame's client area, out of the view.
    const bool focused = holdsFocus(&list);
    list.Freeze();
    list.Clear();
    for (const std::string& t : texts)
        list.Append(wxString::FromUTF8(t));
    list.Thaw();
    if (focused) list.SetFocus();
}

bool SideView::tabKey(const wxKeyEvent& event) {
    // wxGTK's own Tab order leaves the panel for the frame's client area and
    // never enters the web view; the views keep their own.
    const int held = event.GetModifiers();
    if (event.GetKeyCode() != WXK_TAB || (held != 0 && held != wxMOD_SHIFT) || tracked.empty())
        return false;
    const int count = static_cast<int>(tracked.size());
    int at = 0;
    for (int i = 0; i < count; ++i)
        if (tracked[i].control == lastFocus) at = i;
    const int step = held == wxMOD_SHIFT ? count - 1 : 1;
    focusOn(tracked[(at + step) % count].control);
    return true;
}

bool listEdge(wxKeyEvent& event, wxWindow* focused, const Lang& lang, const SpeakCallback& speak,
              const EdgeCallback& edge) {
    if (!speak) return false;
    const int direction = edgeDirection(factsOf(event));
    if (direction == 0) return false;
    auto* list = dynamic_cast<wxControlWithItems*>(focused);
    if (!list) return false;
    const int count = static_cast<int>(list->GetCount());
    const int selection = list->GetSelection();
    if (selection < 0 || selection >= count) return false;
    const std::string text =
        listEdgeText(lang, direction, count, selection, list->GetString(selection).utf8_string());
    if (text.empty()) return false;
    if (edge) edge();
    speak(text);
    return true;
}

int sideViewDigit(const wxKeyEvent& event) {
    const KeyFacts facts = factsOf(event);
    if (heldModifiers(facts) != ModControl) return -1;
    return viewDigit(facts);
}

} // namespace qbk
