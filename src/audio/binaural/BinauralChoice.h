#pragma once
// The choice between the renderers, with its inputs open for tests:
// makeBinauralRenderer(rate) is this with this process's Steam Audio and
// Debian's KEMAR file.

#include "audio/binaural/BinauralRenderer.h"
#include "audio/binaural/SteamAudio.h"

#include <filesystem>

namespace qbk {

// `steamAudio` nothing when the library did not load. Logs the renderer
// chosen ("audio: binaural, <name>, <rate> Hz, frames of 64") or why there
// is none.
std::unique_ptr<BinauralRenderer> makeBinauralRenderer(unsigned sampleRate,
                                                       const phonon::Api* steamAudio,
                                                       const std::filesystem::path& sofa);

} // namespace qbk
