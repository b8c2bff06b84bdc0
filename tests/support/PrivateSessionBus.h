#pragma once
// A D-Bus session bus private to one test, on a socket in a temporary folder,
// optionally with the accessibility bus launcher on it (what a desktop starts
// for screen readers). Services it starts get a private home and runtime
// folder, and settings kept in memory. Ended on destruction.

#include "support/ChildProcess.h"
#include "support/TestFiles.h"

#include <string>

namespace qbk::test {

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Starts dbus-daemon and waits until it answers; false with error() when not.
    bool start(double seconds = 30.0);
    // Starts at-spi-bus-launcher on the bus and waits for org.a11y.Bus.
    bool startAccessibilityBus(double seconds = 30.0);
    // Sets org.a11y.Status.ScreenReaderEnabled, as a desktop does when the
    // user turns the screen reader on or off.
    bool setScreenReaderEnabled(bool on);

    // "unix:path=..."
    std::string address() const { return busAddress; }
    const std::string& error() const { return why; }

private:
    int send(const std::vector<std::string>& args);
    // True when the call succeeds and its reply holds `answer`.
    bool send(const std::vector<std::string>& args, const std::string& answer);

    TempDir dir;
    std::string busAddress;
    ChildProcess daemon;
    ChildProcess launcher;
    std::string why;
};

} // namespace qbk::test
