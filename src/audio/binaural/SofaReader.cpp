/*
 * Reads a SOFA file through libmysofa, turns its source positions into angles and copies responses
 * and delays into an HrirSet. The file must pass the library's check and then a check of its array
 * sizes before anything is written, so a rejected file leaves the caller's set untouched.
 */
#include "audio/binaural/HrtfTable.h"

#include <mysofa.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qbk {
namespace {
constexpr double kDegree = std::numbers::pi / 180.0;
} // namespace

bool readSofa(const std::filesystem::path& file, HrirSet& set, std::string& error) {
    int err = 0;
    MYSOFA_HRTF* hrtf = mysofa_load(file.c_str(), &err);
    if (!hrtf || err != MYSOFA_OK) {
        error = "unreadable (libmysofa error " + std::to_string(err) + ")";
        if (hrtf) mysofa_free(hrtf);
        return false;
    }
    struct Free {
        MYSOFA_HRTF* h;
        ~Free() { mysofa_free(h); }
    } freeLater{hrtf};
    err = mysofa_check(hrtf);
    if (err != MYSOFA_OK) {
        error = "not a free-field response set (libmysofa error " + std::to_string(err) + ")";
        return false;
    }
    if (hrtf->R != 2 || hrtf->M == 0 || hrtf->N == 0 || hrtf->DataSamplingRate.elements < 1 ||
        hrtf->DataIR.elements != hrtf->M * hrtf->R * hrtf->N ||
        hrtf->SourcePosition.elements != hrtf->M * 3) {
        error = "unexpected dimensions";
        return false;
    }
    // The angles below need x ahead, y left and z up, so spherical positions are converted first.
    mysofa_tocartesian(hrtf);
    set.sampleRate = hrtf->DataSamplingRate.values[0];
    set.length = static_cast<int>(hrtf->N);
    set.azimuth.resize(hrtf->M);
    set.elevation.resize(hrtf->M);
    for (unsigned m = 0; m < hrtf->M; ++m) {
        const float* p = hrtf->SourcePosition.values + 3 * m;
        // Position (0, 1, 0) gives azimuth 90, which is left; the distance cancels out.
        set.azimuth[m] = std::atan2(p[1], p[0]) / kDegree;
        set.elevation[m] = std::atan2(p[2], std::hypot(p[0], p[1])) / kDegree;
    }
    set.responses.assign(hrtf->DataIR.values, hrtf->DataIR.values + hrtf->DataIR.elements);
    // Data.Delay is per receiver, either once for all directions or per direction.
    set.delays.assign(static_cast<std::size_t>(hrtf->M) * 2, 0.0);
    const MYSOFA_ARRAY& delay = hrtf->DataDelay;
    // A single pair 3, 5 is repeated as 3, 5, 3, 5; with any other size the delays stay zero.
    if (delay.values && (delay.elements == 2 || delay.elements == hrtf->M * 2))
        for (unsigned i = 0; i < hrtf->M * 2; ++i)
            set.delays[i] = delay.values[delay.elements == 2 ? i % 2 : i];
    return true;
}

} // namespace qbk
