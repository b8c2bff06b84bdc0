#include "res/FileIo.h"
#include "res/FileIoPlatform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qbk {
namespace {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) { // no room, and no error said so
            errno = ENOSPC;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string errnoText(const char* step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

// "<file>.tmp-" and twelve random hex digits; unique enough that a clash
// is only retried.
std::filesystem::path temporaryName(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32) ^
                                        counter++};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffull));
    auto tmp = file;
    tmp += suffix;
    return tmp;
}

void syncFolder(const std::filesystem::path& file) {
    auto folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

} // namespace

void ignoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

ReadResult readFile(const std::filesystem::path& file, std::string& out, std::size_t limit) {
    out.clear();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return ReadResult::Missing;
        if (errno == EACCES || errno == EPERM) return ReadResult::Denied;
        return ReadResult::Failed;
    }
    struct stat st {};
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &st) != 0)
        result = ReadResult::Failed;
    else if (S_ISDIR(st.st_mode))
        result = ReadResult::Folder;
    else if (!S_ISREG(st.st_mode))
        result = ReadResult::NotPlainFile;
    else if (static_cast<std::uint64_t>(st.st_size) > limit)
        result = ReadResult::TooLarge;
    if (result == ReadResult::Ok) {
        out.reserve(static_cast<std::size_t>(st.st_size));
        char buf[16384];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result = ReadResult::Failed;
                break;
            }
            if (n == 0) break;
            // The file may grow while it is read.
            if (out.size() + static_cast<std::size_t>(n) > limit) {
                result = ReadResult::TooLarge;
                break;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (result != ReadResult::Ok) out.clear();
    return result;
}

namespace detail {

bool replaceFileContents(const std::filesystem::path& file, std::string_view text,
                         const WriteOptions& options) {
    std::filesystem::path tmp;
    int fd = -1;
    // O_EXCL with O_NOFOLLOW: a file or link someone placed under the name
    // is never written through; a clash just takes another name.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = temporaryName(file);
        fd =
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        setWriteError(options, errnoText("create", errno));
        return false;
    }
    // fsync before the rename: without it a power cut can leave the renamed
    // file empty on file systems that delay allocation.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) setWriteError(options, errnoText("write", error));
    if (ok && options.beforeReplace && !options.beforeReplace()) {
        ok = false;
        setWriteError(options, "abandoned");
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) == 0) {
        syncFolder(file);
        return true;
    }
    int renameError = errno;
    // Some network and FUSE file systems refuse a rename over an existing
    // file; a copy, not atomic, is the fallback there.
    std::error_code ec;
    bool copied = std::filesystem::copy_file(tmp, file,
                                             std::filesystem::copy_options::overwrite_existing, ec);
    ::unlink(tmp.c_str());
    if (!copied) setWriteError(options, errnoText("replace", renameError));
    return copied;
}

} // namespace detail
} // namespace qbk
