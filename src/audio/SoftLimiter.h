#pragma once
// Keeps a stereo bus under full scale without touching what is already
// below 0.8: the peak envelope (instant attack, 100 ms release) above the
// knee is bent onto a curve that approaches 0.98 and never passes it, and
// both channels take the same gain. No look-ahead, so no latency. Audio
// thread only; allocation-free.

#include <algorithm>
#include <cmath>

namespace qbk {

class SoftLimiter {
public:
    static constexpr float kKnee = 0.8f;
    // Short of 1.0, so that rounding in the card's conversion cannot clip.
    static constexpr float kCeiling = 0.98f;

    explicit SoftLimiter(unsigned rate)
        : release(std::exp(-1.0f / (0.1f * static_cast<float>(std::max(rate, 1u))))) {}

    // Limits `frames` interleaved stereo frames in place.
    void process(float* lr, int frames) {
        for (int i = 0; i < frames; ++i) {
            float& l = lr[2 * i];
            float& r = lr[2 * i + 1];
            const float peak = std::max(std::fabs(l), std::fabs(r));
            envelope = std::max(peak, envelope * release);
            if (envelope <= kKnee) continue;
            const float over = (envelope - kKnee) / (kCeiling - kKnee);
            const float gain = (kKnee + (kCeiling - kKnee) * std::tanh(over)) / envelope;
            l *= gain;
            r *= gain;
        }
    }

private:
    float release;
    float envelope = 0.0f;
};

} // namespace qbk
