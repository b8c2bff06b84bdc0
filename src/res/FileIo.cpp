#include "res/FileIo.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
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
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

bool readFile(const std::filesystem::path& file, std::string& out) {
    out.clear();
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return false;
    char buf[16384];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    // A directory opens but fails to read (EISDIR).
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) out.clear();
    return ok;
}

bool writeFileAtomic(const std::filesystem::path& file, std::string_view text) {
    return writeFileAtomic(file, text, {});
}

bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const std::function<bool()>& beforeReplace) {
    auto tmp = file;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // fsync before the rename: without it a power cut can leave the renamed
    // file empty on file systems that delay allocation.
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && beforeReplace) ok = beforeReplace();
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(tmp, ec);
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) == 0) return true;
    // Some network and FUSE file systems refuse a rename over an existing
    // file; a copy, not atomic, is the fallback there.
    std::error_code ec;
    bool copied = std::filesystem::copy_file(tmp, file,
                                             std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::remove(tmp, ec);
    return copied;
}

} // namespace qbk
