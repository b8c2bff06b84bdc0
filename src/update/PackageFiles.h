#pragma once
// What the updater asks of the system for the downloaded package: one file
// per platform (PackageFilesPosix.cpp, PackageFilesWin.cpp), chosen in CMake.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qbk::update::detail {

// The package's file name after "Quellbeck_Setup_<version>": ".tar.gz" on
// Linux, ".exe" on Windows.
extern const char* const kPackageSuffix;

// Linux: $TMPDIR (else /tmp) / "quellbeck-<uid>". Windows: the temporary
// folder the system reports for the user.
std::filesystem::path defaultDownloadFolder();

// Makes the folder when missing; false, with `error` ("cannot write <folder>
// ..."), when it is not a real folder of ours closed to others, where a
// prepared link could send the download elsewhere.
bool prepareDownloadFolder(const std::filesystem::path& folder, std::string& error);

// Bytes an unprivileged user may still write there; nothing when unknown.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& folder);

// The package being written: created afresh, never through a link someone
// left under its name, readable by the user alone.
class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    bool create(const std::filesystem::path& file);
    // All of it, or false with error().
    bool write(const char* data, std::size_t size);
    // False, with error(), when what was written may not all be on disk.
    bool close();
    const std::string& error() const { return why; }

private:
    std::intptr_t handle = -1;
    std::string why;
};

// Unpacks a checked package into `root`/versions/<version> (a per-user
// install); false with `error`.
bool placePackage(const std::filesystem::path& package, const std::filesystem::path& root,
                  const std::string& version, std::string& error);

} // namespace qbk::update::detail
