#pragma once
// Where the KEMAR responses come from on this platform, one file each:
// HrirSourceSofa.cpp reads the SOFA file Debian ships with libmysofa,
// HrirSourceData.cpp reads our own data file (HrirFile.h) installed beside
// the program, written from that same SOFA file when the program was built.

#include "audio/binaural/HrtfTable.h"

#include <filesystem>
#include <string>

namespace qbk {

// The file the program's renderer loads.
std::filesystem::path defaultHrtfFile();
// What the platform's file is called in log lines ("a SOFA file").
const char* hrtfFileKind();
// A cheap check of the file's first bytes, before the background load.
bool looksLikeHrtfFile(const std::filesystem::path& file);
// Any thread; takes up to tenths of a second. False with `error` set.
bool readHrtfFile(const std::filesystem::path& file, HrirSet& set, std::string& error);

} // namespace qbk
