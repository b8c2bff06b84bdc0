#pragma once
// A stand-in for Steam Audio's library, built as a loadable module for the
// tests: it exports the eight functions, records what it was given and can
// be told to fail. Its outputs are a simple pan (left (1 - x) / 2, right
// (1 + x) / 2), enough to see the buffers wired right.

#include "audio/binaural/SteamAudio.h"

#include <string>
#include <vector>

namespace qbk::test {

struct FakePhononRecord {
    bool failContext = false;
    bool failHrtf = false;
    bool failEffect = false;

    phonon::ContextSettings contextSettings{};
    phonon::AudioSettings hrtfAudio{};
    phonon::HrtfSettings hrtfSettings{};
    phonon::AudioSettings effectAudio{};
    phonon::EffectSettings effectSettings{};
    phonon::EffectParams params{};
    int inChannels = 0, inSamples = 0, outChannels = 0, outSamples = 0;
    const float* inData = nullptr;
    float* outLeft = nullptr;
    float* outRight = nullptr;

    phonon::Context context = nullptr; // handed out
    phonon::Hrtf hrtf = nullptr;
    int effectsLive = 0;
    int resets = 0;
    // "context", "hrtf", "effect" in the order they were released.
    std::vector<std::string> released;
};

// Exported by the module under this name.
using FakePhononRecordFunction = FakePhononRecord* (*)();
inline constexpr const char* kFakePhononRecord = "qbkFakePhononRecord";

} // namespace qbk::test
