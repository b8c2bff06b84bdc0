#pragma once
// Our own file of measured head-related responses: the set a SOFA file holds,
// written once by the build's data tool (tools/hrir-data) from the KEMAR SOFA
// file, so that a platform without a SOFA reader renders exactly the same.
//
// Layout, all little-endian, no padding:
//   offset  size        field
//   0       8           magic "QBKHRIR\0"
//   8       4           format version, 1
//   12      4           directions M (1 .. 100000)
//   16      4           samples per response N (1 .. 65536)
//   20      4           reserved, 0
//   24      8           sample rate in Hz, IEEE double (1000 .. 768000)
//   32      16 M        per direction: azimuth, elevation in degrees (doubles)
//   ...     8 M N       responses [direction][ear][sample], IEEE floats
//   ...     16 M        extra onset delays [direction][ear] in samples (doubles)
//   end-4   4           CRC-32 (IEEE 802.3) of every byte before it
// A reader refuses any other size, version or checksum, and non-finite values.

#include "audio/binaural/HrtfTable.h"

#include <filesystem>
#include <string>

namespace qbk {

inline constexpr char kHrirFileMagic[8] = {'Q', 'B', 'K', 'H', 'R', 'I', 'R', '\0'};
inline constexpr unsigned kHrirFileVersion = 1;

// Any thread. False with `error` set ("truncated", "checksum mismatch", ...)
// when the file is unreadable or not exactly a valid file of this format;
// `set` is then left as it was.
bool readHrirFile(const std::filesystem::path& file, HrirSet& set, std::string& error);

// Writes `set` whole into `file` (replacing it). False with `error` set when
// the set is inconsistent or the write fails.
bool writeHrirFile(const std::filesystem::path& file, const HrirSet& set, std::string& error);

// True when `file` starts with the magic (a cheap check before loading).
bool looksLikeHrirFile(const std::filesystem::path& file);

} // namespace qbk
