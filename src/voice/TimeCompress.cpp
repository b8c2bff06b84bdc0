#include "voice/TimeCompress.h"

#include <algorithm>
#include <cmath>

namespace qbk {
namespace {

// Below this level (about -46 dBFS) anything may be cut: nobody hears it.
constexpr double kQuiet = 0.005;
// A voiced period repeats at least this well; below it a cut would be heard.
constexpr double kRepeats = 0.8;

} // namespace

int compressOnce(float* x, int n, int most) {
    const int maxLag = std::min({kCompressMaxLag, n / 2, most});
    if (maxLag < kCompressMinLag) return 0;
    // The best lag by normalised correlation of [0, lag) with [lag, 2 lag),
    // on every other sample: half the work, and voice has little above 12 kHz.
    int best = 0;
    double bestScore = -1.0;
    double quietest = 1e30;
    for (int lag = kCompressMinLag; lag <= maxLag; ++lag) {
        double dot = 0.0, a = 0.0, b = 0.0;
        for (int i = 0; i < lag; i += 2) {
            const double u = x[i], v = x[i + lag];
            dot += u * v;
            a += u * u;
            b += v * v;
        }
        const double count = (lag + 1) / 2;
        quietest = std::min(quietest, std::max(a, b) / count);
        const double score = a > 0.0 && b > 0.0 ? dot / std::sqrt(a * b) : 0.0;
        // Longer lags win ties: more is cut for the same quality.
        if (score >= bestScore - 0.01) {
            bestScore = std::max(score, bestScore);
            best = lag;
        }
    }
    const bool quiet = std::sqrt(quietest) < kQuiet;
    if (quiet && bestScore < kRepeats)
        best = maxLag;
    else if (bestScore < kRepeats)
        return 0;
    // Cross-fade [0, lag) into [lag, 2 lag), then close up the rest.
    const int lag = best;
    for (int i = 0; i < lag; ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / static_cast<float>(lag);
        x[i] = x[i] * (1.0f - w) + x[i + lag] * w;
    }
    std::copy(x + 2 * lag, x + n, x + lag);
    return lag;
}

} // namespace qbk
