/*
 * Answers the start-up and log questions of Platform.h through the Windows API, with wide calls so
 * that folder names outside the ANSI code page survive. The functions share no state. A failed
 * lookup gives a fallback value and a failed open gives null, so callers need not handle Windows
 * error codes.
 */
#include "res/Paths.h"
#include "res/Platform.h"

#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

#include <shlobj.h>

namespace qbk::platform {

std::filesystem::path executableFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            std::error_code ec;
            return std::filesystem::current_path(ec);
        }
        // A result equal to the buffer size means the path was cut: 260 characters in a buffer of
        // 260 leads to another try with 520.
        if (n < name.size()) {
            name.resize(n);
            return std::filesystem::path(name).parent_path();
        }
        name.resize(name.size() * 2);
    }
}

std::filesystem::path defaultDataFolder(const std::filesystem::path& program) {
    PWSTR folder = nullptr;
    std::filesystem::path data;
    // The path is copied into `data` before the buffer is freed. The buffer is released whatever
    // the result, and CoTaskMemFree accepts null.
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) ==
            S_OK &&
        folder && *folder)
        data = std::filesystem::path(folder) / L"Quellbeck";
    ::CoTaskMemFree(folder);
    return data.empty() ? program / "UserData" : data;
}

std::filesystem::path dataFolderOverride() {
    // The wide call: the narrow environment is in the ANSI code page.
    DWORD n = ::GetEnvironmentVariableW(L"QBK_DATA_DIR", nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    n = ::GetEnvironmentVariableW(L"QBK_DATA_DIR", value.data(), n);
    // The first count includes the terminating null, the second does not, so this drops it. A
    // variable set to nothing gives 1, then 0, and so an empty path.
    value.resize(n);
    return value;
}

std::string userLanguage() {
    // The user's default locale, then the language of the user interface.
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    std::string name;
    if (::GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0)
        for (const wchar_t* c = locale; *c && *c < 0x80; ++c)
            name += static_cast<char>(*c);
    // languageFromLocale() needs two letters, so anything shorter is discarded before the second
    // source is tried.
    if (name.size() < 2) {
        name.clear();
        wchar_t ui[LOCALE_NAME_MAX_LENGTH] = {};
        if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), ui,
                               LOCALE_NAME_MAX_LENGTH, 0) > 0)
            for (const wchar_t* c = ui; *c && *c < 0x80; ++c)
                name += static_cast<char>(*c);
    }
    // Passed in the place of LANG; null counts as unset. "de-DE" gives "de".
    return languageFromLocale(nullptr, nullptr, name.c_str());
}

void makeFolders(const std::filesystem::path& path) {
    // A new folder inherits its parent's access list.
    std::error_code ec;
    // The error_code form reports failure without throwing.
    std::filesystem::create_directories(path, ec);
}

std::FILE* createLogFile(const std::filesystem::path& file) {
    // Others may read the log while it is open; a link under the name is
    // replaced, never written through.
    ::DeleteFileW(file.c_str());
    // FILE_SHARE_DELETE lets the open log be renamed or deleted. The null security attributes keep
    // the handle from being inherited.
    HANDLE h =
        ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    // Ownership moves up one step at a time: once this succeeds the descriptor owns the handle,
    // and after _fdopen the stream owns the descriptor. Each failure path closes only the current
    // owner.
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, "wb");
    if (!f) ::_close(fd);
    return f;
}

std::FILE* openForReading(const std::filesystem::path& file) {
    // "N": not inherited.
    return ::_wfopen(file.c_str(), L"rbN");
}

std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    // Microsoft's version takes the result first and the time second.
    localtime_s(&tm, &t);
    return tm;
}

} // namespace qbk::platform
