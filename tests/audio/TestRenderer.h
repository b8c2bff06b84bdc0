#pragma once
// A deterministic stand-in for the head-related renderers: each ear gets the
// input through a 16-tap moving average times a gain that depends on the
// direction, left and right deliberately not mirror images of each other.
// The filter's memory makes a missing warm-up or crossfade show in the output.

#include "audio/binaural/BinauralRenderer.h"

#include <atomic>
#include <memory>
#include <string>

namespace qbk::test {

struct TestRendererState {
    std::atomic<bool> ready{true};
    std::atomic<bool> refuse{false}; // apply() returns false
    std::atomic<int> effects{0};
    std::atomic<long> applies{0};
};

// Left and right gain for direction x (-1 left .. 1 right).
inline float testLeftGain(float x) {
    return 0.7f - 0.5f * x;
}
inline float testRightGain(float x) {
    return 0.6f + 0.35f * x;
}

class TestEffect : public BinauralEffect {
public:
    explicit TestEffect(std::shared_ptr<TestRendererState> s) : state(std::move(s)) {}
    static constexpr int kTaps = 16;
    void reset() override {
        for (float& h : history)
            h = 0.0f;
        sum = 0.0f;
        at = 0;
    }
    bool apply(const float* in, float x, float, float, float* left, float* right) override {
        if (state->refuse.load()) return false;
        ++state->applies;
        float gl = testLeftGain(x), gr = testRightGain(x);
        for (int i = 0; i < kBinauralFrames; ++i) {
            sum += in[i] - history[at];
            history[at] = in[i];
            at = (at + 1) % kTaps;
            float s = sum / kTaps;
            left[i] = gl * s;
            right[i] = gr * s;
        }
        return true;
    }

private:
    std::shared_ptr<TestRendererState> state;
    float history[kTaps] = {};
    float sum = 0.0f;
    int at = 0;
};

class TestRenderer : public BinauralRenderer {
public:
    explicit TestRenderer(std::shared_ptr<TestRendererState> s) : state(std::move(s)) {}
    std::unique_ptr<BinauralEffect> createEffect() override {
        ++state->effects;
        return std::make_unique<TestEffect>(state);
    }
    bool ready() const override { return state->ready.load(); }
    std::string name() const override { return "test renderer"; }

private:
    std::shared_ptr<TestRendererState> state;
};

} // namespace qbk::test
