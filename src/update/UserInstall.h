#pragma once
// A per-user install lives under one root (~/.local/lib/quellbeck):
//   versions/<version>/   one whole program folder each (quellbeck, Lang/, Sounds/)
//   current -> versions/<version>   the one that runs
// An update unpacks the new version beside the others and then swaps the
// `current` link with one rename, so an interruption at any step leaves a
// link to a whole program. The old folder stays until the new program starts
// and removes it (finishUpdate).

#include <filesystem>
#include <optional>
#include <string>

namespace qbk::update {

// The install root when `programFolder` is a version folder of a per-user
// install (its parent is "versions" and the root has the "current" link);
// nothing for any other install (a system package, a build folder).
std::optional<std::filesystem::path> userInstallRoot(const std::filesystem::path& programFolder);

// The steps of installPackage, in order; a test may stop after any of them to
// play an interruption.
enum class InstallStep { Unpacked, Checked, Placed, Linked, Swapped };

// Unpacks `package` (a tar.gz whose top folder holds the program) into the
// root and makes it current. `stopAfter` ends the install early (for tests).
// False with `error` when it could not; the current program is then the old one.
bool installPackage(const std::filesystem::path& package, const std::filesystem::path& root,
                    const std::string& version, std::string& error,
                    std::optional<InstallStep> stopAfter = std::nullopt);

// Run at start by a program of a per-user install: clears what an interrupted
// update left (unpacked folders, a new link) and, when this program is the
// current one, every other version. Logs what it removed.
void finishUpdate(const std::filesystem::path& root, const std::filesystem::path& programFolder);

// Starts the current program of the root in a session of its own, detached.
bool launchCurrent(const std::filesystem::path& root, std::string& error);

} // namespace qbk::update
