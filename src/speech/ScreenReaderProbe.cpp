#include "speech/ScreenReaderProbe.h"

#include "res/Paths.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qbk {
namespace {

std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isOrca(std::string_view arg) {
    return baseName(arg) == "orca";
}

// Frees a D-Bus message when leaving scope.
struct Message {
    DBusMessage* m = nullptr;
    ~Message() {
        if (m) dbus_message_unref(m);
    }
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The marks in a NUL-separated environment block (/proc/<pid>/environ).
SessionMarks marksOf(std::string_view environ) {
    SessionMarks marks;
    while (!environ.empty()) {
        auto end = environ.find('\0');
        std::string_view entry = environ.substr(0, end);
        auto take = [&](std::string_view name, std::string& into) {
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
                into = std::string(entry.substr(name.size() + 1));
        };
        take("DBUS_SESSION_BUS_ADDRESS", marks.sessionBus);
        take("XDG_SESSION_ID", marks.sessionId);
        take("DISPLAY", marks.display);
        take("WAYLAND_DISPLAY", marks.waylandDisplay);
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    return marks;
}

// A file under /proc: its process may end while we read, and read() then
// fails with ESRCH (which a stream turns into an exception). What was read
// so far is all there is.
std::string readFile(const std::filesystem::path& file) {
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > (1u << 20)) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

} // namespace

SessionMarks currentSession(const std::string& sessionBus) {
    return {sessionBus.empty() ? env("DBUS_SESSION_BUS_ADDRESS") : sessionBus,
            env("XDG_SESSION_ID"), env("DISPLAY"), env("WAYLAND_DISPLAY")};
}

bool sameSession(const SessionMarks& a, const SessionMarks& b) {
    for (auto mark : {&SessionMarks::sessionBus, &SessionMarks::sessionId, &SessionMarks::display,
                      &SessionMarks::waylandDisplay})
        if (!(a.*mark).empty() && !(b.*mark).empty()) return a.*mark == b.*mark;
    return false;
}

bool orcaProcessRunning(const std::filesystem::path& proc, uid_t uid, const SessionMarks& session) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
        const std::string cmdline = readFile(it->path() / "cmdline");
        // argv[0] is "orca" when started directly; "python3 /usr/bin/orca" otherwise.
        bool orca = false;
        std::string_view rest = cmdline;
        for (int arg = 0; arg < 2 && !rest.empty() && !orca; ++arg) {
            auto end = rest.find('\0');
            orca = isOrca(rest.substr(0, end));
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        if (orca && sameSession(marksOf(readFile(it->path() / "environ")), session)) return true;
    }
    return false;
}

struct ScreenReaderProbe::Impl {
    Options options;
    SessionMarks session;
    DBusConnection* bus = nullptr;
    bool absenceLogged = false;

    ~Impl() { closeBus(); }

    void closeBus() {
        if (!bus) return;
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }

    void absent(const std::string& why) {
        if (!absenceLogged)
            log("screen reader: no session bus (" + why + "), Orca is looked for by its process");
        absenceLogged = true;
    }

    bool openBus() {
        if (bus) return true;
        std::string address = options.sessionBus;
        if (address.empty()) {
            const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            if (env) address = env;
        }
        if (address.empty()) {
            absent("DBUS_SESSION_BUS_ADDRESS is not set");
            return false;
        }
        DBusError err;
        dbus_error_init(&err);
        // A private connection: the shared one belongs to the toolkit, and
        // libdbus would end the process when a shared session bus goes away.
        bus = dbus_connection_open_private(address.c_str(), &err);
        if (bus) {
            dbus_connection_set_exit_on_disconnect(bus, FALSE);
            if (!dbus_bus_register(bus, &err)) closeBus();
        }
        if (!bus) {
            absent(err.message ? err.message : "cannot connect");
            dbus_error_free(&err);
            return false;
        }
        absenceLogged = false;
        return true;
    }

    // Sends `call`; the reply, or null after an error or `timeoutMs`.
    DBusMessage* ask(DBusMessage* call) {
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(bus, call, options.timeoutMs, &err);
        if (!reply) {
            // A lost bus is noticed here and reopened at the next question.
            if (!dbus_connection_get_is_connected(bus)) closeBus();
            dbus_error_free(&err);
        }
        return reply;
    }

    bool nameHasOwner(const char* name) {
        Message call{dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner")};
        if (!call.m ||
            !dbus_message_append_args(call.m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
            return false;
        Message reply{ask(call.m)};
        dbus_bool_t owned = FALSE;
        if (!reply.m ||
            !dbus_message_get_args(reply.m, nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
            return false;
        return owned;
    }

    bool screenReaderEnabled() {
        if (!openBus()) return false;
        // Asking org.a11y.Bus directly would start the accessibility bus
        // through D-Bus activation; when nobody started it, no reader runs.
        if (!nameHasOwner("org.a11y.Bus") || !bus) return false;
        Message call{dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "Get")};
        const char* iface = "org.a11y.Status";
        const char* prop = "ScreenReaderEnabled";
        if (!call.m || !dbus_message_append_args(call.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING,
                                                 &prop, DBUS_TYPE_INVALID))
            return false;
        Message reply{ask(call.m)};
        if (!reply.m) return false;
        DBusMessageIter it;
        if (!dbus_message_iter_init(reply.m, &it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return false;
        DBusMessageIter value;
        dbus_message_iter_recurse(&it, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return false;
        dbus_bool_t enabled = FALSE;
        dbus_message_iter_get_basic(&value, &enabled);
        return enabled;
    }
};

ScreenReaderProbe::ScreenReaderProbe() : ScreenReaderProbe(Options{}) {}

ScreenReaderProbe::ScreenReaderProbe(Options options) : impl(std::make_unique<Impl>()) {
    impl->options = std::move(options);
    impl->session = currentSession(impl->options.sessionBus);
}

ScreenReaderProbe::~ScreenReaderProbe() = default;

bool ScreenReaderProbe::screenReaderRunning() {
    // Either sign counts: desktops set the status when the user turns the
    // reader on; the process list catches a reader started by hand.
    return impl->screenReaderEnabled() ||
           orcaProcessRunning(impl->options.proc, ::getuid(), impl->session);
}

} // namespace qbk
