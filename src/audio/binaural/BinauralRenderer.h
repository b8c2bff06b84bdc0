#pragma once
// Head-related rendering of one mono channel in fixed blocks of 64 frames.
// Two implementations: Steam Audio when its library is present, else our own
// HRTF renderer on the KEMAR set. A node picks the renderer made at engine start.

#include <memory>
#include <string>

namespace qbk {

inline constexpr int kBinauralFrames = 64;

// One binaural effect: the per-channel state of a renderer (its filter history).
// apply() and reset() run on the audio thread: no allocation, no lock, no log.
class BinauralEffect {
public:
    virtual ~BinauralEffect() = default;
    virtual void reset() = 0;
    // Renders 64 input samples coming from direction (x, y, z) (x right, y up,
    // -z ahead, unit length) into 64 left and 64 right samples. Returns false,
    // writing nothing, while the renderer's data is not ready yet; the caller
    // then takes its plain path.
    virtual bool apply(const float* in, float x, float y, float z, float* left, float* right) = 0;
};

class BinauralRenderer {
public:
    virtual ~BinauralRenderer() = default;
    // Window thread. Nothing when the renderer cannot make one.
    virtual std::unique_ptr<BinauralEffect> createEffect() = 0;
    // True once the HRTF data is loaded; effects render plain until then.
    virtual bool ready() const = 0;
    // For the log line: "Steam Audio 4.8.1", "KEMAR HRTF", ...
    virtual std::string name() const = 0;
    // Its effects already average each direction with the mirror image of
    // the mirrored direction: a node needs one effect per channel, not two.
    virtual bool mirrorsItself() const { return false; }
    // Its effects crossfade a change of direction themselves and keep no
    // state but their input: a node needs no spare effect warmed up for moves.
    virtual bool crossfadesMoves() const { return false; }
};

// Made once per engine start, after routing: Steam Audio when it loads and
// starts, else our HRTF renderer (its data loads in the background), else
// nothing (plain pan). Writes the "audio: ..." log lines.
std::unique_ptr<BinauralRenderer> makeBinauralRenderer(unsigned sampleRate);

} // namespace qbk
