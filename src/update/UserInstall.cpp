/*
 * Takes a per-user install from one version to the next by small files in its root, the only state
 * the processes involved share. startTrial writes the `trying` mark and starts the watcher, where
 * watchTrial launches the new version and polls until `current` names it. The new program brings
 * that about through confirmTrial, which acts only while the mark names it. If that does not
 * happen in time, the watcher records the failure, deletes the version and starts the current one
 * again. finishUpdate clears up at a later start whatever a cut-off run left behind.
 */
#include "update/UserInstall.h"

#include "res/Paths.h"
#include "update/UserInstallSystem.h"
#include "update/Version.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace qbk::update {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// Must equal the prefix used by the unpacking code, since finishUpdate knows unfinished folders by
// it.
constexpr const char* kPartialPrefix = ".partial-";
constexpr const char* kNewCurrent = "current.new";
constexpr const char* kTrying = "trying";
constexpr const char* kFailed = "failed";
// How long the program on trial has to reach its main menu: it may first wait
// up to a minute for the old copy to let go of the data folder.
constexpr double kTrialSeconds = 120.0;

// A missing file and an empty one both give an empty string, which callers read as "no mark". The
// trailing '\r' goes so that a file with Windows line ends still compares equal to the plain
// version.
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

bool isCurrent(const fs::path& root, const std::string& version) {
    return currentVersion(root) == version;
}

fs::path currentFolder(const fs::path& root) {
    const std::string version = currentVersion(root);
    if (version.empty()) return {};
    std::error_code ec;
    return fs::weakly_canonical(root / "versions" / version, ec);
}

} // namespace

// Links are resolved first, so a program started through <root>/current is seen in
// <root>/versions/1.4, and two steps up give the root.
std::optional<fs::path> userInstallRoot(const fs::path& programFolder) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(programFolder, ec);
    if (ec || folder.parent_path().filename() != "versions") return std::nullopt;
    const fs::path root = folder.parent_path().parent_path();
    if (currentVersion(root).empty()) return std::nullopt;
    return root;
}

std::vector<std::string> versionsNotToTake(const fs::path& root) {
    std::vector<std::string> out;
    const std::string current = currentVersion(root);
    if (!current.empty()) out.push_back(current);
    const std::string failed = firstLine(root / kFailed);
    if (!failed.empty()) out.push_back(failed);
    return out;
}

void finishUpdate(const fs::path& root, const fs::path& programFolder) {
    std::error_code ec;
    const fs::path versions = root / "versions";
    const fs::path current = currentFolder(root);
    const fs::path self = fs::weakly_canonical(programFolder, ec);
    // makeCurrent leaves this link when it is cut off between creating it and renaming it.
    if (fs::remove(root / kNewCurrent, ec)) qbk::log("update: removed an unfinished link");
    if (self == current && fs::exists(root / kTrying, ec)) {
        // The current program runs while a trial is marked: the trial was cut
        // short (its watcher and program ended together).
        qbk::log("update: the trial of " + firstLine(root / kTrying) + " was cut short");
        fs::remove(root / kTrying, ec);
    }
    // Collected first and deleted afterwards, because whether a running directory iteration
    // notices entries removed meanwhile is unspecified.
    std::vector<fs::path> doomed;
    for (auto it = fs::directory_iterator(versions, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path entry = it->path();
        const std::string name = entry.filename().string();
        // Unfinished folders go whichever version is running; whole ones fall under the stricter
        // test below.
        if (name.starts_with(kPartialPrefix)) {
            doomed.push_back(entry);
        } else if (self == current && fs::weakly_canonical(entry, ec) != current) {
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
    // The name alone is not enough: a build folder that happens to be called like the version on
    // trial must not switch the install.
    if (fs::weakly_canonical(programFolder, ec) !=
        fs::weakly_canonical(root / "versions" / version, ec))
        return false;
    std::string error;
    // The switch comes before the marks are removed. A kill in between leaves a stale `trying`
    // beside the new `current`, which finishUpdate clears at the next start.
    if (!makeCurrent(root, version, error)) {
        qbk::log("update: " + error);
        return false;
    }
    fs::remove(root / kTrying, ec);
    fs::remove(root / kFailed, ec);
    syncFolder(root);
    qbk::log("update: " + version + " started and is now current");
    refreshLaunchers(root, programFolder);
    return true;
}

bool startTrial(const fs::path& root, const std::string& version, const fs::path& watcher,
                std::string& error) {
    if (!versionFitsFileName(version)) {
        error = "not a version: " + version;
        return false;
    }
    // Written before the watcher starts, because the new program can confirm itself only if the
    // mark is already there.
    if (!writeFileWhole(root / kTrying, version + "\n")) {
        error = "cannot write " + (root / kTrying).string();
        return false;
    }
    Started child = startDetached(watcher, {"--watch-update", version}, {}, error);
    if (!child.running()) {
        std::error_code ec;
        // No watcher means no trial: a mark left behind would let finishUpdate report one that was
        // cut short.
        fs::remove(root / kTrying, ec);
        return false;
    }
    release(child);
    return true;
}

bool watchTrial(const fs::path& root, const std::string& version, double seconds) {
    using Clock = std::chrono::steady_clock;
    std::string error;
    Started child =
        startDetached(programIn(root / "versions" / version), {}, {"QBK_AFTER_UPDATE=1"}, error);
    if (!child.running()) qbk::log("update: " + error);
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // `current` is read before the child is checked, so a program that confirms itself and exits
    // soon after can still count as a success. Once the child has ended, hasEnded empties `child`
    // and the loop stops without another sleep.
    while (child.running() && Clock::now() < deadline) {
        if (isCurrent(root, version)) return true;
        if (!hasEnded(child)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Forgotten first, so that the program cannot make itself current while
    // it is being ended.
    std::error_code ec;
    fs::remove(root / kTrying, ec);
    // Asked again, since the program may have confirmed itself after the last poll and before the
    // mark went.
    if (isCurrent(root, version)) return true;
    if (child.running()) endProgram(child);
    // Recorded before the folder is deleted, so that a kill in between still keeps this version
    // from being taken again.
    writeFileWhole(root / kFailed, version + "\n");
    fs::remove_all(root / "versions" / version, ec);
    syncFolder(root);
    return false;
}

bool launchCurrent(const fs::path& root, const std::string& failedVersion, std::string& error) {
    const std::string current = currentVersion(root);
    if (current.empty()) {
        error = "no current version in " + root.string();
        return false;
    }
    std::vector<std::string> extra{"QBK_AFTER_UPDATE=1"};
    // Names the version that failed, so the program started here can tell the user.
    if (!failedVersion.empty()) extra.push_back("QBK_UPDATE_FAILED=" + failedVersion);
    Started child = startDetached(programIn(root / "versions" / current), {}, extra, error);
    if (!child.running()) return false;
    release(child);
    return true;
}

int watchUpdateMain(const std::string& version) {
    const fs::path self = runningProgram();
    // The root comes from the watcher's own location, so the command line carries only the
    // version.
    const auto root = self.empty() ? std::nullopt : userInstallRoot(self.parent_path());
    if (!root || !versionFitsFileName(version)) return 2;
    if (watchTrial(*root, version, kTrialSeconds)) return 0;
    std::string error;
    // 0 means the new version took over or the current one was started again, 1 that neither runs,
    // and 2 above that there was nothing to watch.
    return launchCurrent(*root, version, error) ? 0 : 1;
}

} // namespace qbk::update
