#include "res/InstanceLock.h"

#include "res/FileIo.h"

#include <cstdint>
#include <cwctype>
#include <string>
#include <windows.h>

// Windows: a named mutex marks the holder, a named semaphore counts the
// pokes. The kernel removes both with the last handle, so a copy that died
// leaves nothing behind. Both names carry a hash of the data folder, so one
// copy runs per folder and per session. The handles live in the int members:
// Windows documents kernel handles as safe to truncate to 32 bits and to
// sign-extend back. pokeSocket() gives the semaphore, for the event loop to
// wait on.

namespace qbk {
namespace {

HANDLE toHandle(int value) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

int fromHandle(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

// "Local\Quellbeck-<kind>-<hash>": names may not hold a backslash after the
// namespace, and the folder is compared case-insensitively, as Windows does.
std::wstring objectName(const std::filesystem::path& folder, const wchar_t* kind) {
    std::error_code ec;
    auto absolute = std::filesystem::weakly_canonical(folder, ec);
    std::wstring text = (ec ? folder : absolute).lexically_normal().wstring();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/'))
        text.pop_back();
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (wchar_t c : text) {
        h ^= static_cast<std::uint64_t>(std::towlower(c == L'/' ? L'\\' : c));
        h *= 0x100000001b3ull;
    }
    wchar_t hex[17];
    for (int i = 0; i < 16; ++i)
        hex[i] = L"0123456789abcdef"[(h >> (60 - 4 * i)) & 0xf];
    hex[16] = 0;
    return std::wstring(L"Local\\Quellbeck-") + kind + L"-" + hex;
}

} // namespace

InstanceLock::InstanceLock(std::filesystem::path folder) : folder_(std::move(folder)) {}

InstanceLock::~InstanceLock() {
    if (listener_ != -1) ::CloseHandle(toHandle(listener_));
    if (lockFd_ != -1) ::CloseHandle(toHandle(lockFd_));
}

bool InstanceLock::acquire() {
    if (held_) return true;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, objectName(folder_, L"lock").c_str());
    if (!mutex) {
        problem_ = "start: cannot make the instance lock (error " +
                   std::to_string(::GetLastError()) + "), a second copy would not be noticed";
        held_ = true;
        return true;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return false;
    }
    lockFd_ = fromHandle(mutex);
    held_ = true;
    HANDLE pokes = ::CreateSemaphoreW(nullptr, 0, 0x7fffffff, objectName(folder_, L"poke").c_str());
    if (pokes) listener_ = fromHandle(pokes);
    return true;
}

std::vector<std::string> InstanceLock::removeLeftovers() {
    std::vector<std::string> removed;
    if (lockFd_ == -1) return removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Our saves make plain files; a link or junction of that name is not ours.
        if (!isTemporaryName(name) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (::DeleteFileW(it->path().c_str())) removed.push_back(name);
    }
    return removed;
}

int InstanceLock::takePokes() {
    if (listener_ == -1) return 0;
    int count = 0;
    while (::WaitForSingleObject(toHandle(listener_), 0) == WAIT_OBJECT_0)
        ++count;
    return count;
}

bool InstanceLock::poke(const std::filesystem::path& folder) {
    HANDLE pokes =
        ::OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, objectName(folder, L"poke").c_str());
    if (!pokes) return false;
    bool ok = ::ReleaseSemaphore(pokes, 1, nullptr) != 0;
    ::CloseHandle(pokes);
    return ok;
}

} // namespace qbk
