#include "update/UserInstall.h"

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

extern char** environ;

namespace qbk::update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPartialPrefix = ".partial-";
constexpr const char* kNewLink = "current.new";
constexpr const char* kTrying = "trying";
constexpr const char* kFailed = "failed";
// How long the program on trial has to reach its main menu: it may first wait
// up to a minute for the old copy to let go of the data folder.
constexpr double kTrialSeconds = 120.0;

// Runs argv without a shell and waits; the exit status, or -1.
int runAndWait(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isExecutableFile(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The files just written reach the disk before a rename makes them count:
// every file and folder under `top`, nothing else of the system's.
bool syncTree(const fs::path& top) {
    std::error_code ec;
    bool ok = true;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (type != fs::file_type::regular && type != fs::file_type::directory) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::fsync(fd) != 0) ok = false;
        ::close(fd);
    }
    syncFolder(top);
    return ok && !ec;
}

// Written beside and renamed over, so a reader sees the old text or the new.
bool writeFileWhole(const fs::path& file, const std::string& text) {
    const fs::path tmp = file.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, file, ec);
    return !ec;
}

bool isCurrent(const fs::path& root, const std::string& version) {
    std::error_code ec;
    return fs::read_symlink(root / "current", ec) == fs::path("versions") / version;
}

// The environment of a program we start: ours without the marks meant for
// this run, plus `extra`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (result != 0) {
        error = argv[0] + ": " + std::strerror(result);
        return -1;
    }
    return pid;
}

} // namespace

std::optional<fs::path> userInstallRoot(const fs::path& programFolder) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(programFolder, ec);
    if (ec || folder.parent_path().filename() != "versions") return std::nullopt;
    const fs::path root = folder.parent_path().parent_path();
    if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
    return root;
}

bool installPackage(const fs::path& package, const fs::path& root, const std::string& version,
                    std::string& error, std::optional<InstallStep> stopAfter) {
    auto stopHere = [&](InstallStep step) { return stopAfter && *stopAfter == step; };
    if (!versionFitsFileName(version)) {
        error = "not a version: " + version;
        return false;
    }
    std::error_code ec;
    const fs::path versions = root / "versions";
    fs::create_directories(versions, ec);
    std::string pattern = (versions / (kPartialPrefix + version + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        error = "cannot write " + versions.string() + ": " + std::strerror(errno);
        return false;
    }
    const fs::path partial = pattern;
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
    if (fs::exists(fs::symlink_status(target, ec))) {
        // Left by an earlier attempt (never current: that one is not taken).
        fs::remove_all(target, ec);
        if (ec) return abandon("cannot replace " + target.string());
    }
    if (!syncTree(partial)) return abandon("cannot write " + partial.string() + " to disk");
    fs::rename(partial, target, ec);
    if (ec) return abandon("cannot place " + target.string() + ": " + ec.message());
    syncFolder(versions);
    qbk::log("update: unpacked " + version + " in " + root.string());
    return true;
}

std::vector<std::string> versionsNotToTake(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path current = fs::read_symlink(root / "current", ec);
    if (!ec && !current.filename().empty()) out.push_back(current.filename().string());
    const std::string failed = firstLine(root / kFailed);
    if (!failed.empty()) out.push_back(failed);
    return out;
}

void finishUpdate(const fs::path& root, const fs::path& programFolder) {
    std::error_code ec;
    const fs::path versions = root / "versions";
    const fs::path current = fs::weakly_canonical(root / "current", ec);
    const fs::path self = fs::weakly_canonical(programFolder, ec);
    if (fs::remove(root / kNewLink, ec)) qbk::log("update: removed an unfinished link");
    if (self == current && fs::exists(root / kTrying, ec)) {
        // The current program runs while a trial is marked: the trial was cut
        // short (its watcher and program ended together).
        qbk::log("update: the trial of " + firstLine(root / kTrying) + " was cut short");
        fs::remove(root / kTrying, ec);
    }
    std::vector<fs::path> doomed;
    for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name.starts_with(kPartialPrefix)) {
            doomed.push_back(entry);
        } else if (self == current && entry != current) {
            // Only the current program clears other versions: until a new one
            // has reached its main menu, the previous one is the way back.
            doomed.push_back(entry);
        }
    }
    for (const auto& entry : doomed) {
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        if (!removeError) qbk::log("update: removed " + entry.filename().string());
    }
}

