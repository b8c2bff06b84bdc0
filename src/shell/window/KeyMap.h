#pragma once
// Key events of the game view as user actions and view hot keys. Pure: the
// main window hands in what the toolkit says about one key event and gets the
// decision back, so the whole table is testable without a display.
//
// Where the facts come from on GTK (wxKeyEvent):
// - `code`: GetKeyCode(), the wxWidgets key code: WXK_* for named keys, the
//   upper-case ASCII letter or digit for the others. Keypad keys keep their own
//   codes: WXK_NUMPAD0..9 with Num Lock on, WXK_NUMPAD_END, _DOWN, ... with Num
//   Lock off, so the keypad is told apart from the separate navigation keys.
// - `modifiers`: GetModifiers(), Alt 1, Control 2, Shift 4, Meta 8. GTK reports
//   the modifier state from before the event, so a modifier key's own bit is
//   clear on its press and set on its release; heldModifiers() drops it.
// - `hardware`: GetRawKeyFlags(), which on GTK is the X11 hardware keycode.
//   X11 keycodes are the kernel's evdev codes plus 8, and evdev codes are the
//   PC set-1 scan codes for the main block: right Shift is keycode 62, scan
//   code 0x36. The PC "extended" flag (E0 prefix) has no bit of its own; evdev
//   gives the extended keys codes of their own instead (the navigation block
//   102..111, keypad Enter 96, right Control 97, keypad Slash 98, right Alt
//   100), which extendedKey() recognises. A real keyboard never produces a
//   keycode below 8: 0 means the event was made by software.
// On wxMSW the raw key flags (the message's scan code and extended flag) are
// brought to these same keycodes (KeyEventsMsw.cpp).

#include "core/Input.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace qbk {

// The modifier mask as the log writes it.
enum KeyModifier : int { ModAlt = 1, ModControl = 2, ModShift = 4, ModMeta = 8 };

struct KeyFacts {
    int code = 0;               // wxWidgets key code
    int modifiers = 0;          // KeyModifier mask, the key's own bit set or not
    std::uint32_t hardware = 0; // X11 hardware keycode; 0 when unknown
};

// The PC scan code of an X11 hardware keycode; 0 for a software-made event.
int scanCode(std::uint32_t hardware);
// The key is one the PC keyboard sends with the extended prefix.
bool extendedKey(std::uint32_t hardware);
// The modifiers held with the key, without the key's own bit.
int heldModifiers(const KeyFacts& key);

// The action table of the game view; Action::None for every other key and
// for any key (but Alt itself) with Alt held.
Action mapKey(const KeyFacts& key);

// A digit of the top row (by key code, or by position for layouts whose
// digits need Shift): 0..9, or -1.
int topRowDigit(const KeyFacts& key);
// A top-row digit, a keypad digit, or a keypad navigation key with Num Lock
// off (Insert 0, End 1, Down 2, Page Down 3, Left 4, Clear 5, Right 6, Home 7,
// Up 8, Page Up 9) that is not an extended key: 0..9, or -1.
int viewDigit(const KeyFacts& key);

// What the game view does with one key event.
struct KeyDecision {
    enum Kind {
        Skip,          // pass it to the toolkit and the system
        Consume,       // swallow it without effect
        CloseQuestion, // Alt+F4
        OpenSettings,  // Control+O
        SwitchView,    // `digit` names the view
        Deliver,       // hand `input` to the Context
    };
    Kind kind = Skip;
    int digit = -1;
    Input input;
    bool notifyFocus = false; // the software prefix: tell assistive technology
    std::string log;          // a line for the debug log, or empty
};

// The game view's key routing with its state: the keys held down (for
// repeats) and the time of the last software-made Control+B, after which a
// bare digit within 250 ms switches views. Window thread only.
class KeyRouter {
public:
    using Clock = std::chrono::steady_clock;

    KeyDecision press(const KeyFacts& key, Clock::time_point now, bool updating);
    KeyDecision release(const KeyFacts& key, bool updating);
    // Deactivation, dialogs and the close question forget what is held.
    void clearHeld() { heldKeys.clear(); }
    // Whether a key event comes after a later one: the web engine of a view
    // hands back the keys its page did not use once the page has read them,
    // which can be seconds on, when the focus is elsewhere. `time` is the
    // window system's event time in milliseconds (0: unknown, never late).
    bool late(std::uint32_t time);

    // The physical key: its hardware keycode when known, else its key code
    // (offset so the two never meet). Left and right Shift share a key code
    // but are two keys, and a press of one while the other is held is no repeat.
    static int heldCode(const KeyFacts& key);

    std::set<int> heldKeys;
    std::optional<Clock::time_point> ctrlBTime;
    std::uint32_t newestTime = 0; // of the key events seen, 0 before the first

    static constexpr std::chrono::milliseconds prefixWindow{250};
};

} // namespace qbk
