#pragma once
// Head-related impulse responses laid out for cheap direct convolution: a
// regular grid of directions, each with a short filter per ear and a
// whole-sample delay per ear. Each direction's filters already average it
// with the mirror image of its mirrored direction, so left and right
// placements are exact mirror images at the cost of one filter per ear.
// Built once from a SOFA file, then read-only and shared by every effect
// (any thread may read it).

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qbk {

// Filter length in taps at `sampleRate`: about 2.7 ms, a multiple of 8.
int hrtfTaps(unsigned sampleRate);
// Largest delay a table holds at `sampleRate`, in samples (1.5 ms).
int hrtfMaxDelay(unsigned sampleRate);
// Longest stored filter at `sampleRate`.
inline int hrtfMaxLength(unsigned sampleRate) {
    return hrtfTaps(sampleRate) + (hrtfMaxDelay(sampleRate) + 7) / 8 * 8;
}

struct HrtfTable {
    unsigned sampleRate = 0;
    int taps = 0;         // length of a measured response at sampleRate
    int length = 0;       // length of a stored filter: taps plus the largest gap
                          // between mirrored delays, a multiple of 8
    int rows = 0;         // elevations, from kElevationMin upwards in kElevationStep
    int columns = 0;      // azimuths, from straight ahead towards the left in kAzimuthStep
    int measurements = 0; // directions in the source data
    // [cell][ear][length], ear 0 left; each filter stored time-reversed.
    std::vector<float> filters;
    // [cell][ear], samples, 0..hrtfMaxDelay(sampleRate).
    std::vector<int> delays;

    static constexpr float kElevationMin = -40.0f; // degrees
    static constexpr float kElevationStep = 5.0f;
    static constexpr float kAzimuthStep = 2.0f;

    // The cell nearest to direction (x right, y up, -z ahead), any length;
    // a zero vector counts as straight ahead. Mirrored directions (x, -x)
    // give mirrored cells.
    int cell(float x, float y, float z) const;
    const float* filter(int cell, int ear) const {
        return filters.data() + (static_cast<std::size_t>(cell) * 2 + ear) * length;
    }
    int delay(int cell, int ear) const { return delays[static_cast<std::size_t>(cell) * 2 + ear]; }
};

// Measured responses, as read from a file: `count` directions, two ears.
struct HrirSet {
    double sampleRate = 0;
    int length = 0;
    // Per direction: azimuth (degrees, counter-clockwise from ahead, so 90 is
    // left) and elevation (degrees, up positive).
    std::vector<double> azimuth, elevation;
    // [direction][ear][length]
    std::vector<float> responses;
    // [direction][ear], extra delay in samples at sampleRate (often zero).
    std::vector<double> delays;
    int count() const { return static_cast<int>(azimuth.size()); }
};

// Builds the grid at `sampleRate`: resampling, diffuse-field equalisation,
// minimum-phase responses with a separate onset delay, interpolation between
// measured directions. Takes
// tenths of a second: never on the window or audio thread. Returns nothing
// (and sets `error`) when the set is unusable or `cancel` becomes true.
std::shared_ptr<const HrtfTable> buildHrtfTable(const HrirSet& set, unsigned sampleRate,
                                                std::string& error,
                                                const std::atomic<bool>* cancel = nullptr);

// Reads a SOFA file of free-field responses (two receivers) with libmysofa.
// Same thread rule as above. Returns false and sets `error` on failure.
bool readSofa(const std::filesystem::path& file, HrirSet& set, std::string& error);

} // namespace qbk
