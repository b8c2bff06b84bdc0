#include "audio/binaural/HrirSource.h"

#include "audio/binaural/HrirFile.h"
#include "res/Platform.h"

namespace qbk {

// Beside the executable, found from the system itself: the renderer may be
// made before the start-up paths are.
std::filesystem::path defaultHrtfFile() {
    return platform::executableFolder() / "kemar.hrir";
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
