#pragma once
// Opens a sound file with libsndfile by its path: the path's own form on each
// platform (bytes on POSIX, UTF-16 on Windows), one file each.

#include <sndfile.h>

#include <filesystem>

namespace qbk {

// As sf_open; nullptr when the file cannot be opened.
SNDFILE* openSoundFile(const std::filesystem::path& path, int mode, SF_INFO* info);

} // namespace qbk
