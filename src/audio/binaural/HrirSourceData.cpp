#include "audio/binaural/HrirSource.h"

#include "audio/binaural/HrirFile.h"
#include "res/Paths.h"

namespace qbk {

std::filesystem::path defaultHrtfFile() {
    return programFolder() / "kemar.hrir";
}

const char* hrtfFileKind() {
    return "an HRTF data file";
}

bool looksLikeHrtfFile(const std::filesystem::path& file) {
    return looksLikeHrirFile(file);
}

bool readHrtfFile(const std::filesystem::path& file, HrirSet& set, std::string& error) {
    return readHrirFile(file, set, error);
}

} // namespace qbk
