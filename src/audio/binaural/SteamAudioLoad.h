#pragma once
// The system's calls that load Steam Audio: one file per platform
// (SteamAudioLoadDl.cpp, SteamAudioLoadWin.cpp), chosen in CMake.

namespace qbk::phonon::detail {

// A handle for the library `name` (UTF-8) found by the system's search for
// libraries, or null.
void* openLibrary(const char* name);
void* findFunction(void* library, const char* name);
void closeLibrary(void* library);

} // namespace qbk::phonon::detail
