#include "shell/views/SideView.h"

#include "shell/dialogs/DialogLayout.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/access/Accessibility.h"
#include "shell/views/ViewRules.h"
#include "shell/window/KeyEvents.h"

#include <wx/choice.h>
#include <wx/ctrlsub.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace qbk {

SideView::SideView(wxWindow* parent, const std::string& name)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel") {
    Hide();
    setAccessibleName(*this, name);
    SetName("panel");
    box = new wxBoxSizer(wxVERTICAL);
    SetSizer(box);
    watchNativeFocus(parent);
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
    unwatchNativeFocus();
}

void SideView::echoTyping(const Lang& lang) {
    typing = std::make_unique<TypingEcho>(*this, lang, [this](const std::string& text) {
        if (ownSay && IsShown()) ownSay(text, true);
    });
}

void SideView::focusLanded(const Tracked& t, void* native) {
    if (!t.log.empty()) log(t.log);
    lastFocus = t.control;
    if (typing) typing->focused(t.control);
    if (native != spokenWidget && ownVoice && IsShown()) {
        if (dynamic_cast<wxListBox*>(t.control)) {
            // A list may select its first entry as the focus lands on it
            // without one (GTK does, after this): the list is said once the
            // focus has landed, with that entry, and the selection is not
            // said on its own.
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
    spokenWidget = native;
}

void SideView::sayFocusAgain() {
    wxWindow* at = preferred();
    if (at && sayBack && IsShown()) sayBack(*at);
}

wxWindow* SideView::preferred() const {
    return lastFocus ? lastFocus : first;
}

void SideView::addLabelled(const std::string& labelText, wxWindow* control, bool fill, bool last) {
    auto* label = new wxStaticText(this, wxID_ANY, qbk::labelText(labelText), wxDefaultPosition,
                                   wxDefaultSize, 0, "staticText");
    box->Add(label, 0, wxLEFT | wxRIGHT | wxTOP | wxEXPAND, FromDIP(10));
    box->Add(control, fill ? 1 : 0, wxEXPAND | wxLEFT | wxRIGHT | (last ? wxBOTTOM | wxTOP : 0),
             FromDIP(10));
    setAccessibleName(*control, labelText);
    labelControl(*label, *control);
    nameInner(*label, *control, labelText);
    if (!first) first = control;
}

void SideView::trackFocus(wxWindow* control, const std::string& log) {
    tracked.push_back({control, log});
}

void SideView::focusOn(wxWindow* control) {
    if (control) control->SetFocus();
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
