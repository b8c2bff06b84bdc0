// libsndfile declares its UTF-16 open only when asked to.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <windows.h>

#include "audio/SoundFileOpen.h"

namespace qbk {

SNDFILE* openSoundFile(const std::filesystem::path& path, int mode, SF_INFO* info) {
    return sf_wchar_open(path.c_str(), mode, info);
}

} // namespace qbk
