/*
 * Runs a real speech-dispatcher from an adapted copy of the system configuration and lets a test
 * kill, freeze or resume it with signals. start() builds the folders once and can be called again
 * after stop() or kill(), with the same socket path and settings. The speech module is a child of
 * the daemon, found through /proc; freezeModule() remembers its process id so that stop(), kill()
 * and the destructor can resume it before ending the daemon.
 */
#include "support/SpeechDispatcherDaemon.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qbk::test {
namespace {

namespace fs = std::filesystem;

// A socket file may exist with nobody listening on it, so only a real connection shows that the
// daemon is ready. The connection is closed again at once.
bool canConnect(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket.string();
    // sun_path is a fixed array. A path that exactly fills it is refused too, because copy()
    // writes no terminating null and relies on a zero byte left over from `addr{}`.
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(addr.sun_path, path.size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Reads to the end of the stream without asking for the size, which /proc files report as 0. A
// file that cannot be opened gives an empty string.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

SpeechDispatcherDaemon::SpeechDispatcherDaemon(std::string punctuation)
    : punctuation(std::move(punctuation)) {
    socketPath = dir / "speechd.sock";
}

SpeechDispatcherDaemon::~SpeechDispatcherDaemon() {
    // A stopped process does not act on SIGTERM until it is continued.
    thawModule();
    process.stop();
}

bool SpeechDispatcherDaemon::start(double seconds) {
    why.clear();
    if (process.running()) return true;
    std::error_code ec;
    const fs::path conf = dir / "conf";
    // Only the first start prepares the folders; on a restart the settings below would otherwise
    // be appended a second time.
    if (!fs::exists(conf)) {
        fs::copy("/etc/speech-dispatcher", conf, fs::copy_options::recursive, ec);
        if (ec) {
            why = "cannot copy /etc/speech-dispatcher: " + ec.message();
            return false;
        }
        std::ofstream extra(conf / "speechd.conf", std::ios::app);
        extra << "\n# Test daemon: espeak-ng only, into libao's null driver.\n"
                 "AudioOutputMethod \"libao\"\n"
                 "AddModule \"espeak-ng\" \"sd_espeak-ng\" \"espeak-ng.conf\"\n"
                 "DefaultModule espeak-ng\n";
        if (!punctuation.empty()) extra << "DefaultPunctuationMode \"" << punctuation << "\"\n";
        fs::create_directories(dir / "home", ec);
        fs::create_directories(dir / "log", ec);
        fs::create_directories(dir / "runtime", ec);
        fs::permissions(dir / "runtime", fs::perms::owner_all, ec);
        // libao reads its driver from ~/.libao.
        std::ofstream(dir / "home" / ".libao") << "default_driver=null\n";
    }
    // A killed daemon cannot remove its socket and pid files, and a Unix socket cannot be bound to
    // a path that exists.
    fs::remove(socketPath, ec);
    fs::remove(dir / "speechd.pid", ec);
    const std::map<std::string, std::string> env = {
        {"HOME", (dir / "home").string()},
        {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
        {"XDG_CONFIG_HOME", (dir / "home" / ".config").string()},
        {"XDG_CACHE_HOME", (dir / "home" / ".cache").string()},
        {"SPEECHD_ADDRESS", ""},
    };
    // -s: stays in the foreground as our child; -t 0: never leaves on its own;
    // -l 5: logs every line it receives, with microsecond times.
    if (!process.start({"speech-dispatcher", "-s", "-t", "0", "-l", "5", "-c", "unix_socket", "-S",
                        socketPath.string(), "-C", conf.string(), "-L", (dir / "log").string(),
                        "-P", (dir / "speechd.pid").string()},
                       env, dir / "stderr.txt")) {
        why = "cannot run speech-dispatcher (is it installed?)";
        return false;
    }
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!canConnect(socketPath)) {
        // A daemon that ended, say over a bad setting, is reported at once with what it wrote to
        // standard error.
        if (!process.running()) {
            why = "speech-dispatcher ended at start: " + readAll(dir / "stderr.txt");
            return false;
        }
        if (std::chrono::steady_clock::now() > until) {
            why = "speech-dispatcher did not accept connections in time";
            process.stop();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void SpeechDispatcherDaemon::kill() {
    // The signal below goes to the daemon alone. The module has to be running to notice that its
    // parent is gone and end as well.
    thawModule();
    process.signal(SIGKILL);
    process.wait(10.0);
}

void SpeechDispatcherDaemon::stop() {
    thawModule();
    process.stop();
}

void SpeechDispatcherDaemon::freeze() {
    // The check matters: kill() with process id 0 signals the caller's whole group, and with -1
    // every process it may signal. While the daemon is stopped, the kernel can still complete
    // connections to its socket, but nothing is answered.
    if (process.pid() > 0) ::kill(process.pid(), SIGSTOP);
}

void SpeechDispatcherDaemon::thaw() {
    if (process.pid() > 0) ::kill(process.pid(), SIGCONT);
}

bool SpeechDispatcherDaemon::freezeModule() {
    pid_t module = modulePid();
    if (module <= 0) return false;
    // Remembered before the signal is sent, so a later stop() or kill() resumes this process
    // without searching /proc again.
    frozenModule = module;
    return ::kill(module, SIGSTOP) == 0;
}

// Does nothing when no module is frozen, so the ending functions can call it without asking. The
// id is forgotten afterwards, as the system may give it to another process.
void SpeechDispatcherDaemon::thawModule() {
    if (frozenModule > 0) ::kill(frozenModule, SIGCONT);
    frozenModule = -1;
}

bool SpeechDispatcherDaemon::running() {
    return process.running();
}

// Looks for a process named sd_espeak-ng whose parent is this daemon; the parent check keeps out
// modules of other daemons, such as the desktop's own. Gives -1 when there is none.
pid_t SpeechDispatcherDaemon::modulePid() const {
    if (process.pid() <= 0) return -1;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end during the scan; its text is then empty and it is skipped. The name
        // can itself hold parentheses, hence the search for the last ')'. In "123 (sd_espeak-ng) S
        // 100" they stand at 4 and 17, so the name is the 12 characters from 5.
        std::string stat = readAll(it->path() / "stat");
        // "pid (comm) state ppid ..."
        auto close = stat.rfind(')');
        auto open = stat.find('(');
        if (close == std::string::npos || open == std::string::npos) continue;
        if (stat.substr(open + 1, close - open - 1) != "sd_espeak-ng") continue;
        int ppid = 0;
        char state = 0;
        // Parsing starts after the name, so spaces in it cannot shift the fields: " S 100" gives
        // state S and parent 100.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == process.pid())
            return static_cast<pid_t>(std::stoi(name));
    }
    return -1;
}

std::string SpeechDispatcherDaemon::log() const {
    return readAll(logPath());
}

fs::path SpeechDispatcherDaemon::logPath() const {
    return dir / "log" / "speech-dispatcher.log";
}

bool SpeechDispatcherDaemon::waitForLog(const std::string& text, double seconds) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The whole log is read again on each turn, so text written before this call, even by an
    // earlier start, counts as well.
    while (log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace qbk::test
