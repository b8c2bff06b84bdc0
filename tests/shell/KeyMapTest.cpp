/*
 * These tests pin how key events become game actions, in two layers. Tables check the stateless
 * lookups, where key code, modifiers and hardware keycode alone fix the answer. The fixture tests
 * then drive a router that does remember things between calls: which keys are down, the latest
 * event time and a waiting Control+B prefix. Within one of those tests the order of calls is
 * therefore part of the test. Times are passed in as arguments, so no test has to sleep.
 */
#include "shell/window/KeyMap.h"

#include <gtest/gtest.h>
#include <wx/defs.h>

namespace qbk {
namespace {

// X11 hardware keycodes (evdev + 8) of a PC keyboard.
constexpr std::uint32_t kLeftShift = 50, kRightShift = 62, kLeftControl = 37;
// Keypad 3 and the separate Page Down key can arrive with the same key code when Num Lock is off;
// these two keycodes are what tells them apart.
constexpr std::uint32_t kKeypad3 = 89, kPageDown = 117, kDigit2 = 11, kLetterB = 56;

// Arrow keys, Enter, Space and Back keep their action with the Shift, Control or Meta rows given
// here, while letters need the exact modifier set. B shows it: alone it adds a bot, with Shift it
// removes one, with Control+Shift it calls the tester, and with Control alone it does nothing.
TEST(KeyMap, ActionTable) {
    struct Case {
        int code;
        int modifiers;
        // Matters for Shift, whose two keys share one key code: 62 gives RightShift, 50 gives
        // LeftShift, and an unknown 0 also falls to LeftShift.
        std::uint32_t hardware;
        Action expected;
    };
    const Case cases[] = {
        {WXK_UP, 0, 111, Action::Up},
        {WXK_NUMPAD_UP, ModShift, 80, Action::Up},
        {WXK_DOWN, ModControl, 116, Action::Down},
        {WXK_NUMPAD_DOWN, 0, 88, Action::Down},
        {WXK_LEFT, 0, 113, Action::Left},
        {WXK_NUMPAD_LEFT, 0, 83, Action::Left},
        {WXK_RIGHT, ModMeta, 114, Action::Right},
        {WXK_NUMPAD_RIGHT, 0, 85, Action::Right},
        {WXK_HOME, 0, 110, Action::Home},
        {WXK_NUMPAD_HOME, 0, 79, Action::Home},
        {WXK_END, 0, 115, Action::End},
        {WXK_NUMPAD_END, 0, 87, Action::End},
        {WXK_RETURN, 0, 36, Action::Activate},
        {WXK_NUMPAD_ENTER, ModShift, 104, Action::Activate},
        {WXK_SPACE, ModControl, 65, Action::Space},
        {WXK_ESCAPE, 0, 9, Action::Back},
        {WXK_BACK, ModShift, 22, Action::Back},
        {WXK_F1, ModControl | ModShift, 67, Action::Help},
        {WXK_F5, 0, 71, Action::MixerNext},
        {WXK_F6, 0, 72, Action::MixerDown},
        {WXK_F7, 0, 73, Action::MixerUp},
        // Modifier keys: GTK reports the key's own bit on release only.
        {WXK_CONTROL, 0, kLeftControl, Action::Silence},
        {WXK_CONTROL, ModControl, kLeftControl, Action::Silence},
        {WXK_CONTROL, ModShift, kLeftControl, Action::None},
        {WXK_CONTROL, ModMeta, kLeftControl, Action::None},
        {WXK_SHIFT, 0, kLeftShift, Action::LeftShift},
        {WXK_SHIFT, ModShift | ModControl, kLeftShift, Action::LeftShift},
        {WXK_SHIFT, 0, kRightShift, Action::RightShift},
        {WXK_SHIFT, ModShift, kRightShift, Action::RightShift},
        {WXK_SHIFT, 0, 0, Action::LeftShift},
        {'B', 0, kLetterB, Action::AddBot},
        {'B', ModShift, kLetterB, Action::RemoveBot},
        {'B', ModControl | ModShift, kLetterB, Action::CallTester},
        {'B', ModControl, kLetterB, Action::None},
        {'T', 0, 28, Action::TurnInfo},
        {'T', ModShift, 28, Action::None},
        {'S', 0, 39, Action::Score},
        {'S', ModControl, 39, Action::SaveGame},
        {'S', ModControl | ModShift, 39, Action::None},
        {WXK_DELETE, 0, 119, Action::Delete},
        {WXK_NUMPAD_DELETE, 0, 91, Action::Delete},
        {WXK_DELETE, ModShift, 119, Action::None},
        {'I', ModControl, 31, Action::Invite},
        {'I', 0, 31, Action::None},
        {'J', ModControl, 44, Action::AcceptInvite},
        {'H', ModControl, 43, Action::TablePrivate},
        {'H', ModControl | ModShift, 43, Action::Shortcuts},
        {'H', 0, 43, Action::None},
        {'E', ModControl, 26, Action::Spectate},
        {'C', 0, 54, Action::WhoIsHost},
        {'C', ModControl, 54, Action::None},
        {'P', ModControl, 33, Action::Stream},
        {'P', ModControl | ModShift, 33, Action::StreamInfo},
        {'P', 0, 33, Action::None},
        {'Q', 0, 24, Action::LeaveTable},
        {'Q', ModMeta, 24, Action::None},
        {'A', 0, 38, Action::None},
        {WXK_F2, 0, 68, Action::None},
        // Alt is left to the system, whatever the key.
        {WXK_F4, ModAlt, 70, Action::None},
        {WXK_UP, ModAlt, 111, Action::None},
        {WXK_SHIFT, ModAlt, kLeftShift, Action::None},
        {WXK_CONTROL, ModAlt, kLeftControl, Action::None},
        {'B', ModAlt, kLetterB, Action::None},
        {WXK_ALT, ModAlt, 64, Action::None},
    };
    for (const auto& c : cases) {
        // A mismatch does not stop the loop, so one run reports each wrong row; the message is
        // needed to tell which row it was.
        EXPECT_EQ(mapKey({c.code, c.modifiers, c.hardware}), c.expected)
            << "code " << c.code << ", modifiers " << c.modifiers << ", hardware " << c.hardware;
    }
}

// The scan code is the keycode less 8: 62 - 8 = 54 = 0x36. Keycodes below 8 must give 0, because 7
// - 8 in unsigned arithmetic would wrap to a huge number.
TEST(KeyMap, ScanCodesAndExtendedKeys) {
    EXPECT_EQ(scanCode(kRightShift), 0x36);
    EXPECT_EQ(scanCode(0), 0);
    EXPECT_EQ(scanCode(7), 0);
    EXPECT_TRUE(extendedKey(kPageDown));
    EXPECT_TRUE(extendedKey(104)); // keypad Enter
    EXPECT_TRUE(extendedKey(105)); // right Control
    EXPECT_FALSE(extendedKey(kKeypad3));
    // Right Shift is not extended although right Control is: it has a scan code of its own, 0x36,
    // and needs no flag to differ from the left one.
    EXPECT_FALSE(extendedKey(kRightShift));
}

// The physical key decides, not the character it types. The same code WXK_NUMPAD_PAGEDOWN gives 3
// from keycode 89 but no digit from 117.
TEST(KeyMap, ViewDigits) {
    struct Case {
        int code;
        std::uint32_t hardware;
        // No digit is -1 rather than 0, since 0 is a valid result.
        int expected;
    };
    const Case cases[] = {
        {'2', kDigit2, 2},
        {'0', 19, 0},
        {0x00e9, kDigit2, 2}, // AZERTY: the 2 key gives é without Shift
        {WXK_NUMPAD3, kKeypad3, 3},
        {WXK_NUMPAD_PAGEDOWN, kKeypad3, 3}, // Num Lock off
        {WXK_NUMPAD_INSERT, 90, 0},
        {WXK_NUMPAD_BEGIN, 84, 5},
        {WXK_NUMPAD_PAGEUP, 81, 9},
        {WXK_PAGEDOWN, kPageDown, -1}, // the separate key
        {WXK_NUMPAD_PAGEDOWN, kPageDown, -1},
        {'A', 38, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewDigit({c.code, ModControl, c.hardware}), c.expected) << "code " << c.code;
}

// GoogleTest builds a new fixture for each test, so held keys, times and prefixes never leak from
// one test to the next.
class KeyRouterTest : public ::testing::Test {
protected:
    KeyRouter router;
    // A fixed starting point; tests add milliseconds to it to move time forward.
    KeyRouter::Clock::time_point t0{std::chrono::seconds(100)};
};

TEST_F(KeyRouterTest, RepeatsComeFromHeldKeys) {
    KeyFacts up{WXK_UP, 0, 111};
    auto first = router.press(up, t0, false);
    ASSERT_EQ(first.kind, KeyDecision::Deliver);
    EXPECT_EQ(first.input.action, Action::Up);
    EXPECT_TRUE(first.input.down);
    EXPECT_FALSE(first.input.repeat);
    // Up is still held from the first press, so the same event now counts as a repeat. The caller
    // passes no repeat flag; the router works it out from its own record.
    EXPECT_TRUE(router.press(up, t0, false).input.repeat);
    auto released = router.release(up, false);
    EXPECT_FALSE(released.input.down);
    EXPECT_FALSE(released.input.repeat);
    EXPECT_FALSE(router.press(up, t0, false).input.repeat);

    // Both Shift keys share a key code but are two keys.
    router.press({WXK_SHIFT, ModShift, kLeftShift}, t0, false);
    // Left Shift is already down with the same code and modifiers. If held keys were told apart by
    // key code alone, this first press would wrongly be a repeat.
    auto right = router.press({WXK_SHIFT, ModShift, kRightShift}, t0, false);
    EXPECT_EQ(right.input.action, Action::RightShift);
    EXPECT_FALSE(right.input.repeat);
    EXPECT_TRUE(router.press({WXK_SHIFT, ModShift, kRightShift}, t0, false).input.repeat);

    // Leaving the window forgets held keys: no repeat after coming back.
    router.clearHeld();
    // Up was pressed again above and never released, so without clearHeld this would be a repeat.
    EXPECT_FALSE(router.press(up, t0, false).input.repeat);
}

// A key handed back after a later one is late; the times wrap, and an
// unknown time is never late.
TEST_F(KeyRouterTest, KeysComingAfterALaterOneAreLate) {
    struct Case {
        std::uint32_t time;
        bool late;
    };
    // The rows share one router, so their order matters. After 1005, a 0 changes nothing and 1004
    // is still late. A late time does not become the latest either. Near the wrap, 5 comes after
    // 0xfffffff0 because the 32-bit difference is 21, while 0xffffffff after 5 differs by -6 and
    // is late.
    const Case cases[] = {
        {0, false},           {1000, false},        {1000, false}, {999, true},
        {1005, false},        {0, false},           {1004, true},  {0xfffffff0u, true},
        {0x7fffffffu, false}, {0xfffffff0u, false}, {5, false},    {0xffffffffu, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(router.late(c.time), c.late) << "time " << c.time;
}

TEST_F(KeyRouterTest, ControlOOpensTheSettingsAndOnlyControlO) {
    EXPECT_EQ(router.press({'O', ModControl, 40}, t0, false).kind, KeyDecision::OpenSettings);
    EXPECT_EQ(router.press({'O', 0, 40}, t0, false).kind, KeyDecision::Skip);
    EXPECT_EQ(router.press({'O', ModControl | ModShift, 40}, t0, false).kind, KeyDecision::Skip);
    // The last argument says an update is running; the shortcut is then swallowed instead of
    // opening the settings.
    EXPECT_EQ(router.press({'O', ModControl, 40}, t0, true).kind, KeyDecision::Consume);
}

// mapKey gives None for Alt+F4, so the close question has to come from the router itself. An added
// Shift is enough to lose it.
TEST_F(KeyRouterTest, AltKeysGoToTheSystemAndAltF4AsksToClose) {
    EXPECT_EQ(router.press({WXK_F4, ModAlt, 70}, t0, false).kind, KeyDecision::CloseQuestion);
    EXPECT_EQ(router.press({WXK_F4, ModAlt | ModShift, 70}, t0, false).kind, KeyDecision::Skip);
    EXPECT_EQ(router.press({'X', ModAlt, 53}, t0, false).kind, KeyDecision::Skip);
    EXPECT_EQ(router.press({'A', 0, 38}, t0, false).kind, KeyDecision::Skip);
}

TEST_F(KeyRouterTest, ControlDigitsSwitchViewsAndAreLogged) {
    auto d = router.press({'3', ModControl, 12}, t0, false);
    EXPECT_EQ(d.kind, KeyDecision::SwitchView);
    EXPECT_EQ(d.digit, 3);
    EXPECT_FALSE(d.notifyFocus);
    // 51 is the character code of '3', and 12 equals the hardware keycode passed in. The whole
    // text is compared, so a change of wording fails here.
    EXPECT_EQ(d.log, "key: control + 51, modifiers 2, flags 12");
    EXPECT_EQ(router.press({WXK_PAGEDOWN, ModControl, kPageDown}, t0, false).kind,
              KeyDecision::Skip);
    EXPECT_EQ(router.press({'3', ModControl | ModShift, 12}, t0, false).kind, KeyDecision::Skip);
}

// Hardware keycode 0 marks a Control+B sent by software. It is swallowed and its time kept in
// ctrlBTime, and a plain digit soon after then switches the view as Control+digit would.
TEST_F(KeyRouterTest, SoftwareControlBPrefixesOneDigit) {
    using std::chrono::milliseconds;
    // A typed Control+B (real keycode) is no prefix.
    EXPECT_EQ(router.press({'B', ModControl, kLetterB}, t0, false).kind, KeyDecision::Skip);
    EXPECT_FALSE(router.ctrlBTime);

    EXPECT_EQ(router.press({'B', ModControl, 0}, t0, false).kind, KeyDecision::Consume);
    auto d = router.press({'2', 0, kDigit2}, t0 + milliseconds(200), false);
    EXPECT_EQ(d.kind, KeyDecision::SwitchView);
    EXPECT_EQ(d.digit, 2);
    // Set for a switch through the prefix, unlike the direct Control+3 above.
    EXPECT_TRUE(d.notifyFocus);
    EXPECT_FALSE(router.ctrlBTime);

    // The first prefix was used up by its digit, so a new one is needed. 200 ms was in time and
    // 300 ms is too late, so the limit lies between them.
    router.press({'B', ModControl, 0}, t0, false);
    EXPECT_EQ(router.press({'2', 0, kDigit2}, t0 + milliseconds(300), false).kind,
              KeyDecision::Skip);

    // A non-digit inside the window ends the prefix and acts normally.
    router.press({'B', ModControl, 0}, t0, false);
    auto up = router.press({WXK_UP, 0, 111}, t0 + milliseconds(10), false);
    EXPECT_EQ(up.kind, KeyDecision::Deliver);
    // With the prefix gone, a digit typed after this Up is an ordinary key again.
    EXPECT_FALSE(router.ctrlBTime);
}

TEST_F(KeyRouterTest, DuringAnUpdateOnlyControlAndAltF4Work) {
    EXPECT_EQ(router.press({WXK_UP, 0, 111}, t0, true).kind, KeyDecision::Consume);
    // The release is swallowed like the press, so no release of Up is delivered without its press.
    EXPECT_EQ(router.release({WXK_UP, 0, 111}, true).kind, KeyDecision::Consume);
    EXPECT_EQ(router.press({'2', ModControl, kDigit2}, t0, true).kind, KeyDecision::Consume);
    // Control still silences speech during an update, yet Control+2 just above is swallowed: the
    // exception is for the Control key itself, not for its combinations.
    auto control = router.press({WXK_CONTROL, 0, kLeftControl}, t0, true);
    EXPECT_EQ(control.kind, KeyDecision::Deliver);
    EXPECT_EQ(control.input.action, Action::Silence);
    EXPECT_EQ(router.press({WXK_F4, ModAlt, 70}, t0, true).kind, KeyDecision::CloseQuestion);
}

} // namespace
} // namespace qbk
