#pragma once
// Whether a screen reader runs in this session: the accessibility bus's
// ScreenReaderEnabled status (org.a11y.Status on the session bus), or an Orca
// process of this user in this login session (an Orca on another seat or in
// a remote session speaks elsewhere). The status is followed through its
// change signals and the process list looked at again only when the number of
// processes moves, so asking while nothing changes costs a stat and no round
// trip. Blocking for at most `timeoutMs` per question: ask it off the window thread.

#include <filesystem>
#include <memory>
#include <string>

#include <sys/types.h>

namespace qbk {

class ScreenReaderProbe {
public:
    struct Options {
        // D-Bus address of the session bus; empty: DBUS_SESSION_BUS_ADDRESS.
        std::string sessionBus;
        std::filesystem::path proc = "/proc";
        int timeoutMs = 500;
    };

    ScreenReaderProbe();
    explicit ScreenReaderProbe(Options options);
    ~ScreenReaderProbe();
    ScreenReaderProbe(const ScreenReaderProbe&) = delete;
    ScreenReaderProbe& operator=(const ScreenReaderProbe&) = delete;

    bool screenReaderRunning();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// What tells one login session of a user from another, from a process's
// environment.
struct SessionMarks {
    std::string sessionBus;     // DBUS_SESSION_BUS_ADDRESS
    std::string sessionId;      // XDG_SESSION_ID
    std::string display;        // DISPLAY
    std::string waylandDisplay; // WAYLAND_DISPLAY
};

// This process's marks; a non-empty `sessionBus` stands for its bus address.
SessionMarks currentSession(const std::string& sessionBus = {});
// The first mark that both have, in the order above, decides; with none in
// common they are not known to be the same session.
bool sameSession(const SessionMarks& a, const SessionMarks& b);

// An "orca" process owned by `uid` in `session` is listed under `proc`
// (started directly or through its interpreter).
bool orcaProcessRunning(const std::filesystem::path& proc, uid_t uid, const SessionMarks& session);

} // namespace qbk
