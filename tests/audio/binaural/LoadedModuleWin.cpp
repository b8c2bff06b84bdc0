/*
 * Looks up a function in a module the process already holds; GetModuleHandleA adds no reference,
 * so there is nothing to release.
 */
#include "LoadedModule.h"

#include <windows.h>

namespace qbk::test {

void* loadedFunction(const char* module, const char* function) {
    HMODULE handle = GetModuleHandleA(module);
    if (!handle) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(handle, function));
}

const char* const kMissingLibrary = "qbk-no-such-library.dll";
const char* const kLibraryWithoutPhonon = "kernel32.dll";

} // namespace qbk::test
