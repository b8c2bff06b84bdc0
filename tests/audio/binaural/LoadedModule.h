#pragma once
// The system's module calls the Steam Audio test makes itself, one file per
// platform (LoadedModulePosix.cpp, LoadedModuleWin.cpp).

namespace qbk::test {

// A function of a module this process has already loaded, by the module's
// path; nullptr when either is not there. Leaves the module loaded.
void* loadedFunction(const char* module, const char* function);
// A library name the system cannot find, and one it loads that has no Steam
// Audio functions.
extern const char* const kMissingLibrary;
extern const char* const kLibraryWithoutPhonon;

} // namespace qbk::test
