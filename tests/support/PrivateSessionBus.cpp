/*
 * Runs a private dbus-daemon and, on request, the accessibility bus launcher as child processes,
 * and talks to them by running the dbus-send command. The socket, home and runtime folders and
 * output files share one temporary folder, and the bus address is fixed in the constructor.
 * start() must succeed before anything else, since the launcher and each dbus-send run connect to
 * that address; setScreenReaderEnabled() further needs the launcher to be up. Both start functions
 * poll until the service answers and leave the reason for a failure in `why`.
 */
#include "support/PrivateSessionBus.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace qbk::test {
namespace {

// The condition is tested before the clock, so it runs at least once even with a limit of 0. The
// clock is read only between tests, so a slow `ready` can overrun the limit.
template <typename F> bool waitFor(double seconds, F ready) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace

PrivateSessionBus::PrivateSessionBus() {
    busAddress = "unix:path=" + (dir / "bus").string();
}

PrivateSessionBus::~PrivateSessionBus() {
    // The launcher is a client of the bus, so it goes before the daemon it is connected to.
    launcher.stop();
    daemon.stop();
}

bool PrivateSessionBus::start(double seconds) {
    std::error_code ec;
    std::filesystem::create_directories(dir / "home", ec);
    std::filesystem::create_directories(dir / "runtime", ec);
    // The XDG rules ask for a runtime folder that only its owner can enter (mode 0700).
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all, ec);
    // What the bus starts (and the launcher) inherits these.
    const std::map<std::string, std::string> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress},
    };
    if (!daemon.start(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress}, env,
            dir / "dbus.txt")) {
        why = "cannot run dbus-daemon (is it installed?)";
        return false;
    }
    // A daemon that has died also ends the wait, so a bad start fails at once instead of after
    // `seconds`. That is why running() is asked again below: `up` alone does not mean the bus
    // answered.
    bool up = waitFor(seconds, [&] {
        return !daemon.running() || send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.GetId"}) == 0;
    });
    if (!up || !daemon.running()) {
        why = "the session bus did not answer";
        daemon.stop();
        return false;
    }
    return true;
}

bool PrivateSessionBus::startAccessibilityBus(double seconds) {
    const std::map<std::string, std::string> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"GSETTINGS_BACKEND", "memory"},
        {"DBUS_SESSION_BUS_ADDRESS", busAddress},
    };
    if (!launcher.start({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, env,
                        dir / "launcher.txt")) {
        why = "cannot run /usr/libexec/at-spi-bus-launcher (at-spi2-core)";
        return false;
    }
    // Asked by name before this launcher holds it, the session bus would start
    // a second launcher of its own, whose bus goes when it loses the name:
    // nothing asks for the bus until the name is held.
    if (!waitFor(seconds,
                 [&] {
                     // The bus itself answers NameHasOwner and the call succeeds whether or not
                     // the name is held, so the exit status says nothing here and the reply text
                     // has to be searched.
                     return !launcher.running() ||
                            send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"},
                                 "boolean true");
                 }) ||
        !launcher.running()) {
        why = "at-spi-bus-launcher did not take its name: " + readFile(dir / "launcher.txt");
        return false;
    }
    // Holding the name does not yet show that the launcher serves requests, so one real call is
    // made. Only its success counts; the address in the reply is not used.
    if (send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"}) != 0) {
        why = "the accessibility bus did not answer";
        return false;
    }
    return true;
}

// Properties.Set takes the interface, the property and a variant: with `on` true the last argument
// is "variant:boolean:true".
bool PrivateSessionBus::setScreenReaderEnabled(bool on) {
    return send({"--dest=org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                 "string:org.a11y.Status", "string:ScreenReaderEnabled",
                 std::string("variant:boolean:") + (on ? "true" : "false")}) == 0;
}

// Returns the exit status of dbus-send. With --print-reply it waits for the reply and fails on an
// error reply; without it, it would exit once the message was sent.
int PrivateSessionBus::send(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + busAddress, "--print-reply",
                                     "--reply-timeout=2000"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {}, 10.0);
}

bool PrivateSessionBus::send(const std::vector<std::string>& args, const std::string& answer) {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + busAddress, "--print-reply",
                                     "--reply-timeout=2000"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto out = dir / "reply.txt";
    // The reply of an earlier call is removed first, so a run that writes nothing cannot match an
    // old answer.
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return runProgram(argv, {}, 10.0, out) == 0 && readFile(out).find(answer) != std::string::npos;
}

} // namespace qbk::test
