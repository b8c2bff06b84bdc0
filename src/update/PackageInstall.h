#pragma once
// The Linux per-user package (a tar.gz whose top folder holds the program),
// unpacked beside the installed versions. On Windows the setup program puts
// a version in place itself.

#include <filesystem>
#include <optional>
#include <string>

namespace qbk::update {

// The steps of installPackage, in order; a test may stop after any of them to
// play an interruption.
enum class InstallStep { Unpacked, Checked, Placed };

// Unpacks `package` (a tar.gz whose top folder holds the program) into
// versions/<version> of the root, once its program says it is `version`; the
// files written reach the disk before it returns. `current` is not touched.
// False with `error` when it could not. `stopAfter` ends early (for tests).
bool installPackage(const std::filesystem::path& package, const std::filesystem::path& root,
                    const std::string& version, std::string& error,
                    std::optional<InstallStep> stopAfter = std::nullopt);

} // namespace qbk::update
