/*
 * Carries out the file and process work of a per-user install on Linux. installPackage unpacks
 * into a hidden folder under versions/, checks the program there and renames the folder into
 * place; makeCurrent later points the `current` link at it. What others may read at any moment is
 * built under a temporary name and renamed, so they meet the old state or the new one. Started
 * programs are followed by process id in a Started, which is emptied once the child is reaped or
 * let go, so that a reused id is not taken for it.
 */
#include "update/PackageInstall.h"
#include "update/UserInstallSystem.h"

#include "res/Paths.h"
#include "update/Version.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qbk::update {

namespace fs = std::filesystem;

namespace {

// finishUpdate looks for this prefix and for the link name below when it clears leftovers, so both
// must stay the same there.
constexpr const char* kPartialPrefix = ".partial-";
constexpr const char* kNewLink = "current.new";

// Runs argv without a shell and waits; the exit status, or -1.
int runAndWait(const std::vector<std::string>& argv) {
    // Holds pointers into `argv`, which outlives the call. The null at the end is how the spawned
    // program's argument list is closed.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // The variant with "p" searches PATH, so a bare "tar" is found.
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs; only another error gives up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal has no exit status and counts as -1, so callers that test for 0
    // see a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isExecutableFile(const fs::path& file) {
    // lstat does not follow links, so a link named like the program is refused even if it leads to
    // an executable.
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

using detail::syncFolder;

// The files just written reach the disk before a rename makes them count:
// every file and folder under `top`, nothing else of the system's.
bool syncTree(const fs::path& top) {
    std::error_code ec;
    bool ok = true;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The type of the entry itself, not of a link's target. Pipes and devices are left out
        // too, as opening one could block or have effects.
        const auto type = it->symlink_status(ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::fsync(fd) != 0) ok = false;
        ::close(fd);
    }
    // The iterator yields what lies under `top` but not `top` itself, so its own entries are
    // synced here.
    syncFolder(top);
    return ok && !ec;
}

// The environment of a program we start: ours without the marks meant for
// this run, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        // Inherited marks would repeat old news: a program started by one that was told of a
        // failed update would report that failure again. The "=" keeps longer names with the same
        // beginning.
        if (entry.starts_with("QBK_AFTER_UPDATE=") || entry.starts_with("QBK_UPDATE_FAILED="))
            continue;
        env.emplace_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Starts argv in a session of its own; its process id, or -1 with `error`.
pid_t spawnDetached(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::string& error) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session cuts the child off from our terminal, so a hangup or Ctrl+C there does not end
    // it with us.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so strerror takes `result` and not errno.
    if (result != 0) {
        error = argv[0] + ": " + std::strerror(result);
        return -1;
    }
    return pid;
}

} // namespace

namespace detail {

// Reads the link without following it: "versions/1.4" gives "1.4" even if that folder is gone.
// Anything but a link, or a failed read, gives an empty string, which callers take as no current
// version.
std::string currentVersion(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_symlink(root / "current", ec)) return {};
    return fs::read_symlink(root / "current", ec).filename().string();
}

bool makeCurrent(const fs::path& root, const std::string& version, std::string& error) {
    std::error_code ec;
    const fs::path newLink = root / kNewLink;
    // A link left by an interrupted switch would make the creation below fail.
    fs::remove(newLink, ec);
    // The target is relative and resolves from the link's own folder, so the install still works
    // after its root is moved. The link is made whether or not the version folder exists; that is
    // for the caller to ensure.
    fs::create_directory_symlink(fs::path("versions") / version, newLink, ec);
    if (ec) {
        error = "cannot link " + newLink.string() + ": " + ec.message();
        return false;
    }
    // rename(2) replaces the link in one step: `current` is always whole.
    fs::rename(newLink, root / "current", ec);
    if (ec) {
        error = "cannot switch " + (root / "current").string() + ": " + ec.message();
        fs::remove(newLink, ec);
        return false;
    }
    syncFolder(root);
    return true;
}

fs::path programIn(const fs::path& folder) {
    return folder / "quellbeck";
}

fs::path runningProgram() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

void syncFolder(const fs::path& folder) {
    // Syncing a folder makes the renames in it last through a power cut. A failure is ignored: the
    // rename has already taken effect for running programs.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool writeFileWhole(const fs::path& file, const std::string& text) {
    // Beside the target, so the rename stays on one file system and a reader sees the old text or
    // the new, never half of it.
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        // Flushed explicitly so that a full disk shows up here, before the old file is replaced.
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    if (!ec) syncFolder(file.parent_path());
    return !ec;
}

Started startDetached(const fs::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra, std::string& error) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawnDetached(argv, childEnvironment(extra), error);
    return Started{pid > 0 ? static_cast<std::intptr_t>(pid) : -1};
}

bool hasEnded(Started& child) {
    int status = 0;
    // With WNOHANG the result is 0 while the child runs and its id once it has ended. Only our own
    // children can be asked, so this works in the process that started the program.
    if (::waitpid(static_cast<pid_t>(child.handle), &status, WNOHANG) != child.handle) return false;
    child = {};
    return true;
}

