/*
 * Turns the facts of one key event into a decision: swallow it, pass it on, switch views, ask
 * about closing, open the settings or deliver an action. The free functions keep no state; they
 * strip a key's own modifier bit, look up its action and read digits. KeyRouter builds on them and
 * remembers the held keys, the last software-made Control+B and the newest event time. The window
 * asks late() first and drops a late event; press() and release() then check for a running update
 * before Alt, and Alt before the action table.
 */
#include "shell/window/KeyMap.h"

#include <wx/defs.h>

namespace qbk {

namespace {

// evdev codes (X11 keycode − 8).
constexpr int kRightShiftScan = 0x36;

// Returns 0 for a key that is no modifier, so heldModifiers() then clears nothing.
int ownModifier(int code) {
    switch (code) {
    case WXK_SHIFT:
        return ModShift;
    case WXK_CONTROL:
        return ModControl; // WXK_RAW_CONTROL is the same key on GTK
    case WXK_ALT:
        return ModAlt;
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
        return ModMeta;
    default:
        return 0;
    }
}

} // namespace

// The check comes before the subtraction because an unsigned value below 8 would wrap to a huge
// number. Right Shift: 62 - 8 = 54, which is 0x36.
int scanCode(std::uint32_t hardware) {
    return hardware >= 8 ? static_cast<int>(hardware - 8) : 0;
}

bool extendedKey(std::uint32_t hardware) {
    int scan = scanCode(hardware);
    switch (scan) {
    case 96:  // keypad Enter
    case 97:  // right Control
    case 98:  // keypad Slash
    case 100: // right Alt
        return true;
    default:
        return scan >= 102 && scan <= 111; // Home, Up, Page Up, Left, Right, End, Down,
                                           // Page Down, Insert, Delete
    }
}

// Masking to the four known bits lets callers compare for equality. Releasing Shift with Control
// down: 6 & ~4 = 2, exactly ModControl.
int heldModifiers(const KeyFacts& key) {
    return key.modifiers & (ModAlt | ModControl | ModShift | ModMeta) & ~ownModifier(key.code);
}

// Navigation and function keys ignore Control, Shift and Meta, while letters need an exact
// combination; with Meta held none of the four flags is true, so no letter acts.
Action mapKey(const KeyFacts& key) {
    const int mods = heldModifiers(key);
    if ((mods & ModAlt) != 0) return Action::None;
    const bool none = mods == 0;
    const bool shift = mods == ModShift;
    const bool control = mods == ModControl;
    const bool controlShift = mods == (ModControl | ModShift);
    switch (key.code) {
    case WXK_UP:
    case WXK_NUMPAD_UP:
        return Action::Up;
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        return Action::Down;
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        return Action::Left;
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        return Action::Right;
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        return Action::Home;
    case WXK_END:
    case WXK_NUMPAD_END:
        return Action::End;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return Action::Activate;
    case WXK_SPACE:
        return Action::Space;
    case WXK_ESCAPE:
    case WXK_BACK:
        return Action::Back;
    case WXK_F1:
        return Action::Help;
    case WXK_F5:
        return Action::MixerNext;
    case WXK_F6:
        return Action::MixerDown;
    case WXK_F7:
        return Action::MixerUp;
    case WXK_CONTROL:
        return none ? Action::Silence : Action::None;
    case WXK_SHIFT:
        // An event without a hardware keycode has scan code 0 and so counts as left Shift.
        return scanCode(key.hardware) == kRightShiftScan ? Action::RightShift : Action::LeftShift;
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        return none ? Action::Delete : Action::None;
    case 'B':
        if (none) return Action::AddBot;
        if (shift) return Action::RemoveBot;
        if (controlShift) return Action::CallTester;
        return Action::None;
    case 'T':
        return none ? Action::TurnInfo : Action::None;
    case 'S':
        if (none) return Action::Score;
        if (control) return Action::SaveGame;
        return Action::None;
    case 'I':
        return control ? Action::Invite : Action::None;
    case 'J':
        return control ? Action::AcceptInvite : Action::None;
    case 'H':
        if (control) return Action::TablePrivate;
        if (controlShift) return Action::Shortcuts;
        return Action::None;
    case 'E':
        return control ? Action::Spectate : Action::None;
    case 'C':
        return none ? Action::WhoIsHost : Action::None;
    case 'P':
        if (control) return Action::Stream;
        if (controlShift) return Action::StreamInfo;
        return Action::None;
    case 'Q':
        return none ? Action::LeaveTable : Action::None;
    default:
        return Action::None;
    }
}

int topRowDigit(const KeyFacts& key) {
    if (key.code >= '0' && key.code <= '9') return key.code - '0';
    // Layouts whose top row gives other characters without Shift (French
    // AZERTY): the keys' positions, evdev KEY_1..KEY_0 = 2..11.
    int scan = scanCode(key.hardware);
    // Scan 2 gives 1 and scan 10 gives 9; the remainder turns scan 11 into 0.
    if (scan >= 2 && scan <= 11) return (scan - 1) % 10;
    return -1;
}

int viewDigit(const KeyFacts& key) {
    int top = topRowDigit(key);
    if (top >= 0) return top;
    if (key.code >= WXK_NUMPAD0 && key.code <= WXK_NUMPAD9) return key.code - WXK_NUMPAD0;
    // Must precede the navigation codes, so that the separate End key (scan 107) gives no digit
    // while keypad End (scan 79) gives 1. A software-made event has scan 0 and passes.
    if (extendedKey(key.hardware)) return -1;
    switch (key.code) {
    case WXK_NUMPAD_INSERT:
        return 0;
    case WXK_NUMPAD_END:
        return 1;
    case WXK_NUMPAD_DOWN:
        return 2;
    case WXK_NUMPAD_PAGEDOWN:
        return 3;
    case WXK_NUMPAD_LEFT:
        return 4;
    case WXK_NUMPAD_BEGIN:
        return 5;
    case WXK_NUMPAD_RIGHT:
        return 6;
    case WXK_NUMPAD_HOME:
        return 7;
    case WXK_NUMPAD_UP:
        return 8;
    case WXK_NUMPAD_PAGEUP:
        return 9;
    default:
        return -1;
    }
}

// Without a keycode, 'B' (66) becomes -67; real keycodes stay positive.
int KeyRouter::heldCode(const KeyFacts& key) {
    return key.hardware != 0 ? static_cast<int>(key.hardware) : -1 - key.code;
}

KeyDecision KeyRouter::press(const KeyFacts& key, Clock::time_point now, bool updating) {
    KeyDecision out;
    const int mods = heldModifiers(key);
    const bool altF4 = key.code == WXK_F4 && mods == ModAlt;
    // Control stays usable during an update, so it can still silence speech. Keys consumed here
    // are never recorded as held.
    if (updating && !altF4 && key.code != WXK_CONTROL) {
        out.kind = KeyDecision::Consume;
        return out;
    }
    if (altF4) {
        out.kind = KeyDecision::CloseQuestion;
        return out;
    }
    if ((mods & ModControl) != 0) {
        // The hardware keycode stands where the Windows key flags' scan-code
        // half would be.
        out.log = "key: control + " + std::to_string(key.code) + ", modifiers " +
                  std::to_string(mods) + ", flags " + std::to_string(key.hardware);
    }
    if (mods == ModControl) {
        // Returns before the key is recorded as held, so each further press event of Control+2
        // asks for the view again. A Control combination that gives no digit goes on to the checks
        // below.
        int digit = viewDigit(key);
        if (digit >= 0) {
            out.kind = KeyDecision::SwitchView;
            out.digit = digit;
            return out;
        }
        if (key.code == 'O') {
            out.kind = KeyDecision::OpenSettings;
            return out;
        }
        // Only a software-made Control+B arms the prefix; one from a keyboard falls through to
        // mapKey(), which has no action for it.
        if (key.code == 'B' && scanCode(key.hardware) == 0) {
            ctrlBTime = now;
            out.kind = KeyDecision::Consume;
            return out;
        }
    }
    // The first key without other modifiers inside the window spends the prefix, digit or not; a
    // non-digit then goes on as an ordinary key. Exactly 250 ms still counts, and keypad digits do
    // not.
    if (mods == 0 && ctrlBTime && now - *ctrlBTime <= prefixWindow) {
        ctrlBTime.reset();
        int digit = topRowDigit(key);
        if (digit >= 0) {
            out.kind = KeyDecision::SwitchView;
            out.digit = digit;
            out.notifyFocus = true;
            return out;
        }
    }
    if ((mods & ModAlt) != 0) {
        out.kind = KeyDecision::Skip;
        return out;
    }
    // insert() reports false when the code is already in the set, which marks a repeat. Keys
    // without an action are recorded too, until release() or clearHeld().
    bool repeat = !heldKeys.insert(heldCode(key)).second;
    Action action = mapKey(key);
    if (action == Action::None) {
        out.kind = KeyDecision::Skip;
        return out;
    }
    out.kind = KeyDecision::Deliver;
    out.input = Input{action, true, repeat};
    return out;
}

// Records the time as well as testing it, so call it once per event, presses and releases alike.
// Equal times are not late, and a late event leaves newestTime as it was. With newest 4294967290,
// time 10 differs by +16 after the wrap and is in order; 1000 after 1500 gives -500 and is late.
bool KeyRouter::late(std::uint32_t time) {
    if (time == 0) return false;
    // The times wrap after 49 days: the difference tells the order.
    if (newestTime != 0 && static_cast<std::int32_t>(time - newestTime) < 0) return true;
    newestTime = time;
    return false;
}

KeyDecision KeyRouter::release(const KeyFacts& key, bool updating) {
    KeyDecision out;
    const int mods = heldModifiers(key);
    const bool altF4 = key.code == WXK_F4 && mods == ModAlt;
    // A release consumed here never reaches the erase below; the window clears the held keys when
    // it turns updating on, so none pressed earlier stays marked.
    if (updating && !altF4 && key.code != WXK_CONTROL) {
        out.kind = KeyDecision::Consume;
        return out;
    }
    // Forgotten even when Alt is held now, so the next press is not a repeat.
    heldKeys.erase(heldCode(key));
    if ((mods & ModAlt) != 0) {
        out.kind = KeyDecision::Skip;
        return out;
    }
    Action action = mapKey(key);
    if (action == Action::None) {
        out.kind = KeyDecision::Skip;
        return out;
    }
    out.kind = KeyDecision::Deliver;
    out.input = Input{action, false, false};
    return out;
}

} // namespace qbk
