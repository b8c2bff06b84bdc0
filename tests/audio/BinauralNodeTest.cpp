#include "EngineFixture.h"

#include "audio/BinauralNode.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>

namespace qbk::test {
namespace {

// Runs `in` (interleaved, `channels`) through a processor in calls of `call`
// frames at a fixed pan; returns the stereo output.
std::vector<float> run(BinauralProcessor& p, const std::vector<float>& in, int channels, int call,
                       float pan) {
    int frames = static_cast<int>(in.size()) / channels;
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; i += call) {
        int n = std::min(call, frames - i);
        p.process(in.data() + static_cast<std::ptrdiff_t>(i) * channels, n, out.data() + 2 * i,
                  pan);
    }
    return out;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(gen);
    return v;
}

class Node : public ::testing::Test {
protected:
    std::shared_ptr<TestRendererState> state = std::make_shared<TestRendererState>();
    TestRenderer renderer{state};
    std::atomic<bool> on{true};
};

TEST_F(Node, DelaysByExactlySixtyFourFramesWhateverThePeriod) {
    std::vector<float> impulse(1200, 0.0f);
    impulse[0] = 1.0f;
    for (int call : {1, 7, 63, 64, 65, 240, 512}) {
        BinauralProcessor p(1, &renderer, on);
        ASSERT_TRUE(p.effectsOk());
        auto out = run(p, impulse, 1, call, 0.0f);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(out[2 * i], 0.0f) << call << " at " << i;
        // Straight ahead: both ears 0.5 * (0.7 + 0.6) of the 16-tap average.
        for (int i = 64; i < 80; ++i)
            ASSERT_FLOAT_EQ(out[2 * i], 0.65f / 16) << call << " at " << i;
        ASSERT_EQ(out[2 * 80], 0.0f) << call;
    }
}

TEST_F(Node, MirroredPansRenderMirrorImages) {
    auto in = noise(3000, 7);
    for (float pan : {0.2f, 0.5f, 0.77f, 1.0f}) {
        BinauralProcessor right(1, &renderer, on), left(1, &renderer, on);
        auto r = run(right, in, 1, 240, pan);
        auto l = run(left, in, 1, 240, -pan);
        for (std::size_t i = 0; i < 3000; ++i) {
            ASSERT_FLOAT_EQ(r[2 * i], l[2 * i + 1]) << pan << " at " << i;
            ASSERT_FLOAT_EQ(r[2 * i + 1], l[2 * i]) << pan << " at " << i;
        }
        // And the placement is audible: louder on the side of the pan.
        EXPECT_GT(std::fabs(r[2 * 500 + 1]) + 1e-9f, std::fabs(r[2 * 500])) << pan;
    }
}

TEST_F(Node, StereoComesFromTwoVirtualSpeakersAtThirtyDegrees) {
    std::vector<float> in(2 * 300, 0.0f);
    in[0] = 1.0f; // left channel only
    BinauralProcessor p(2, &renderer, on);
    auto out = run(p, in, 2, 240, 1.0f); // a stereo node ignores its pan
    // Channel 0 at -1/3: A at x = -0.5, B at +0.5, mirror-averaged.
    float expectL = 0.5f * (testLeftGain(-0.5f) + testRightGain(0.5f)) / 16;
    float expectR = 0.5f * (testRightGain(-0.5f) + testLeftGain(0.5f)) / 16;
    EXPECT_EQ(out[2 * 63], 0.0f);
    EXPECT_NEAR(out[2 * 64], expectL, 1e-6);
    EXPECT_NEAR(out[2 * 64 + 1], expectR, 1e-6);
}

TEST_F(Node, SwitchingOffPassesStereoThroughAndOnRestartsTheDelay) {
    auto in = noise(2 * 1000, 3);
    BinauralProcessor p(2, &renderer, on);
    std::vector<float> out(in.size());
    p.process(in.data(), 500, out.data(), 0.0f);
    on = false;
    p.process(in.data() + 1000, 500, out.data() + 1000, 0.0f);
    for (std::size_t i = 1000; i < 2000; ++i)
        ASSERT_EQ(out[i], in[i]) << i;
    on = true;
    auto again = run(p, in, 2, 240, 0.0f);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(again[2 * i], 0.0f) << i;
    EXPECT_NE(again[2 * 70], 0.0f);
}

TEST_F(Node, PlainLawUntilTheRendererIsReadyOrWhenItRefuses) {
    std::vector<float> ones(600, 1.0f);
    state->ready = false;
    BinauralProcessor p(1, &renderer, on);
    auto out = run(p, ones, 1, 240, 0.5f);
    EXPECT_FLOAT_EQ(out[0], 0.5f); // no delay on the plain path
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_EQ(state->applies, 0);

    state->ready = true;
    state->refuse = true;
    out = run(p, ones, 1, 240, 0.5f);
    EXPECT_EQ(out[2 * 63], 0.0f); // binaural path: the delay stays
    EXPECT_FLOAT_EQ(out[2 * 64], 0.5f);
    EXPECT_FLOAT_EQ(out[2 * 64 + 1], 1.0f);

    BinauralProcessor none(1, nullptr, on);
    EXPECT_FALSE(none.effectsOk());
    out = run(none, ones, 1, 100, -1.0f);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
}

// Pan sweeping from hard left to hard right in 0.1 s, one step per 240-frame
// period, on a steady input: each ear's level must glide, never jump.
TEST_F(Node, ASweepingPanHasNoDiscontinuity) {
    std::vector<float> dc(4800 + 480, 0.5f);
    BinauralProcessor p(1, &renderer, on);
    std::vector<float> out(dc.size() * 2);
    for (int call = 0; call * 240 < static_cast<int>(dc.size()); ++call) {
        float pan = std::min(1.0f, -1.0f + 2.0f * static_cast<float>(call) / 20.0f);
        p.process(dc.data() + call * 240, 240, out.data() + 2 * call * 240, pan);
    }
    float worst = 0.0f;
    // From when the first block is out and the filter is full.
    for (std::size_t i = 64 + 16; i < dc.size(); ++i) {
        float dl = out[2 * i] - out[2 * (i - 1)];
        float dr = out[2 * i + 1] - out[2 * (i - 1) + 1];
        worst = std::max({worst, std::fabs(dl), std::fabs(dr)});
        // Left fades, right grows: never back, so no dip from a cold filter.
        ASSERT_LE(dl, 1e-6f) << i;
        ASSERT_GE(dr, -1e-6f) << i;
    }
    // A jump from one period's direction to the next would be about 0.035.
    EXPECT_LT(worst, 0.002f);
    EXPECT_NEAR(out[2 * 5000], 0.5f * 0.5f * (testLeftGain(1) + testRightGain(-1)), 1e-5);
}

TEST_F(Node, ASilentNodeStopsRenderingAndComesBackWithTheDelay) {
    BinauralProcessor p(1, &renderer, on);
    std::vector<float> silent(240, 0.0f), out(480);
    for (int i = 0; i < 20; ++i)
        p.process(silent.data(), 240, out.data(), 0.0f, false);
    long before = state->applies;
    for (int i = 0; i < 20; ++i)
        p.process(silent.data(), 240, out.data(), 0.0f, false);
    EXPECT_EQ(state->applies, before);
    std::vector<float> impulse(240, 0.0f);
    impulse[0] = 1.0f;
    p.process(impulse.data(), 240, out.data(), 0.0f, true);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << i;
    EXPECT_FLOAT_EQ(out[2 * 64], 0.65f / 16);
}

using EngineBinaural = EngineFixture;

TEST_F(EngineBinaural, SharedNodesRenderStereoKindsAndPassThemWhenOff) {
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start({"", "", "", "", ""}));
    // Five shared stereo nodes of one pair per channel.
    EXPECT_EQ(rendererState->effects, 5 * 2 * 2);
    std::vector<float> stereo = noise(2 * 2000, 11);
    auto path = dir / "stereo.wav";
    ASSERT_TRUE(writeSound(path, stereo, 2, 48000));

