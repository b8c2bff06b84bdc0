#include "update/UserInstall.h"

#include "res/Paths.h"
#include "update/Version.h"

#include <cerrno>
#include <cstring>
#include <vector>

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
    if (stopHere(InstallStep::Checked)) return true;

    const fs::path target = versions / version;
    if (fs::exists(fs::symlink_status(target, ec))) {
        // The same version again (a repaired install): the current link may
        // point at it, so it moves aside rather than going first.
        const fs::path aside = versions / (kPartialPrefix + version + "-old");
        fs::remove_all(aside, ec);
        fs::rename(target, aside, ec);
        if (ec) return abandon("cannot replace " + target.string());
    }
    fs::rename(partial, target, ec);
    if (ec) return abandon("cannot place " + target.string() + ": " + ec.message());
    if (stopHere(InstallStep::Placed)) return true;

    const fs::path newLink = root / kNewLink;
    fs::remove(newLink, ec);
    fs::create_directory_symlink(fs::path("versions") / version, newLink, ec);
    if (ec) {
        error = "cannot link " + newLink.string() + ": " + ec.message();
        return false;
    }
    if (stopHere(InstallStep::Linked)) return true;

    // rename(2) replaces the link in one step: `current` is always whole.
    fs::rename(newLink, root / "current", ec);
    if (ec) {
        error = "cannot switch " + (root / "current").string() + ": " + ec.message();
        fs::remove(newLink, ec);
        return false;
    }
    ::sync();
    qbk::log("update: installed " + version + " in " + root.string());
    return true;
}

void finishUpdate(const fs::path& root, const fs::path& programFolder) {
    std::error_code ec;
    const fs::path versions = root / "versions";
    const fs::path current = fs::weakly_canonical(root / "current", ec);
    const fs::path self = fs::weakly_canonical(programFolder, ec);
    if (fs::remove(root / kNewLink, ec)) qbk::log("update: removed an unfinished link");
    std::vector<fs::path> doomed;
    for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        if (name.starts_with(kPartialPrefix)) {
            doomed.push_back(entry);
        } else if (self == current && entry != current) {
            // Only the current program clears older versions: until it has
            // started, the previous one is the way back.
            doomed.push_back(entry);
        }
    }
    for (const auto& entry : doomed) {
        std::error_code removeError;
        fs::remove_all(entry, removeError);
        if (!removeError) qbk::log("update: removed " + entry.filename().string());
    }
}

bool launchCurrent(const fs::path& root, std::string& error) {
    const std::string program = (root / "current" / "quellbeck").string();
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int result = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (result != 0) {
        error = program + ": " + std::strerror(result);
        return false;
    }
    return true;
}

} // namespace qbk::update
