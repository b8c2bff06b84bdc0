#include "audio/binaural/SteamAudio.h"
#include "audio/binaural/SteamAudioLoad.h"

#include <windows.h>

#include <string>

namespace qbk::phonon {

const char* const kLibraryName = "phonon.dll";

namespace detail {

void* openLibrary(const char* name) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), n);
    // The program's folder and the system's, never the current folder, where
    // anybody's file of that name could be waiting.
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without the safer search (Windows 7 before KB2533623):
        // the classic one, with the current folder taken out of it.
        SetDllDirectoryW(L"");
        module = LoadLibraryW(wide.c_str());
    }
    return reinterpret_cast<void*>(module);
}

void* findFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace detail
} // namespace qbk::phonon
