// The accessible side of our windows on Windows. A control's name for MSAA
// and UI Automation comes from a wxAccessible that answers it (the standard
// object answers everything else); the game view is the frame's own UI
// Automation element (FrameUiaProvider).
#include "shell/access/Accessibility.h"

#include "shell/access/FrameUiaProvider.h"

#include <wx/access.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <windows.h>

namespace qbk {

namespace {

std::wstring wide(const std::string& text) {
    return wxString::FromUTF8(text).ToStdWstring();
}

// Names its window; everything else is the system's standard answer.
class NamedAccessible final : public wxAccessible {
public:
    NamedAccessible(wxWindow* window, const std::string& name)
        : wxAccessible(window), name(wxString::FromUTF8(name)) {}
    wxAccStatus GetName(int childId, wxString* out) override {
        if (childId != wxACC_SELF) return wxACC_NOT_IMPLEMENTED;
        *out = name;
        return wxACC_OK;
    }
    wxString name;
};

} // namespace

void setAccessibleName(wxWindow& control, const std::string& name) {
    control.SetName(wxString::FromUTF8(name));
    if (auto* named = dynamic_cast<NamedAccessible*>(control.GetAccessible()))
        named->name = wxString::FromUTF8(name);
    else
        control.SetAccessible(new NamedAccessible(&control, name));
}

// A Windows control is named by its accessible object (above) or the label
// before it; no relation is drawn between the two.
void labelControl(wxStaticText&, wxWindow&) {}

// Buttons and check boxes are named by their own text.
void labelByOwnText(wxWindow&) {}

// A dialog's window class already makes it a dialog, and a question is a
// message box whose text the screen reader reads.
void markDialog(wxWindow&, bool) {}

void setFocusText(wxWindow& window, const std::string& text, bool notify) {
    win::attachFrameProvider(window.GetHWND());
    win::setFrameName(window.GetHWND(), wide(text), notify);
}

std::string focusText(wxWindow& window) {
    return wxString(win::frameName(window.GetHWND())).utf8_string();
}

void notifyFocus(wxWindow& window) {
    ::NotifyWinEvent(EVENT_OBJECT_FOCUS, window.GetHWND(), OBJID_CLIENT, CHILDID_SELF);
    win::raiseFrameFocus(window.GetHWND());
}

// UI Automation clients hear of the frame's own element taking the focus.
void focusGained(wxWindow& window) {
    win::raiseFrameFocus(window.GetHWND());
}

// A Windows menu opened from the keyboard is announced by the screen reader
// as a menu; Down selects its first entry.
void selectFirstEntry(wxMenu&) {}

} // namespace qbk
