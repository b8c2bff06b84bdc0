// qbk-hrir-data SOFA-FILE DATA-FILE: writes the measured responses of a SOFA
// file into our own data file (src/audio/binaural/HrirFile.h), for the
// platforms whose program has no SOFA reader. Runs at build time.

#include "audio/binaural/HrirFile.h"
#include "audio/binaural/HrtfTable.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOFA-FILE DATA-FILE\n", argv[0]);
        return 2;
    }
    qbk::HrirSet set;
    std::string error;
    if (!qbk::readSofa(argv[1], set, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], error.c_str());
        return 1;
    }
    if (!qbk::writeHrirFile(argv[2], set, error)) {
        std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], error.c_str());
        return 1;
    }
    return 0;
}
