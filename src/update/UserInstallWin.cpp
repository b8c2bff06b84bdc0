/*
 * Records which installed version is current and starts, watches and ends program processes on
 * Windows. The version is one line of text: makeCurrent writes it through writeFileWhole, and
 * currentVersion reads it back and returns only what could be a file name. startDetached gives the
 * caller a process handle inside a Started, which hasEnded, endProgram or release later closes and
 * resets. refreshLaunchers updates the Start menu link and the uninstall entry where they exist
 * and creates neither. Text is UTF-8 towards the callers and UTF-16 towards the system, with the
 * conversions at the top between the two.
 */
#include "update/UserInstallSystem.h"

#include "res/Paths.h"
#include "update/Version.h"

#include <chrono>
#include <fstream>
#include <thread>

// Windows: `current` is a file naming the version (a link needs rights a
// user may not have), replaced in one step by MoveFileEx. The Start menu
// entry and the installed programs' entry are the setup program's; a new
// version brings them up to date once it is current.
#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace qbk::update::detail {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quellbeck";

// Goes through char8_t because a path built from it is read as UTF-8, while one built from plain
// char would be read in the system's code page.
std::wstring wide(const std::string& utf8) {
    const auto text = std::u8string(utf8.begin(), utf8.end());
    return fs::path(text).wstring();
}

std::string utf8(const std::wstring& text) {
    const auto u8 = fs::path(text).u8string();
    return std::string(u8.begin(), u8.end());
}

std::string systemError(DWORD code) {
    return "error " + std::to_string(code);
}

// One argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
    // An empty argument must be quoted too, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known: they stand for themselves
    // unless a quote follows the run.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote needs the run before it doubled, plus one backslash for itself: one backslash
        // and a quote come out as three backslashes and the quote.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled; otherwise a folder ending in a
    // backslash would escape that quote.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Our environment less the marks meant for this run, plus `extra`, as the
// block CreateProcessW takes.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        // The strings lie one after another, each ended by a NUL, and an empty one ends the list.
        for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view view(entry);
            // The '=' is part of the test, so a longer name that merely begins the same way is
            // kept.
            if (view.starts_with(L"QBK_AFTER_UPDATE=") || view.starts_with(L"QBK_UPDATE_FAILED="))
                continue;
            // The view leaves out the entry's terminator, so it is put back here.
            block.append(view).push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(strings);
    }
    for (const auto& entry : extra)
        block.append(wide(entry)).push_back(L'\0');
    // One more NUL after the last entry marks the end of the block, which carries no length.
    block.push_back(L'\0');
    return block;
}

// Points the Start menu entry the setup made at `program`; none made, none
// added (the user may have removed it).
void refreshShortcut(const fs::path& program) {
    PWSTR folder = nullptr;
    if (FAILED(::SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &folder))) return;
    const fs::path link = fs::path(folder) / L"Quellbeck.lnk";
    ::CoTaskMemFree(folder);
    std::error_code ec;
    if (!fs::exists(link, ec)) return;
    // A failure does not end the work: a thread already in another COM mode can still create the
    // link object. The result is kept only to decide whether CoUninitialize is owed.
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* shell = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkW, reinterpret_cast<void**>(&shell)))) {
        // The link object starts empty and is not loaded from the existing file, so what is saved
        // is just the target, folder and icon set here.
        shell->SetPath(program.c_str());
        shell->SetWorkingDirectory(program.parent_path().c_str());
        shell->SetIconLocation(program.c_str(), 0);
        IPersistFile* file = nullptr;
        // Changes stay in memory until they are saved through the object's file interface.
        if (SUCCEEDED(shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (FAILED(file->Save(link.c_str(), TRUE)))
                qbk::log("update: cannot refresh the Start menu entry");
            file->Release();
        }
        shell->Release();
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
}

// The key is opened, never created, so a user without an installed entry does not get one.
void refreshInstalledEntry(const fs::path& program, const std::string& version) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    // A REG_SZ size is in bytes and includes the terminator: "1.43" is (4 + 1) * 2 = 10 bytes.
    auto set = [&](const wchar_t* name, const std::wstring& value) {
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    set(L"DisplayVersion", wide(version));
    set(L"DisplayIcon", program.wstring());
    ::RegCloseKey(key);
}

} // namespace

