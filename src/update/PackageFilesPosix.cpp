/*
 * Keeps the downloaded package in a per-user folder under the temporary folder, using plain POSIX
 * calls. The folder is prepared first, then a PackageFile is created in it, written and closed;
 * placePackage() hands the finished file to installPackage(). Failures are reported as text, from
 * errno where a file call failed.
 */
#include "update/PackageFiles.h"

#include "update/PackageInstall.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qbk::update::detail {

const char* const kPackageSuffix = ".tar.gz";

std::filesystem::path defaultDownloadFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is ignored, so the folder does not depend on the working directory.
    std::filesystem::path base = tmp && *tmp == '/' ? tmp : "/tmp";
    return base / ("quellbeck-" + std::to_string(::getuid()));
}

// The folder sits in a temporary folder others can write to: it must be
// ours, a real folder, and closed to everyone else.
bool prepareDownloadFolder(const std::filesystem::path& folder, std::string& error) {
    // A folder left by an earlier run is fine; the checks below judge it like a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot write " + folder.string();
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails S_ISDIR. Any group or other bit
    // refuses the folder: 0755 & 077 is 055, 0700 & 077 is 0.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        error = "cannot write " + folder.string() + " (not a private folder)";
        return false;
    }
    return true;
}

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize and leaves out blocks reserved for root; widening first
    // keeps the product in 64 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

PackageFile::~PackageFile() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

bool PackageFile::create(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    handle = fd;
    return true;
}

bool PackageFile::write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(static_cast<int>(handle), data + done, size - done);
        // Interrupted by a signal before anything was written: try again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported.
            why = std::strerror(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool PackageFile::close() {
    const int fd = static_cast<int>(handle);
    // Cleared before closing, so the destructor cannot close the same number again, even after a
    // failure.
    handle = -1;
    if (::close(fd) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

bool placePackage(const std::filesystem::path& package, const std::filesystem::path& root,
                  const std::string& version, std::string& error) {
    return installPackage(package, root, version, error);
}

} // namespace qbk::update::detail
