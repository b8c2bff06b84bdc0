#pragma once
// A per-user install lives under one root (~/.local/lib/quellbeck on Linux,
// %LOCALAPPDATA%\Programs\Quellbeck on Windows):
//   versions/<version>/   one whole program folder each (quellbeck, Lang/, Sounds/)
//   current               the one that runs: a link to versions/<version> on
//                         Linux, a file naming the version on Windows
//   trying                the version on trial, not yet current
//   failed                the last version that did not start (never taken again)
// An update puts the new version beside the others (on Linux the updater
// unpacks it, PackageInstall.h; on Windows the setup program does), then a
// watcher starts: the old program with --watch-update, started by itself
// before it closes on Linux, by the setup on Windows. The watcher starts the new program, which
// makes itself current with one rename once it has reached its main menu
// (confirmTrial). If it does not within a bounded time, or exits first, the
// watcher starts the old program again and it says so. `current` only ever
// names a program that reached its main menu: a kill at any point leaves one
// that starts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qbk::update {

// The install root when `programFolder` is a version folder of a per-user
// install (its parent is "versions" and the root has a "current");
// nothing for any other install (a system package, a build folder).
std::optional<std::filesystem::path> userInstallRoot(const std::filesystem::path& programFolder);

// Versions the updater must not take again: current's, and the last that failed.
std::vector<std::string> versionsNotToTake(const std::filesystem::path& root);

// Run at start by a program of a per-user install: clears what an interrupted
// update left (unpacked folders, a new link) and, when this program is the
// current one, every other version. Logs what it removed.
void finishUpdate(const std::filesystem::path& root, const std::filesystem::path& programFolder);

// Run by the program on trial once it has reached its main menu: makes it
// current and refreshes the desktop's menu entry, icon and metadata from it.
// False (nothing changed) for a program that is not on trial.
bool confirmTrial(const std::filesystem::path& root, const std::filesystem::path& programFolder);

// The old program, before it closes: marks `version` as on trial and starts
// `watcher` (this program) with "--watch-update <version>" in a session of
// its own.
bool startTrial(const std::filesystem::path& root, const std::string& version,
                const std::filesystem::path& watcher, std::string& error);

// The watcher's work: starts versions/<version> (waiting for the old copy to
// let go of the data folder) and waits at most `seconds` for it to become
// current. True when it did. Otherwise the trial program is ended, the trial
// forgotten and `version` remembered as failed.
bool watchTrial(const std::filesystem::path& root, const std::string& version, double seconds);

// Starts the current program in a session of its own, detached, telling it
// to wait for the data folder and, when `failedVersion` is not empty, that
// the update to that version failed.
bool launchCurrent(const std::filesystem::path& root, const std::string& failedVersion,
                   std::string& error);

// The whole watcher process: `argv` after "--watch-update". Its exit status.
int watchUpdateMain(const std::string& version);

} // namespace qbk::update