// A missing or empty file leaves the line empty, which versionFitsFileName refuses, so it also
// gives "". A file with Windows line ends still works: "1.43\r" is trimmed to "1.43".
std::string currentVersion(const fs::path& root) {
    std::ifstream in(root / "current", std::ios::binary);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    // Whatever else the file holds names no folder of ours.
    return versionFitsFileName(line) ? line : std::string();
}

// The error code reported is the one writeFileWhole puts back after its own clean-up.
bool makeCurrent(const fs::path& root, const std::string& version, std::string& error) {
    if (!writeFileWhole(root / "current", version + "\n")) {
        error =
            "cannot switch " + (root / "current").string() + ": " + systemError(::GetLastError());
        return false;
    }
    return true;
}

fs::path programIn(const fs::path& folder) {
    return folder / L"quellbeck.exe";
}

fs::path runningProgram() {
    std::wstring name(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A name that does not fit is cut and reported with the full buffer size, so that case counts
    // as a failure and gives an empty path.
    if (n == 0 || n >= name.size()) return {};
    name.resize(n);
    return name;
}

// The new text goes to a file in the same folder, so the final step is a rename within one volume.
bool writeFileWhole(const fs::path& file, const std::string& text) {
    const fs::path tmp = fs::path(file).concat(L".new");
    HANDLE handle = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && ::FlushFileBuffers(handle);
    ::CloseHandle(handle);
    // The order matters: the data is flushed before the rename, so the name does not come to stand
    // for text that is not yet on the disk, and the handle is closed first because it was opened
    // without sharing.
    if (ok && ::MoveFileExW(tmp.c_str(), file.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Deleting the leftover may change the last error, which makeCurrent reads after this returns.
    const DWORD code = ::GetLastError();
    ::DeleteFileW(tmp.c_str());
    ::SetLastError(code);
    return false;
}

void syncFolder(const fs::path&) {
    // MoveFileEx's write-through has already put the rename on the disk.
}

Started startDetached(const fs::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra, std::string& error) {
    // The program's own path comes first because the started program expects its arguments to
    // begin at the second place.
    std::wstring line = quoted(program.wstring());
    for (const auto& arg : args)
        line += L" " + quoted(wide(arg));
    std::wstring environment = environmentBlock(extra);
    // CreateProcessW may write into the command line, hence a string of our own. The Unicode flag
    // has to go with the wide environment block, and the new process group keeps a Ctrl+C at our
    // console from the child.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                          program.parent_path().c_str(), &startup, &process)) {
        error = utf8(program.wstring()) + ": " + systemError(::GetLastError());
        return {};
    }
    ::CloseHandle(process.hThread);
    // The caller now owns the process handle and must give it to hasEnded, endProgram or release
    // in the end.
    return Started{reinterpret_cast<std::intptr_t>(process.hProcess)};
}

// Does not wait: a zero time-out only asks. Call it just for a child that is running(), since the
// handle is closed and reset once the end is seen.
bool hasEnded(Started& child) {
    HANDLE process = reinterpret_cast<HANDLE>(child.handle);
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    ::CloseHandle(process);
    child = {};
    return true;
}

// The child must be running(): Windows reads the empty value -1 as the calling process.
// Termination only starts with the call, so up to five seconds are given for the process to be
// gone.
void endProgram(Started& child) {
    // No signal to ask with: a program that did not come up in its time is
    // ended outright.
    HANDLE process = reinterpret_cast<HANDLE>(child.handle);
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
    ::CloseHandle(process);
    child = {};
}

void release(Started& child) {
    ::CloseHandle(reinterpret_cast<HANDLE>(child.handle));
    child = {};
}

// The version shown to the user is the folder's own name: a program folder ending in "1.43" sets
// DisplayVersion to "1.43".
void refreshLaunchers(const fs::path& /*root*/, const fs::path& programFolder) {
    const fs::path program = programIn(programFolder);
    refreshShortcut(program);
    refreshInstalledEntry(program, utf8(programFolder.filename().wstring()));
    qbk::log("update: Start menu entry and installed programs entry refreshed");
}

} // namespace qbk::update::detail
