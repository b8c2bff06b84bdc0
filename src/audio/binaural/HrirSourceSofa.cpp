#include "audio/binaural/HrirSource.h"

#include "audio/binaural/HrirFile.h"

#include <cstring>
#include <fstream>

namespace qbk {

std::filesystem::path defaultHrtfFile() {
    return "/usr/share/libmysofa/default.sofa";
}

const char* hrtfFileKind() {
    return "a SOFA file";
}

// SOFA files are netCDF-4, that is HDF5: the signature catches a wrong file
// at once instead of on the loader thread. Our own data file is read too, so
// that what another platform renders from it can be heard and compared here.
bool looksLikeHrtfFile(const std::filesystem::path& file) {
    static constexpr char signature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    std::ifstream in(file, std::ios::binary);
    char head[8] = {};
    return (in.read(head, sizeof head) && std::memcmp(head, signature, sizeof head) == 0) ||
           looksLikeHrirFile(file);
}

bool readHrtfFile(const std::filesystem::path& file, HrirSet& set, std::string& error) {
    return looksLikeHrirFile(file) ? readHrirFile(file, set, error) : readSofa(file, set, error);
}

} // namespace qbk
