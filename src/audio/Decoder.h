#pragma once
// Whole-file decoding (libsndfile) and conversion to the engine rate
// (libsoxr, high quality). Window thread; never on the audio thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace qbk {

// Interleaved float frames, 1 or 2 channels. Immutable once made, so the
// audio thread reads it without synchronisation.
struct DecodedAudio {
    std::vector<float> samples;
    int channels = 1;
    unsigned rate = 0;
    std::uint64_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    std::size_t bytes() const { return samples.size() * sizeof(float); }
};

// The whole file at `rate`, mono or stereo (more channels: the first two).
// Nothing when the file is missing, unreadable or empty.
std::shared_ptr<const DecodedAudio> decodeFile(const std::filesystem::path& path, unsigned rate);

// Converts interleaved frames from `fromRate` to `toRate` in one go.
std::vector<float> convertRate(const std::vector<float>& in, int channels, unsigned fromRate,
                               unsigned toRate);

} // namespace qbk
