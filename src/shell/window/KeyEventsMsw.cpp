#include "shell/window/KeyEvents.h"

#include <wx/event.h>

namespace qbk {

namespace {

// The evdev code of an extended key (E0 prefix) by its set-1 scan code; 0
// for one KeyMap does not tell apart.
int extendedCode(int scan) {
    switch (scan) {
    case 0x1C: // keypad Enter
        return 96;
    case 0x1D: // right Control
        return 97;
    case 0x35: // keypad Slash
        return 98;
    case 0x38: // right Alt
        return 100;
    case 0x47: // Home
        return 102;
    case 0x48: // Up
        return 103;
    case 0x49: // Page Up
        return 104;
    case 0x4B: // Left
        return 105;
    case 0x4D: // Right
        return 106;
    case 0x4F: // End
        return 107;
    case 0x50: // Down
        return 108;
    case 0x51: // Page Down
        return 109;
    case 0x52: // Insert
        return 110;
    case 0x53: // Delete
        return 111;
    default:
        return 0;
    }
}

} // namespace

// wxMSW's raw key flags are the message's lParam: the scan code in bits
// 16..23, the extended flag in bit 24. They become the X11 keycode the same
// key has (evdev code + 8); a scan code of 0 (a key made by software) stays 0.
KeyFacts factsOf(const wxKeyEvent& event) {
    const std::uint32_t flags = event.GetRawKeyFlags();
    const int scan = static_cast<int>((flags >> 16) & 0xFF);
    const bool extended = ((flags >> 24) & 1) != 0;
    std::uint32_t hardware = 0;
    if (scan != 0) {
        const int code = extended ? extendedCode(scan) : scan;
        hardware = static_cast<std::uint32_t>((code != 0 ? code : scan) + 8);
    }
    return {event.GetKeyCode(), event.GetModifiers(), hardware};
}

} // namespace qbk
