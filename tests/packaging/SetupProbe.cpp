// Stands in for the program in the setup program's tests: appends the
// command line it was started with to started.txt beside itself; with
// --hold it then runs until a file named release appears beside it.
#include <string>
#include <windows.h>

namespace {

std::wstring besideMe(const wchar_t* name) {
    std::wstring path(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

} // namespace

int main() {
    const wchar_t* line = ::GetCommandLineW();
    int size = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
    text += "\n";
    HANDLE file = ::CreateFileW(besideMe(L"started.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    if (text.find("--hold") != std::string::npos) {
        const auto release = besideMe(L"release");
        for (int i = 0;
             i < 2400 && ::GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            ::Sleep(50);
    }
    return 0;
}
