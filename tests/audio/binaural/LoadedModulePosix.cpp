/*
 * Looks up a function in a library the process already holds, using dlopen and dlsym, and names
 * the libraries for failed loads.
 */
#include "LoadedModule.h"

#include <dlfcn.h>

namespace qbk::test {

void* loadedFunction(const char* module, const char* function) {
    void* handle = dlopen(module, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    void* found = dlsym(handle, function);
    dlclose(handle); // only the reference RTLD_NOLOAD added
    return found;
}

const char* const kMissingLibrary = "libqbk-no-such-library.so";
const char* const kLibraryWithoutPhonon = "libm.so.6";

} // namespace qbk::test
