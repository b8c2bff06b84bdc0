// The side views' wxMSW details: every control is a window of its own that
// reports its focus and sees its keys through wx's char hook, and names
// itself to MSAA and UI Automation.
#include "shell/views/SideView.h"

#include <wx/event.h>
#include <wx/stattext.h>

namespace qbk {

void SideView::watchNativeFocus(wxWindow*) {
    Bind(wxEVT_CHILD_FOCUS, [this](wxChildFocusEvent& event) {
        event.Skip();
        focusMoved(wxWindow::FindFocus());
    });
}

void SideView::unwatchNativeFocus() {}

void SideView::focusMoved(void* widget) {
    auto* focused = static_cast<wxWindow*>(widget);
    if (!focused) {
        spokenWidget = nullptr;
        return;
    }
    for (const Tracked& t : tracked) {
        if (focused != t.control && !t.control->IsDescendant(focused)) continue;
        focusLanded(t, focused);
        return;
    }
}

void SideView::nameInner(wxStaticText&, wxWindow&, const std::string&) {}

// The list's keys reach the view's char hook on their own.
void SideView::routeKeys(wxWindow*, void*) {}

bool SideView::holdsFocus(wxWindow* control) const {
    wxWindow* focused = wxWindow::FindFocus();
    return control && focused && (focused == control || control->IsDescendant(focused));
}

bool SideView::handFocusTo(wxWindow& to) {
    if (!holdsFocus(this)) return false;
    to.SetFocus();
    return true;
}

} // namespace qbk
