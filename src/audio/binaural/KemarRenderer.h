#pragma once
// Our own binaural renderer, used when Steam Audio is absent: the KEMAR
// dummy-head responses Debian ships with libmysofa (HrirSource.h says from
// which file on this platform), loaded on a background
// thread so that start-up never waits. Until the data is in, effects return
// false from apply() and nodes render plain.

#include "audio/binaural/BinauralRenderer.h"
#include "audio/binaural/HrirSource.h"

#include <filesystem>
#include <functional>

namespace qbk {

// Window thread. Nothing, with an "audio: ... plain pan" line, when `sofa` is
// not a readable file of the platform's kind (HrirSource.h); a later load failure is logged by the
// loader and the renderer simply never becomes ready. `beforeLoad` runs first on the loader thread
// (tests hold the load back with it).
std::unique_ptr<BinauralRenderer> makeKemarRenderer(const std::filesystem::path& sofa,
                                                    unsigned sampleRate,
                                                    std::function<void()> beforeLoad = {});

} // namespace qbk
