#include "shell/SideView.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/Accessibility.h"
#include "shell/KeyMap.h"
#include "shell/ViewRules.h"

#include <wx/choice.h>
#include <wx/ctrlsub.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <gtk/gtk.h>

namespace qbk {

namespace {

KeyFacts factsOf(const wxKeyEvent& event) {
    return {event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
}

// The wx key code of the few keys a side view acts on; 0 for the others.
int wxKeyOf(guint keyval) {
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) return '0' + (keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return WXK_NUMPAD0 + (keyval - GDK_KEY_KP_0);
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return 'A' + (keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) return 'A' + (keyval - GDK_KEY_A);
    switch (keyval) {
    case GDK_KEY_Return:
        return WXK_RETURN;
    case GDK_KEY_KP_Enter:
        return WXK_NUMPAD_ENTER;
    case GDK_KEY_Escape:
        return WXK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return WXK_TAB;
    case GDK_KEY_Up:
        return WXK_UP;
    case GDK_KEY_Down:
        return WXK_DOWN;
    case GDK_KEY_Home:
        return WXK_HOME;
    case GDK_KEY_End:
        return WXK_END;
    case GDK_KEY_KP_Up:
        return WXK_NUMPAD_UP;
    case GDK_KEY_KP_Down:
        return WXK_NUMPAD_DOWN;
    case GDK_KEY_KP_Home:
        return WXK_NUMPAD_HOME;
    case GDK_KEY_KP_End:
        return WXK_NUMPAD_END;
    case GDK_KEY_KP_Insert:
        return WXK_NUMPAD_INSERT;
    case GDK_KEY_KP_Page_Down:
        return WXK_NUMPAD_PAGEDOWN;
    case GDK_KEY_KP_Left:
        return WXK_NUMPAD_LEFT;
    case GDK_KEY_KP_Begin:
        return WXK_NUMPAD_BEGIN;
    case GDK_KEY_KP_Right:
        return WXK_NUMPAD_RIGHT;
    case GDK_KEY_KP_Page_Up:
        return WXK_NUMPAD_PAGEUP;
    default:
        return 0;
    }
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
    // A list's or a choice's new entry, for the program's own voice.
    auto changed = [this](wxCommandEvent& event) {
        event.Skip();
        if (ownVoice && IsShown())
            if (auto* control = dynamic_cast<wxWindow*>(event.GetEventObject()))
                if (control != landing) ownVoice(*control, false);
    };
    Bind(wxEVT_LISTBOX, changed);
    Bind(wxEVT_CHOICE, changed);
}

SideView::~SideView() {
    if (focusHandler) g_signal_handler_disconnect(focusWindow, focusHandler);
}

void SideView::echoTyping(const Lang& lang) {
    typing = std::make_unique<TypingEcho>(*this, lang, [this](const std::string& text) {
        if (ownSay && IsShown()) ownSay(text, true);
    });
}

void SideView::focusMoved(void* widget) {
    if (!widget) {
        spokenWidget = nullptr;
        return;
    }
    auto* focused = static_cast<GtkWidget*>(widget);
    for (const Tracked& t : tracked) {
        auto* handle = static_cast<GtkWidget*>(t.control->GetHandle());
        if (!handle || (focused != handle && !gtk_widget_is_ancestor(focused, handle))) continue;
        if (!t.log.empty()) log(t.log);
        lastFocus = t.control;
        if (typing) typing->focused(t.control);
        if (focused != spokenWidget && ownVoice && IsShown()) {
            if (dynamic_cast<wxListBox*>(t.control)) {
                // GTK selects a list's first entry as the focus lands on it
                // without one, after this signal: the list is said once the
                // focus has landed, with that entry, and the selection is
                // not said on its own.
                landing = t.control;
                CallAfter([this, control = t.control] {
                    if (landing != control) return;
                    landing = nullptr;
                    if (ownVoice && IsShown()) ownVoice(*control, true);
                });
            } else {
                landing = nullptr;
                ownVoice(*t.control, true);
            }
        }
        spokenWidget = focused;
        return;
    }
}

void SideView::sayFocusAgain() {
    wxWindow* at = preferred();
    if (at && sayBack && IsShown()) sayBack(*at);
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
    // A list box is a tree view inside a scrolled window, and the screen
    // reader lands on the tree view: it carries the name too.
    auto* handle = static_cast<GtkWidget*>(control->GetHandle());
    if (handle && GTK_IS_SCROLLED_WINDOW(handle))
        if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(handle)))
            if (AtkObject* atk = gtk_widget_get_accessible(inner)) {
                atk_object_set_name(atk, labelText.c_str());
                if (AtkObject* from =
                        gtk_widget_get_accessible(static_cast<GtkWidget*>(label->GetHandle()))) {
                    atk_object_add_relationship(from, ATK_RELATION_LABEL_FOR, atk);
                    atk_object_add_relationship(atk, ATK_RELATION_LABELLED_BY, from);
                }
            }
    if (!first) first = control;
}

void SideView::trackFocus(wxWindow* control, const std::string& log) {
    tracked.push_back({control, log});
}

void SideView::routeKeys(wxWindow* list, void* widget) {
    // wxGTK's list box is a GtkTreeView whose own key handlers (wx's among
    // them) take Enter and the arrows before any char hook, and the web
    // engine's view takes every key: the view sees them here first, from the
    // "event" signal that precedes those handlers.
    auto* handle = static_cast<GtkWidget*>(list->GetHandle());
    GtkWidget* tree = widget                         ? static_cast<GtkWidget*>(widget)
                      : handle && GTK_IS_BIN(handle) ? gtk_bin_get_child(GTK_BIN(handle))
                                                     : handle;
    if (!tree) return;
    struct Route {
        SideView* view;
        wxWindow* list;
    };
    g_signal_connect_data(
        tree, "event", G_CALLBACK(+[](GtkWidget*, GdkEvent* any, gpointer data) -> gboolean {
            if (any->type != GDK_KEY_PRESS) return FALSE;
            const GdkEventKey* key = &any->key;
            auto* route = static_cast<Route*>(data);
            const int code = wxKeyOf(key->keyval);
            if (code == 0) return FALSE;
            wxKeyEvent event(wxEVT_CHAR_HOOK);
            event.m_keyCode = code;
            event.m_controlDown = (key->state & GDK_CONTROL_MASK) != 0;
            event.m_shiftDown = (key->state & GDK_SHIFT_MASK) != 0;
            event.m_altDown = (key->state & GDK_MOD1_MASK) != 0;
            event.m_metaDown = (key->state & GDK_META_MASK) != 0;
            event.m_rawCode = key->keyval;
            event.m_rawFlags = key->hardware_keycode;
            event.SetEventObject(route->list);
            event.Skip(false);
            // A char hook event goes on to the main window when the view skips it.
            route->view->ProcessWindowEvent(event);
            return event.GetSkipped() ? FALSE : TRUE;
        }),
        new Route{this, list}, [](gpointer data, GClosure*) { delete static_cast<Route*>(data); },
        GConnectFlags(0));
}

void SideView::focusOn(wxWindow* control) {
    if (control) control->SetFocus();
}

bool SideView::handFocusTo(wxWindow& to) {
    if (!holdsFocus(this)) return false;
    auto* widget = static_cast<GtkWidget*>(to.m_wxwindow ? to.m_wxwindow : to.m_widget);
    if (widget) gtk_widget_grab_focus(widget);
    return true;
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
    int to = (at + step) % count;
    // A control that cannot be used now (a page without its engine) is passed over.
    while (to != at && !tracked[to].control->IsEnabled())
        to = (to + step) % count;
    wxWindow* next = tracked[to].control;
    // A view of one control: the focus stays, and Tab is not met with silence.
    if (next == lastFocus && sayAgain && IsShown()) sayAgain(*next);
    focusOn(next);
    return true;
}

bool SideView::strayKey(const wxKeyEvent& event) {
    if (!lastFocus || event.GetModifiers() != 0) return false;
    bool stray = false;
    switch (event.GetKeyCode()) {
    case WXK_UP:
    case WXK_DOWN:
    case WXK_NUMPAD_UP:
    case WXK_NUMPAD_DOWN:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEUP:
    case WXK_NUMPAD_PAGEDOWN: {
        auto* field = dynamic_cast<wxTextCtrl*>(lastFocus);
        stray = field && !field->IsMultiLine();
        break;
    }
    case WXK_LEFT:
    case WXK_RIGHT:
    case WXK_NUMPAD_LEFT:
    case WXK_NUMPAD_RIGHT:
        stray = dynamic_cast<wxChoice*>(lastFocus) != nullptr;
        break;
    default:
        break;
    }
    if (!stray) return false;
    if (sayValue && IsShown()) sayValue(*lastFocus);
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
