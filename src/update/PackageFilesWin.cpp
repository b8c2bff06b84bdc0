/*
 * Keeps the downloaded package in the user's temporary folder through the Win32 file calls. An
 * empty path from defaultDownloadFolder() means the system gave none, and prepareDownloadFolder()
 * turns that into an error. A PackageFile then goes through create(), write() and close(), holding
 * its HANDLE as an integer in which -1 means none. Paths and system errors end up as text for the
 * caller.
 */
#include "update/PackageFiles.h"

#include <windows.h>

#include <system_error>

namespace qbk::update::detail {

namespace {

std::string utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    // Copied element by element, which works whether u8string() yields char or char8_t.
    return std::string(text.begin(), text.end());
}

std::string systemMessage(DWORD code) {
    return std::system_category().message(static_cast<int>(code)) + " (error " +
           std::to_string(code) + ")";
}

} // namespace

const char* const kPackageSuffix = ".exe";

std::filesystem::path defaultDownloadFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // On success the length leaves out the final null; when the buffer is too small it is the size
    // needed, which is above MAX_PATH.
    if (length == 0 || length > MAX_PATH) return {};
    return std::filesystem::path(std::wstring(folder, length));
}

// The user's temporary folder is closed to other users already; a link or
// junction put in its place could still send the download elsewhere.
bool prepareDownloadFolder(const std::filesystem::path& folder, std::string& error) {
    if (folder.empty()) {
        error = "cannot write the temporary folder";
        return false;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot write " + utf8(folder);
        return false;
    }
    // These are the attributes of the link or junction itself, not of its target, so the reparse
    // bit shows up.
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        error = "cannot write " + utf8(folder) + " (not a private folder)";
        return false;
    }
    return true;
}

std::optional<std::uint64_t> freeBytes(const std::filesystem::path& folder) {
    // The first figure is what this user may still use, quotas included, not the whole free space
    // of the disk.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return std::nullopt;
    return available.QuadPart;
}

PackageFile::~PackageFile() {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

bool PackageFile::create(const std::filesystem::path& file) {
    // CREATE_NEW never opens what is there, a link included; no sharing
    // while it is written.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // CreateFileW reports failure with this value, not with null; `handle` then stays -1.
    if (h == INVALID_HANDLE_VALUE) {
        why = systemMessage(GetLastError());
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool PackageFile::write(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // WriteFile takes a 32-bit count, so larger blocks go in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD wrote = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), data + done, want, &wrote, nullptr) ||
            wrote == 0) {
            why = systemMessage(GetLastError() ? GetLastError() : ERROR_DISK_FULL);
            return false;
        }
        done += wrote;
    }
    return true;
}

bool PackageFile::close() {
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    // Given up before closing, so the destructor does not close it a second time.
    handle = -1;
    if (!CloseHandle(h)) {
        why = systemMessage(GetLastError());
        return false;
    }
    return true;
}

bool placePackage(const std::filesystem::path&, const std::filesystem::path&, const std::string&,
                  std::string& error) {
    // The installer installs itself; nothing is unpacked here.
    error = "a per-user install is not unpacked on Windows";
    return false;
}

} // namespace qbk::update::detail
