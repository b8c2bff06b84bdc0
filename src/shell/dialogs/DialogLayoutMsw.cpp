// Where the keyboard focus is in a wxMSW dialog: every control is a window
// of its own there, and wx knows which one has the focus.
#include "shell/dialogs/DialogLayout.h"

#include <wx/window.h>

namespace qbk {

wxWindow* focusedIn(wxWindow&) {
    return wxWindow::FindFocus();
}

} // namespace qbk
