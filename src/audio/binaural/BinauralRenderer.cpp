/*
 * Tries two binaural renderers in order of preference and returns the first that can be made, or
 * null; the one-argument overload feeds the process's defaults into the other.
 */
#include "audio/binaural/BinauralRenderer.h"

#include "audio/binaural/BinauralChoice.h"
#include "audio/binaural/KemarRenderer.h"
#include "res/Paths.h"

#include <string>

namespace qbk {

std::unique_ptr<BinauralRenderer> makeBinauralRenderer(unsigned sampleRate,
                                                       const phonon::Api* steamAudio,
                                                       const std::filesystem::path& sofa) {
    std::unique_ptr<BinauralRenderer> renderer;
    if (steamAudio) renderer = phonon::makeRenderer(*steamAudio, sampleRate);
    // Also reached when Steam Audio is there but makes no renderer, so null after this line means
    // neither worked.
    if (!renderer) renderer = makeKemarRenderer(sofa, sampleRate);
    if (renderer)
        log("audio: binaural, " + renderer->name() + ", " + std::to_string(sampleRate) +
            " Hz, frames of " + std::to_string(kBinauralFrames));
    return renderer;
}

std::unique_ptr<BinauralRenderer> makeBinauralRenderer(unsigned sampleRate) {
    return makeBinauralRenderer(sampleRate, phonon::api(), defaultHrtfFile());
}

} // namespace qbk
