/*
 * Backs the loader's three calls with dlopen, dlsym and dlclose.
 */
#include "audio/binaural/SteamAudio.h"
#include "audio/binaural/SteamAudioLoad.h"

#include <dlfcn.h>

namespace qbk::phonon {

const char* const kLibraryName = "libphonon.so";

namespace detail {

void* openLibrary(const char* name) {
    // RTLD_NOW makes unresolvable symbols fail here, not at a later call.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* findFunction(void* library, const char* name) {
    return dlsym(library, name);
}

void closeLibrary(void* library) {
    dlclose(library);
}

} // namespace detail
} // namespace qbk::phonon
