#pragma once
// A real gnome-keyring-daemon (the Secret Service) for tests, on a private
// session bus, with a private home. Its login keyring is created and
// unlocked with a throw-away password at start; the keyring files stay in
// the home across restart(), as a user's keyring stays across sessions.
//
// Point this process at it with useInThisProcess() (DBUS_SESSION_BUS_ADDRESS)
// before the first GLib D-Bus call. Ended on destruction.

#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/TestFiles.h"

#include <optional>
#include <string>
#include <vector>

namespace qbk::test {

class KeyringDaemon {
public:
    KeyringDaemon();
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Starts the bus and the daemon, and waits (at most `seconds`) until the
    // unlocked login keyring is the default one. False with error() when not.
    bool start(double seconds = 30.0);
    // Ends the daemon and starts it again on the same keyring files.
    bool restart(double seconds = 30.0);
    // Locks the login keyring, as a screen lock or an automatic log-in leaves it.
    bool lock();
    // SIGSTOP / SIGCONT: a service that takes calls and never answers.
    void freeze();
    void thaw();

    void useInThisProcess() const;
    std::string address() const { return bus.address(); }
    const std::string& error() const { return why; }

private:
    bool startDaemon(double seconds);
    // dbus-send on the private bus; its printed reply, or nothing on failure.
    std::optional<std::string> call(const std::vector<std::string>& args);

    PrivateSessionBus bus;
    TempDir dir;
    ChildProcess daemon;
    std::string why;
};

} // namespace qbk::test
