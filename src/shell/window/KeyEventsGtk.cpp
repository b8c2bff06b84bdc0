#include "shell/window/KeyEvents.h"

#include <wx/event.h>

namespace qbk {

// wxGTK's raw key flags are the X11 hardware keycode already.
KeyFacts factsOf(const wxKeyEvent& event) {
    return {event.GetKeyCode(), event.GetModifiers(), event.GetRawKeyFlags()};
}

} // namespace qbk
