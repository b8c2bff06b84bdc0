#include "shell/SideView.h"

#include "res/Lang.h"
#include "res/Paths.h"
#include "shell/Accessibility.h"
#include "shell/KeyMap.h"
#include "shell/ViewRules.h"

#include <wx/ctrlsub.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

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
    control->Bind(wxEVT_SET_FOCUS, [this, control, log](wxFocusEvent& event) {
        if (!log.empty()) qbk::log(log);
        lastFocus = control;
        event.Skip();
    });
}

bool listEdge(wxKeyEvent& event, const Lang& lang, const SpeakCallback& speak,
              const EdgeCallback& edge) {
    if (!speak) return false;
    const int direction = edgeDirection(factsOf(event));
    if (direction == 0) return false;
    auto* list = dynamic_cast<wxControlWithItems*>(wxWindow::FindFocus());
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