    auto s = e.makeSound(path, SoundKind::Effect, false);
    s->start();
    auto out = mix("", 240);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[2 * i], 0.0f) << i;
    EXPECT_NE(out[2 * 100], stereo[2 * 36]);

    e.setBinaural(false);
    s->stop();
    s->start();
    out = mix("", 240);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], stereo[i]) << i;

    // Plain and voice chat sounds never go through a shared node.
    e.setBinaural(true);
    s.reset();
    mix("", 4096); // let the effects node fall silent
    auto plain = e.makeSound(path, SoundKind::Plain, false);
    plain->start();
    out = mix("", 240);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], stereo[i]) << i;
}

// Once every sound has rung out, a period is exact zeros; a sound after
// that renders as on a fresh engine, whatever periods came before.
TEST_F(EngineBinaural, ASilentBusMixesExactZerosAndWakesAsNew) {
    auto path = monoFile("noise.wav", noise(3000, 5));
    auto render = [&](AudioEngine& e) {
        auto s = e.makePositional(path, SoundKind::Effect);
        s->setPan(-0.4f);
        s->start();
        std::vector<float> out;
        for (int n : {240, 100, 37, 240, 512})
            for (float v : mix("", n))
                out.push_back(v);
        return out;
    };
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start({"", "", "", "", ""}));
    auto fresh = render(e);
    for (int i = 0; i < 20; ++i)
        mix("", 173); // the sound ends and every node falls silent
    auto silent = mix("", 240);
    for (std::size_t i = 0; i < silent.size(); ++i)
        ASSERT_EQ(silent[i], 0.0f) << i;
    auto again = render(e);
    ASSERT_EQ(again.size(), fresh.size());
    for (std::size_t i = 0; i < fresh.size(); ++i)
        ASSERT_EQ(again[i], fresh[i]) << i;
}

