#pragma once
// The system's side of FileIo.cpp: one file per platform (FileIoPosix.cpp,
// FileIoWin.cpp), chosen in CMake.

#include "res/FileIo.h"

namespace qbk::detail {

// writeFileAtomic once the target is known not to be kept from writes.
bool replaceFileContents(const std::filesystem::path& file, std::string_view text,
                         const WriteOptions& options);
void setWriteError(const WriteOptions& options, std::string text);

} // namespace qbk::detail
