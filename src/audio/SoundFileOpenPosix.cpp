/*
 * Hands the path's native bytes to sf_open; the caller owns the handle.
 */
#include "audio/SoundFileOpen.h"

namespace qbk {

SNDFILE* openSoundFile(const std::filesystem::path& path, int mode, SF_INFO* info) {
    return sf_open(path.c_str(), mode, info);
}

} // namespace qbk
