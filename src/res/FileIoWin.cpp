#include "res/FileIo.h"
#include "res/FileIoPlatform.h"

#include <atomic>
#include <cstdio>
#include <random>
#include <system_error>
#include <windows.h>

namespace qbk {
namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    bool close() {
        if (!valid()) return true;
        bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

std::string systemText(const char* step, DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text ? text : L"", n);
    ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    auto utf8 = std::filesystem::path(wide).u8string();
    std::string out(step);
    out += ": ";
    if (utf8.empty())
        out += "error " + std::to_string(error);
    else
        out.append(utf8.begin(), utf8.end());
    return out;
}

// "<file>.tmp-" and twelve random hex digits; unique enough that a clash
// is only retried.
std::filesystem::path temporaryName(const std::filesystem::path& file) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (std::uint64_t(::GetCurrentProcessId()) << 32) ^ counter++};
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                  static_cast<unsigned long long>(random() & 0xffffffffffffull));
    auto tmp = file;
    tmp += suffix;
    return tmp;
}

bool writeAll(HANDLE h, std::string_view text) {
    while (!text.empty()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(h, text.data(), chunk, &written, nullptr)) return false;
        if (written == 0) { // no room, and no error said so
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

} // namespace

void ignoreFileSizeSignal() {
    // No such signal: a write past a quota fails with an error.
}

ReadResult readFile(const std::filesystem::path& file, std::string& out, std::size_t limit) {
    out.clear();
    DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return ReadResult::Folder;
    // Others may go on writing, renaming or deleting the file while we read.
    Handle h(::CreateFileW(file.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_INVALID_NAME)
            return ReadResult::Missing;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return ReadResult::Denied;
        return ReadResult::Failed;
    }
    // A console, a pipe or a device is never read.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return ReadResult::NotPlainFile;
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h.get(), &size)) return ReadResult::Failed;
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) return ReadResult::TooLarge;
    out.reserve(static_cast<std::size_t>(size.QuadPart));
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) {
            out.clear();
            return ReadResult::Failed;
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out.size() + n > limit) {
            out.clear();
            return ReadResult::TooLarge;
        }
        out.append(buf, n);
    }
    return ReadResult::Ok;
}

namespace detail {

bool replaceFileContents(const std::filesystem::path& file, std::string_view text,
                         const WriteOptions& options) {
    // The new file inherits the access rights of its folder (the user's
    // profile); WriteOptions::mode has no meaning here. CREATE_NEW: a file or
    // link someone placed under the name is never written through; a clash
    // just takes another name.
    std::filesystem::path tmp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = temporaryName(file);
        raw = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        error = ::GetLastError();
        if (raw == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_ALREADY_EXISTS)
            break;
    }
    Handle h(raw);
    if (!h.valid()) {
        setWriteError(options, systemText("create", error));
        return false;
    }
    // Flushed before the rename, so a power cut never leaves the new name
    // on an empty file.
    bool ok = writeAll(h.get(), text) && ::FlushFileBuffers(h.get());
    error = ok ? 0 : ::GetLastError();
    if (!h.close() && ok) {
        ok = false;
        error = ::GetLastError();
    }
    if (!ok) setWriteError(options, systemText("write", error));
    if (ok && options.beforeReplace && !options.beforeReplace()) {
        ok = false;
        setWriteError(options, "abandoned");
    }
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        return false;
    }
    if (::MoveFileExW(tmp.c_str(), file.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD renameError = ::GetLastError();
    // A target another program holds open without delete sharing refuses the
    // rename; a copy, not atomic, is the fallback there.
    std::error_code ec;
    bool copied = std::filesystem::copy_file(tmp, file,
                                             std::filesystem::copy_options::overwrite_existing, ec);
    ::DeleteFileW(tmp.c_str());
    if (!copied) setWriteError(options, systemText("replace", renameError));
    return copied;
}

} // namespace detail
} // namespace qbk
