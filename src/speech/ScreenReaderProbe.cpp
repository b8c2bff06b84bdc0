#include "speech/ScreenReaderProbe.h"

#include "res/Paths.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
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
    // The status as the accessibility bus last told it; followed through its
    // change signals, so a question while nothing changes costs no round trip.
    bool statusKnown = false;
    bool status = false;
    // The process list as last walked: the count of processes (the link count
    // of /proc) and whether a second walk confirmed it once the count settled.
    nlink_t processLinks = 0;
    bool processesSettled = false;
    bool orcaFound = false;

    ~Impl() { closeBus(); }

    void closeBus() {
        statusKnown = false;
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
        // Subscribed before the status is first asked, so no change falls between.
        for (const char* rule :
             {"type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
              "member='NameOwnerChanged',arg0='org.a11y.Bus'",
              "type='signal',sender='org.a11y.Bus',interface='org.freedesktop.DBus.Properties',"
              "member='PropertiesChanged',path='/org/a11y/bus',arg0='org.a11y.Status'"}) {
            if (!bus) break;
            dbus_bus_add_match(bus, rule, &err);
            if (dbus_error_is_set(&err)) closeBus();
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

    // Null when the bus did not answer.
    std::optional<bool> nameHasOwner(const char* name) {
        Message call{dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner")};
        if (!call.m ||
            !dbus_message_append_args(call.m, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
            return std::nullopt;
        Message reply{ask(call.m)};
        dbus_bool_t owned = FALSE;
        if (!reply.m ||
            !dbus_message_get_args(reply.m, nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
            return std::nullopt;
        return owned != FALSE;
    }

    // Takes the signals that came in since the last question.
    void readChanges() {
        if (!bus) return;
        dbus_connection_read_write(bus, 0);
        while (DBusMessage* raw = dbus_connection_pop_message(bus)) {
            Message m{raw};
            if (dbus_message_is_signal(m.m, "org.freedesktop.DBus", "NameOwnerChanged")) {
                statusKnown = false; // the accessibility bus came or went: asked again
            } else if (dbus_message_is_signal(m.m, "org.freedesktop.DBus.Properties",
                                              "PropertiesChanged")) {
                readStatusChange(m.m);
            } else if (dbus_message_is_signal(m.m, DBUS_INTERFACE_LOCAL, "Disconnected")) {
                closeBus();
                return;
            }
        }
        if (!dbus_connection_get_is_connected(bus)) closeBus();
    }

    // PropertiesChanged(interface, {name: value}, [invalidated names]).
    void readStatusChange(DBusMessage* m) {
        DBusMessageIter it;
        const char* iface = nullptr;
        if (!dbus_message_iter_init(m, &it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_STRING)
            return;
        dbus_message_iter_get_basic(&it, &iface);
        if (std::string_view(iface) != "org.a11y.Status" || !dbus_message_iter_next(&it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_ARRAY)
            return;
        DBusMessageIter entries;
        for (dbus_message_iter_recurse(&it, &entries);
             dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&entries)) {
            DBusMessageIter entry, value;
            const char* name = nullptr;
            dbus_message_iter_recurse(&entries, &entry);
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
            dbus_message_iter_get_basic(&entry, &name);
            if (std::string_view(name) != "ScreenReaderEnabled" ||
                !dbus_message_iter_next(&entry) ||
                dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
                continue;
            dbus_message_iter_recurse(&entry, &value);
            if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) {
                statusKnown = false;
                continue;
            }
            dbus_bool_t enabled = FALSE;
            dbus_message_iter_get_basic(&value, &enabled);
            status = enabled;
            statusKnown = true;
        }
        // A property named as invalidated has a new value the signal leaves out.
        if (dbus_message_iter_next(&it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_ARRAY) {
            DBusMessageIter names;
            for (dbus_message_iter_recurse(&it, &names);
                 dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&names)) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&names, &name);
                if (std::string_view(name) == "ScreenReaderEnabled") statusKnown = false;
            }
        }
    }

    bool screenReaderEnabled() {
        if (!openBus()) return false;
        readChanges();
        if (statusKnown) return status;
        if (!bus) return false;
        const auto answer = askStatus();
        statusKnown = answer.has_value() && bus != nullptr;
        return status = answer.value_or(false);
    }

    // A walk of the process list costs an open of two files of every process
    // of the user: it is made again only once the number of processes moved
    // (and once more after it settles, for a process that had not yet shown
    // its arguments). A reader started and another process ended between two
    // questions leave the count as it was: the next change finds it.
    bool orcaRunning() {
        struct stat st {};
        if (::stat(options.proc.c_str(), &st) != 0) {
            processLinks = 0;
            processesSettled = false;
            return orcaFound = false;
        }
        // A folder whose link count does not follow its entries is walked every time.
        if (st.st_nlink > 2 && st.st_nlink == processLinks && processesSettled) return orcaFound;
        processesSettled = st.st_nlink == processLinks;
        processLinks = st.st_nlink;
        return orcaFound = orcaProcessRunning(options.proc, ::getuid(), session);
    }

    // Null when the answer did not come: asked again at the next question.
    std::optional<bool> askStatus() {
        // Asking org.a11y.Bus directly would start the accessibility bus
        // through D-Bus activation; when nobody started it, no reader runs.
        const auto owned = nameHasOwner("org.a11y.Bus");
        if (!owned || !bus) return std::nullopt;
        if (!*owned) return false; // its arrival is signalled
        Message call{dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus",
                                                  "org.freedesktop.DBus.Properties", "Get")};
        const char* iface = "org.a11y.Status";
        const char* prop = "ScreenReaderEnabled";
        if (!call.m || !dbus_message_append_args(call.m, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING,
                                                 &prop, DBUS_TYPE_INVALID))
            return std::nullopt;
        Message reply{ask(call.m)};
        if (!reply.m) return std::nullopt;
        DBusMessageIter it;
        if (!dbus_message_iter_init(reply.m, &it) ||
            dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT)
            return std::nullopt;
        DBusMessageIter value;
        dbus_message_iter_recurse(&it, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) return std::nullopt;
        dbus_bool_t enabled = FALSE;
        dbus_message_iter_get_basic(&value, &enabled);
        return enabled != FALSE;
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
    return impl->screenReaderEnabled() || impl->orcaRunning();
}

} // namespace qbk