void endProgram(Started& child) {
    // Copied because hasEnded empties `child`, while the kill after the loop still needs the id.
    const auto pid = static_cast<pid_t>(child.handle);
    ::kill(pid, SIGTERM);
    // Fifty waits of 100 ms give the program about five seconds to close by itself.
    for (int i = 0; i < 50; ++i) {
        if (hasEnded(child)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    // Blocks until the killed child is reaped, so its files are no longer in use when the caller
    // deletes the folder.
    int status = 0;
    ::waitpid(pid, &status, 0);
    child = {};
}

void release(Started& child) {
    // Left to run: the system reaps it once we have ended.
    child = {};
}

// The menu entry, icon and metadata the version carries, copied into the
// user's data folders, the entry starting `current`.
void refreshLaunchers(const fs::path& root, const fs::path& programFolder) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path data;
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks, and HOME
    // is tried instead. Without an absolute path from either, nothing is copied.
    if (xdg && *xdg == '/')
        data = xdg;
    else if (home && *home == '/')
        data = fs::path(home) / ".local" / "share";
    else
        return;
    const fs::path share = programFolder / "share";
    const std::string id = "net.quellbeck.Quellbeck";
    std::error_code ec;
    const fs::path entry = share / "applications" / (id + ".desktop");
    if (fs::is_regular_file(entry, ec)) {
        std::ifstream in(entry);
        std::string text;
        // A line starting with "Exec=" is replaced whole, its arguments included; "TryExec=" does
        // not match. Pointing at the `current` link keeps the entry valid after later updates.
        for (std::string line; std::getline(in, line);)
            text += (line.starts_with("Exec=") ? "Exec=" + (root / "current" / "quellbeck").string()
                                               : line) +
                    "\n";
        fs::create_directories(data / "applications", ec);
        writeFileWhole(data / "applications" / (id + ".desktop"), text);
    }
    const std::pair<fs::path, fs::path> copies[] = {
        {share / "icons/hicolor/scalable/apps" / (id + ".svg"),
         data / "icons/hicolor/scalable/apps"},
        {share / "metainfo" / (id + ".metainfo.xml"), data / "metainfo"},
    };
    for (const auto& [from, to] : copies) {
        if (!fs::is_regular_file(from, ec)) continue;
        fs::create_directories(to, ec);
        // Copied under another name in the same folder and then renamed, so the desktop does not
        // pick up a half-written icon.
        const fs::path tmp = to / (from.filename().string() + ".tmp");
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(tmp, to / from.filename(), ec);
    }
    qbk::log("update: menu entry, icon and metadata refreshed");
}

} // namespace detail

bool installPackage(const fs::path& package, const fs::path& root, const std::string& version,
                    std::string& error, std::optional<InstallStep> stopAfter) {
    // A given step ends the work early with success and leaves the partial folder in place, the
    // state an interruption there would leave. Without one, no step stops it.
    auto stopHere = [&](InstallStep step) { return stopAfter && *stopAfter == step; };
    if (!versionFitsFileName(version)) {
        error = "not a version: " + version;
        return false;
    }
    std::error_code ec;
    const fs::path versions = root / "versions";
    fs::create_directories(versions, ec);
    // mkdtemp fills in the six X's in the string itself, so each attempt gets a folder of its own.
    // It lies under versions/ so that the final rename stays on one file system.
    std::string pattern = (versions / (kPartialPrefix + version + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = "cannot write " + versions.string() + ": " + std::strerror(errno);
        return false;
    }
    const fs::path partial = pattern;
    // Returns false so that each failing step can report, clean up and leave in one statement.
    auto abandon = [&](const std::string& why) {
        error = why;
        fs::remove_all(partial, ec);
        return false;
    };

    // GNU tar drops leading "/" and refuses ".." in member names, so nothing
    // lands outside the folder; ownership stays ours.
    if (runAndWait({"tar", "-xzf", package.string(), "-C", partial.string(), "--strip-components=1",
                    "--no-same-owner", "--no-overwrite-dir"}) != 0)
        return abandon("cannot unpack " + package.filename().string());
    if (stopHere(InstallStep::Unpacked)) return true;

    if (!isExecutableFile(partial / "quellbeck") || !fs::is_regular_file(partial / "Lang/en.txt"))
        return abandon("the package holds no program");
    // A program that calls itself another version would take the same offer
    // again at every start.
    const std::string says = programVersionOf(partial / "quellbeck");
    if (says != version)
        return abandon("the package holds version " + (says.empty() ? std::string("?") : says) +
                       ", not " + version);
    if (stopHere(InstallStep::Checked)) return true;

    const fs::path target = versions / version;
    // symlink_status also finds a link whose target is gone, which a plain exists() on the path
    // would miss.
    if (fs::exists(fs::symlink_status(target, ec))) {
        // Left by an earlier attempt (never current: that one is not taken).
        fs::remove_all(target, ec);
        if (ec) return abandon("cannot replace " + target.string());
    }
    // Synced before the rename: otherwise a power cut could leave a folder with its final name and
    // empty files inside.
    if (!syncTree(partial)) return abandon("cannot write " + partial.string() + " to disk");
    // The step that makes the version count: .partial-1.4-Ab3xYz becomes 1.4 at once, and until
    // then finishUpdate treats it as a leftover.
    fs::rename(partial, target, ec);
    if (ec) return abandon("cannot place " + target.string() + ": " + ec.message());
    syncFolder(versions);
    qbk::log("update: unpacked " + version + " in " + root.string());
    return true;
}

} // namespace qbk::update
