#pragma once
// Whether a screen reader runs in this session: the accessibility bus's
// ScreenReaderEnabled status (org.a11y.Status on the session bus), or an Orca
// process of this user. Blocking for at most `timeoutMs` per question: ask it
// off the window thread.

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

// An "orca" process owned by `uid` is listed under `proc` (started directly or
// through its interpreter).
bool orcaProcessRunning(const std::filesystem::path& proc, uid_t uid);

} // namespace qbk
