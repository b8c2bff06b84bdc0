#pragma once
// Steam Audio, loaded at run time when its library is on the system's search
// path. We have no header of it: the few types and functions used are
// declared here after its public C interface (version 4.8.1). Field order and
// sizes must match that interface exactly.

#include "audio/binaural/BinauralRenderer.h"

#include <cstdint>

namespace qbk::phonon {

inline constexpr std::uint32_t kVersion = 0x040801; // 4.8.1
inline constexpr const char* kVersionText = "4.8.1";
// The library's file name on this system ("libphonon.so", "phonon.dll"):
// SteamAudioLoad*.cpp.
extern const char* const kLibraryName;

using Context = struct OpaqueContext*;
using Hrtf = struct OpaqueHrtf*;
using Effect = struct OpaqueBinauralEffect*;

// C enums: 32-bit ints.
using Status = std::int32_t; // IPLerror; 0 is success
inline constexpr Status kSuccess = 0;
inline constexpr std::int32_t kSimdSse2 = 0;            // IPLSIMDLevel
inline constexpr std::int32_t kHrtfDefault = 0;         // IPLHRTFType
inline constexpr std::int32_t kNormaliseNone = 0;       // IPLHRTFNormType
inline constexpr std::int32_t kInterpolateBilinear = 1; // IPLHRTFInterpolation

struct ContextSettings { // IPLContextSettings
    std::uint32_t version;
    void* logCallback;
    void* allocateCallback;
    void* freeCallback;
    std::int32_t simdLevel;
    std::int32_t flags;
};

struct AudioSettings { // IPLAudioSettings
    std::int32_t samplingRate;
    std::int32_t frameSize;
};

struct HrtfSettings { // IPLHRTFSettings
    std::int32_t type;
    const char* sofaFileName;
    const std::uint8_t* sofaData;
    std::int32_t sofaDataSize;
    float volume;
    std::int32_t normType;
};

struct EffectSettings { // IPLBinauralEffectSettings
    Hrtf hrtf;
};

struct Vector3 { // IPLVector3
    float x, y, z;
};

struct EffectParams { // IPLBinauralEffectParams
    Vector3 direction;
    std::int32_t interpolation;
    float spatialBlend;
    Hrtf hrtf;
    float* peakDelays;
};

struct AudioBuffer { // IPLAudioBuffer: deinterleaved channels
    std::int32_t numChannels;
    std::int32_t numSamples;
    float** data;
};

// The sizes the library expects on a 64-bit system, padding included.
static_assert(sizeof(void*) != 8 || (sizeof(ContextSettings) == 40 && sizeof(AudioSettings) == 8 &&
                                     sizeof(HrtfSettings) == 40 && sizeof(EffectParams) == 40 &&
                                     sizeof(AudioBuffer) == 16));

// The eight functions, in the order they are resolved.
struct Api {
    Status (*contextCreate)(ContextSettings*, Context*);
    void (*contextRelease)(Context*);
    Status (*hrtfCreate)(Context, AudioSettings*, HrtfSettings*, Hrtf*);
    void (*hrtfRelease)(Hrtf*);
    Status (*effectCreate)(Context, AudioSettings*, EffectSettings*, Effect*);
    void (*effectRelease)(Effect*);
    void (*effectReset)(Effect);
    std::int32_t (*effectApply)(Effect, EffectParams*, AudioBuffer*, AudioBuffer*);
};

inline constexpr const char* kFunctionNames[8] = {
    "iplContextCreate",       "iplContextRelease",       "iplHRTFCreate",
    "iplHRTFRelease",         "iplBinauralEffectCreate", "iplBinauralEffectRelease",
    "iplBinauralEffectReset", "iplBinauralEffectApply",
};

// Opens `library` by name through the system's search and resolves the eight
// functions; logs "audio: Steam Audio not found, plain pan" or "audio: Steam
// Audio incomplete, plain pan" and returns false on failure. The library
// stays loaded for the life of the process.
bool load(const char* library, Api& api);

// This process's Steam Audio: load(kLibraryName) at the first call, the
// outcome kept for every later call. Nothing when it did not load.
const Api* api();

// Context and default HRTF at `sampleRate` (not 0), frames of 64. Nothing,
// with the matching "audio: Steam Audio ..., plain pan" line, on failure.
// Window thread.
std::unique_ptr<BinauralRenderer> makeRenderer(const Api& api, unsigned sampleRate);

} // namespace qbk::phonon