bool confirmTrial(const fs::path& root, const fs::path& programFolder) {
    std::error_code ec;
    const std::string version = programFolder.filename().string();
    if (version.empty() || firstLine(root / kTrying) != version) return false;
    if (fs::weakly_canonical(programFolder, ec) !=
        fs::weakly_canonical(root / "versions" / version, ec))
        return false;
    const fs::path newLink = root / kNewLink;
    fs::remove(newLink, ec);
    fs::create_directory_symlink(fs::path("versions") / version, newLink, ec);
    if (ec) {
        qbk::log("update: cannot link " + newLink.string() + ": " + ec.message());
        return false;
    }
    // rename(2) replaces the link in one step: `current` is always whole.
    fs::rename(newLink, root / "current", ec);
    if (ec) {
        qbk::log("update: cannot switch " + (root / "current").string() + ": " + ec.message());
        fs::remove(newLink, ec);
        return false;
    }
    syncFolder(root);
    fs::remove(root / kTrying, ec);
    fs::remove(root / kFailed, ec);
    syncFolder(root);
    qbk::log("update: " + version + " started and is now current");
    refreshDesktopFiles(root, programFolder);
    return true;
}

bool startTrial(const fs::path& root, const std::string& version, const fs::path& watcher,
                std::string& error) {
    if (!versionFitsFileName(version)) {
        error = "not a version: " + version;
        return false;
    }
    if (!writeFileWhole(root / kTrying, version + "\n")) {
        error = "cannot write " + (root / kTrying).string();
        return false;
    }
    syncFolder(root);
    if (spawnDetached({watcher.string(), "--watch-update", version}, childEnvironment({}), error) <
        0) {
        std::error_code ec;
        fs::remove(root / kTrying, ec);
        return false;
    }
    return true;
}

bool watchTrial(const fs::path& root, const std::string& version, double seconds) {
    using Clock = std::chrono::steady_clock;
    std::string error;
    const pid_t pid = spawnDetached({(root / "versions" / version / "quellbeck").string()},
                                    childEnvironment({"QBK_AFTER_UPDATE=1"}), error);
    bool running = pid > 0;
    if (!running) qbk::log("update: " + error);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (running && Clock::now() < deadline) {
        if (isCurrent(root, version)) return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            running = false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Forgotten first, so that the program cannot make itself current while
    // it is being ended.
    std::error_code ec;
    fs::remove(root / kTrying, ec);
    if (isCurrent(root, version)) return true;
    if (running) {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 50 && running; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                running = false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (running) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    writeFileWhole(root / kFailed, version + "\n");
    fs::remove_all(root / "versions" / version, ec);
    syncFolder(root);
    return false;
}

bool launchCurrent(const fs::path& root, const std::string& failedVersion, std::string& error) {
    std::vector<std::string> extra{"QBK_AFTER_UPDATE=1"};
    if (!failedVersion.empty()) extra.push_back("QBK_UPDATE_FAILED=" + failedVersion);
    return spawnDetached({(root / "current" / "quellbeck").string()}, childEnvironment(extra),
                         error) > 0;
}

int watchUpdateMain(const std::string& version) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const auto root = ec ? std::nullopt : userInstallRoot(self.parent_path());
    if (!root || !versionFitsFileName(version)) return 2;
    if (watchTrial(*root, version, kTrialSeconds)) return 0;
    std::string error;
    return launchCurrent(*root, version, error) ? 0 : 1;
}

void refreshDesktopFiles(const fs::path& root, const fs::path& programFolder) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    fs::path data;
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
        const fs::path tmp = to / (from.filename().string() + ".tmp");
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(tmp, to / from.filename(), ec);
    }
    qbk::log("update: menu entry, icon and metadata refreshed");
}

} // namespace qbk::update
