#include "support/KeyringDaemon.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace qbk::test {
namespace {

constexpr const char* login = "/org/freedesktop/secrets/collection/login";

} // namespace

KeyringDaemon::KeyringDaemon() = default;

KeyringDaemon::~KeyringDaemon() {
    thaw();
    daemon.stop();
}

bool KeyringDaemon::start(double seconds) {
    if (!bus.start(seconds)) {
        why = bus.error();
        return false;
    }
    return startDaemon(seconds);
}

bool KeyringDaemon::restart(double seconds) {
    daemon.stop();
    return startDaemon(seconds);
}

bool KeyringDaemon::startDaemon(double seconds) {
    std::error_code ec;
    for (const char* sub : {"home", "data", "config", "cache", "runtime"})
        std::filesystem::create_directories(dir / sub, ec);
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all, ec);
    const std::map<std::string, std::string> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_DATA_HOME", (dir / "data").string()},
        {"XDG_CONFIG_HOME", (dir / "config").string()},
        {"XDG_CACHE_HOME", (dir / "cache").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"GSETTINGS_BACKEND", "memory"},
        // No display: a prompt the daemon might want to show fails at once.
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
        {"GNOME_KEYRING_CONTROL", ""},
    };
    // --unlock reads the login password from stdin up to its end; an empty
    // one makes no login keyring on Debian 12's daemon (42.1), so a fixed
    // throw-away password is used. The same one unlocks it after a restart.
    if (!daemon.start({"sh", "-c",
                       "printf %s quellbeck-test | exec gnome-keyring-daemon --foreground "
                       "--components=secrets --unlock"},
                      env, dir / "daemon.txt")) {
        why = "cannot run gnome-keyring-daemon (is gnome-keyring installed?)";
        return false;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Only ask the service once it owns its name: a call before that would
        // have the bus start a second daemon, one without a login keyring.
        auto owned = call({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
        if (owned && owned->find("boolean true") != std::string::npos) {
            auto alias = call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                               "org.freedesktop.Secret.Service.ReadAlias", "string:default"});
            auto locked = call({"--dest=org.freedesktop.secrets", login,
                                "org.freedesktop.DBus.Properties.Get",
                                "string:org.freedesktop.Secret.Collection", "string:Locked"});
            if (alias && alias->find(login) != std::string::npos && locked &&
                locked->find("boolean false") != std::string::npos)
                return true;
        }
        if (!daemon.running()) {
            why = "gnome-keyring-daemon ended at start: " + readFile(dir / "daemon.txt");
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            why = "gnome-keyring-daemon did not offer an unlocked login keyring";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool KeyringDaemon::lock() {
    return call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                 "org.freedesktop.Secret.Service.Lock", std::string("array:objpath:") + login})
        .has_value();
}

void KeyringDaemon::freeze() {
    if (daemon.pid() > 0) daemon.signal(SIGSTOP);
}

void KeyringDaemon::thaw() {
    if (daemon.pid() > 0) daemon.signal(SIGCONT);
}

void KeyringDaemon::useInThisProcess() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
}

std::optional<std::string> KeyringDaemon::call(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"dbus-send", "--bus=" + bus.address(), "--print-reply",
                                     "--reply-timeout=2000"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The child appends to its output file: start from an empty one, or an
    // old "boolean true" would answer for a daemon that is not there yet.
    auto out = dir / "reply.txt";
    std::error_code ec;
    std::filesystem::remove(out, ec);
    if (runProgram(argv, {}, 10.0, out) != 0) return std::nullopt;
    return readFile(out);
}

} // namespace qbk::test
