/*
 * Decides whether a file may be written and leaves the replacement itself to the platform's code.
 * Paths given to keepFromWrites go into one process-wide set behind a mutex, and both
 * writeFileAtomic overloads end in the check against it. A path must therefore be registered
 * before the write it is to stop.
 */
#include "res/FileIo.h"
#include "res/FileIoPlatform.h"

#include <mutex>
#include <set>

namespace qbk {
namespace {

constexpr std::size_t kDefaultLimit = 16u << 20;

std::mutex& keptLock() {
    static std::mutex m;
    return m;
}

// Use only with keptLock held: the returned reference carries no lock of its own.
std::set<std::filesystem::path>& kept() {
    static std::set<std::filesystem::path> files;
    return files;
}

bool isKept(const std::filesystem::path& file) {
    std::lock_guard lock(keptLock());
    // Compares spelling without asking the disk: "a/./b" matches "a/b", but a relative path does
    // not match its absolute form.
    return kept().count(file.lexically_normal()) != 0;
}

} // namespace

namespace detail {

void setWriteError(const WriteOptions& options, std::string text) {
    if (options.error) *options.error = std::move(text);
}

} // namespace detail

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view tag = ".tmp-";
    constexpr std::size_t digits = 12;
    // At least one character must precede the tag, so 17 or fewer fail, which also keeps the
    // subtraction below from wrapping. "a.tmp-0123456789ab" has 18, so at is 1.
    if (name.size() <= tag.size() + digits) return false;
    const std::size_t at = name.size() - tag.size() - digits;
    if (name.substr(at, tag.size()) != tag) return false;
    for (char c : name.substr(at + tag.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string_view describe(ReadResult result) {
    switch (result) {
    case ReadResult::Ok:
        return "was read";
    case ReadResult::Missing:
        return "is missing";
    case ReadResult::Denied:
        return "cannot be read (permission denied)";
    case ReadResult::NotPlainFile:
        return "is not a plain file";
    case ReadResult::Folder:
        return "is a folder";
    case ReadResult::TooLarge:
        return "is too large";
    case ReadResult::Failed:
        return "cannot be read";
    }
    return "cannot be read";
}

bool readFile(const std::filesystem::path& file, std::string& out) {
    return readFile(file, out, kDefaultLimit) == ReadResult::Ok;
}

void keepFromWrites(const std::filesystem::path& file) {
    std::lock_guard lock(keptLock());
    kept().insert(file.lexically_normal());
}

bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const std::function<bool()>& beforeReplace) {
    // Mode keeps its default and error stays null, so callers of this overload learn of a failure
    // only by the false.
    WriteOptions options;
    options.beforeReplace = beforeReplace;
    return writeFileAtomic(file, text, options);
}

bool writeFileAtomic(const std::filesystem::path& file, std::string_view text,
                     const WriteOptions& options) {
    if (isKept(file)) {
        detail::setWriteError(options, "the file could not be read, so it is left as it is");
        return false;
    }
    return detail::replaceFileContents(file, text, options);
}

} // namespace qbk
