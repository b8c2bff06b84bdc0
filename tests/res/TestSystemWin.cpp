#include "res/TestSystem.h"

#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>
#include <windows.h>

namespace qbk::test {
namespace {

std::wstring wide(const char* utf8) {
    auto text = std::u8string(reinterpret_cast<const char8_t*>(utf8));
    return std::filesystem::path(text).wstring();
}

} // namespace

// The C library keeps its own copy of the environment for getenv: both are
// changed, the system's last (an empty value removes the C library's entry).
void setEnv(const char* name, const char* value) {
    setEnv(name, std::filesystem::path(wide(value)));
}

void setEnv(const char* name, const std::filesystem::path& value) {
    _wputenv_s(wide(name).c_str(), value.c_str());
    ::SetEnvironmentVariableW(wide(name).c_str(), value.c_str());
}

void unsetEnv(const char* name) {
    _wputenv_s(wide(name).c_str(), L"");
    ::SetEnvironmentVariableW(wide(name).c_str(), nullptr);
}

void readTimeZone() {
    ::_tzset();
}

std::filesystem::path makeTempFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto folder = std::filesystem::temp_directory_path() /
                      ("qbk-res-" + std::to_string(random()) + "-" + std::to_string(attempt));
        if (::CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    }
    std::abort();
}

void removeTree(const std::filesystem::path& folder) {
    // One pass, no retries: a file open elsewhere only becomes deleted when
    // it closes, and the library's remove_all keeps finding it.
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        entries.push_back(it->path());
    for (const auto& entry : entries) {
        DWORD attributes = ::GetFileAttributesW(entry.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            removeTree(entry);
        else
            ::DeleteFileW(entry.c_str());
    }
    ::RemoveDirectoryW(folder.c_str());
}

std::filesystem::path runningExecutable() {
    std::wstring name(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    name.resize(n);
    return name;
}

std::uint32_t threadId() {
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

} // namespace qbk::test

namespace qbk::test {

// No FIFO or device has a name inside a folder here; a folder is what can
// lie in a file's place.
std::string placeNonFile(const std::filesystem::path& file) {
    std::filesystem::create_directory(file);
    return "is a folder";
}

std::string placeLinkToDevice(const std::filesystem::path& file) {
    return placeNonFile(file);
}

void placeLink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_hard_link(target, link);
}

std::filesystem::path pointSystemDefaultsAt(const std::filesystem::path&) {
    // The roaming application-data folder cannot be moved by a process; the
    // environment names it independently of the known-folder call.
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (!appData) std::abort();
    return std::filesystem::path(appData) / L"Quellbeck";
}

void forgetSystemDefaults() {}

} // namespace qbk::test
