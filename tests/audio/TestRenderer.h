#pragma once
// A deterministic stand-in for the head-related renderers: each ear gets the
// input through a two-tap filter y[n] = g * (in[n] + in[n-1]) / 2 whose gain
// g depends on the direction, left and right deliberately not mirror images
// of each other. The filter's memory makes a missing warm-up or crossfade
// show as a step in the output.

#include "audio/binaural/BinauralRenderer.h"

#include <atomic>
#include <memory>
#include <string>

namespace qbk::test {

struct TestRendererState {
    std::atomic<bool> ready{true};
    std::atomic<bool> refuse{false}; // apply() returns false
    std::atomic<int> effects{0};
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
    void reset() override { last = 0.0f; }
    bool apply(const float* in, float x, float, float, float* left, float* right) override {
        if (state->refuse.load()) return false;
        float gl = testLeftGain(x), gr = testRightGain(x);
        for (int i = 0; i < kBinauralFrames; ++i) {
            float s = 0.5f * (in[i] + last);
            last = in[i];
            left[i] = gl * s;
            right[i] = gr * s;
        }
        return true;
    }

private:
    std::shared_ptr<TestRendererState> state;
    float last = 0.0f;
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