TEST_F(EngineBinaural, PositionalOneShotsAreRenderedAtTheirPan) {
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start({"", "", "", "", ""}));
    auto path = monoFile("dc.wav", constant(2000, 1, 1.0f));
    e.play(path, SoundKind::Notification, 1.0f);
    auto out = mix("", 240);
    EXPECT_EQ(out[2 * 63], 0.0f);
    // Hard right after the 16-tap average has filled.
    EXPECT_NEAR(out[2 * 200], 0.5f * (testLeftGain(1) + testRightGain(-1)), 1e-5);
    EXPECT_NEAR(out[2 * 200 + 1], 0.5f * (testRightGain(1) + testLeftGain(-1)), 1e-5);
}

// The product's renderer (whichever makeBinauralRenderer picks) behind the
// node: a sweep must be as smooth as rendering at rest, with no click where
// the direction changes.
TEST(ProductRenderer, ASweepIsAsSmoothAsRestingPositions) {
    auto renderer = makeBinauralRenderer(48000);
    ASSERT_TRUE(renderer) << "no binaural renderer could be made";
    // No time limit of our own (ctest has one): building the table takes a
    // minute and more under ThreadSanitizer on a busy machine.
    while (!renderer->ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> on{true};
    // A low tone: its own steepest step is small, a click is not.
    auto tone = sine(48000, 150, 48000, 0.5f);
    auto steepest = [](const std::vector<float>& out, std::size_t from) {
        float worst = 0.0f;
        for (std::size_t i = from + 1; i < out.size() / 2; ++i)
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst, std::fabs(out[2 * i + c] - out[2 * (i - 1) + c]));
        return worst;
    };
    float resting = 0.0f;
    for (float pan : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) {
        BinauralProcessor p(1, renderer.get(), on);
        resting = std::max(resting, steepest(run(p, tone, 1, 240, pan), 2400));
    }
    // Hard left to hard right in a quarter of a second, a step every period.
    BinauralProcessor p(1, renderer.get(), on);
    std::vector<float> out(tone.size() * 2);
    for (std::size_t i = 0; i < tone.size(); i += 240) {
        float pan = std::clamp(-1.0f + 2.0f * static_cast<float>(i) / 12000.0f - 0.4f, -1.0f, 1.0f);
        p.process(tone.data() + i, 240, out.data() + 2 * i, pan);
    }
    EXPECT_LT(steepest(out, 2400), 1.25f * resting) << renderer->name();
}

// The product's renderer behind a mono node, against what it rendered before
// its filters were merged and its moves crossfaded once: noise at rest at
// five pans, and a source moving every period. At rest the two must agree
// to rounding; a move may only differ by the shape of its crossfade (about
// -34 dB of the signal).
TEST(ProductRenderer, RendersAsItDidBeforeItWasMadeFaster) {
    auto renderer = makeBinauralRenderer(48000);
    ASSERT_TRUE(renderer) << "no binaural renderer could be made";
    if (renderer->name() != "KEMAR HRTF") GTEST_SKIP() << "the reference is of the KEMAR renderer";
    while (!renderer->ready())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream file(QBK_AUDIO_TEST_DATA "/kemar-node.f32", std::ios::binary);
    constexpr int kFrames = 1024, kPeriod = 240;
    const float pans[] = {-1.0f, -0.55f, 0.0f, 0.3f, 0.85f};
    std::vector<float> expected(static_cast<std::size_t>(std::size(pans) + 1) * kFrames * 2);
    ASSERT_TRUE(file.read(reinterpret_cast<char*>(expected.data()),
                          static_cast<std::streamsize>(expected.size() * sizeof(float))));
    std::atomic<bool> on{true};
    for (std::size_t c = 0; c <= std::size(pans); ++c) {
        bool moving = c == std::size(pans);
        SCOPED_TRACE(moving ? "moving" : "pan " + std::to_string(pans[c]));
        BinauralProcessor p(1, renderer.get(), on);
        std::uint32_t seed = 12345;
        std::vector<float> in(kPeriod), out(kPeriod * 2), got;
        for (int k = 0; static_cast<int>(got.size()) < kFrames * 2; ++k) {
            for (float& v : in) {
                seed = seed * 1664525u + 1013904223u;
                v = 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
            p.process(in.data(), kPeriod, out.data(), moving ? -1.0f + 0.05f * k : pans[c]);
            got.insert(got.end(), out.begin(),
                       out.begin() +
                           std::min<std::ptrdiff_t>(out.size(), kFrames * 2 - got.size()));
        }
        const float* want = expected.data() + c * kFrames * 2;
        double error = 0, signal = 0, peak = 0;
        for (int i = 0; i < kFrames * 2; ++i) {
            double d = got[i] - want[i];
            error += d * d;
            signal += static_cast<double>(want[i]) * want[i];
            peak = std::max(peak, std::abs(d));
        }
        ASSERT_GT(signal, 0.0);
        if (moving)
            EXPECT_LT(10 * std::log10(error / signal), -30.0) << "dB of difference";
        else
            EXPECT_LT(peak, 1e-5);
    }
}

} // namespace
} // namespace qbk::test
