#pragma once
// Small sound files written with libsndfile into a test's temporary folder.

#include "audio/SoundFileOpen.h"
#include "res/TestSystem.h"

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace qbk::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() : path(makeTempFolder()) {}
    ~TempDir() { removeTree(path); }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Interleaved float samples into a WAV (float) or FLAC (16-bit) file.
inline bool writeSound(const std::filesystem::path& path, const std::vector<float>& samples,
                       int channels, int rate) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = path.extension() == ".flac" ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16)
                                              : (SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SNDFILE* f = openSoundFile(path, SFM_WRITE, &info);
    if (!f) return false;
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(f);
    return true;
}

// `frames` frames of a constant value on every channel.
inline std::vector<float> constant(std::size_t frames, int channels, float value) {
    return std::vector<float>(frames * static_cast<std::size_t>(channels), value);
}

// Mono frames counting up: frame i has value (i + 1) / 65536, so every
// frame is recognisable and exact in float.
inline std::vector<float> ramp(std::size_t frames) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(i + 1) / 65536.0f;
    return v;
}

inline std::vector<float> sine(std::size_t frames, double hz, int rate, float level) {
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i)
        v[i] = level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

} // namespace qbk::test
