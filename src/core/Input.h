#pragma once
// One key event as a user action. The main window maps keys to actions; the
// Context and the top screen act on them.

#include <cstdint>

namespace qbk {

// The numbers are stable: they appear in the debug log ("input: action 7 down").
enum class Action : std::int32_t {
    None = 0,
    Up = 1,
    Down = 2,
    Left = 3,
    Right = 4,
    Home = 5,
    End = 6,
    Activate = 7,
    Space = 8,
    Back = 9,
    Help = 10,
    Shortcuts = 11,
    Silence = 12,
    LeftShift = 13,
    RightShift = 14,
    MixerNext = 15,
    MixerDown = 16,
    MixerUp = 17,
    AddBot = 18,
    RemoveBot = 19,
    TurnInfo = 20,
    Score = 21,
    SaveGame = 22,
    Delete = 23,
    CallTester = 24,
    Invite = 25,
    AcceptInvite = 26,
    TablePrivate = 27,
    Spectate = 28,
    WhoIsHost = 29,
    Stream = 30,
    StreamInfo = 31,
    LeaveTable = 32,
};

inline constexpr int kActionCount = 33;

struct Input {
    Action action = Action::None;
    bool down = true;    // false when the key came up
    bool repeat = false; // an automatic repeat of a key already held
};

} // namespace qbk
