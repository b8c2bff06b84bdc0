// Our HRTF renderer on the real KEMAR file: background loading, the cues a
// listener relies on (level and arrival time), mirror symmetry, smooth moves,
// and the audio-thread rules of apply().

#include "audio/binaural/KemarRenderer.h"
#include "TestLog.h"
#ifdef QBK_COUNT_ALLOCATIONS
#include "audio/AllocationCounter.h"
#endif
#include "audio/binaural/BinauralChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <numbers>
#include <thread>
#include <vector>

namespace qbk {
namespace {

constexpr int N = kBinauralFrames;

using test::processLog;
// Open before any test runs: the loader threads log on their own schedule.
[[maybe_unused]] const auto& logOpened = processLog();

// Waits (no time limit of our own: ctest has one) until the renderer is
// ready or its loader has logged a failure for `file`; true when ready.
bool waitUntilLoaded(const BinauralRenderer& r,
                     const std::filesystem::path& file = defaultHrtfFile()) {
    while (!r.ready()) {
        if (processLog().containsPrefix("audio: KEMAR HRTF not loaded from " + file.string()))
            return r.ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<BinauralRenderer> loadedRenderer(unsigned rate) {
    auto r = makeKemarRenderer(defaultHrtfFile(), rate);
    EXPECT_NE(r, nullptr);
    if (r) {
        EXPECT_TRUE(waitUntilLoaded(*r));
    }
    return r;
}

struct Stereo {
    std::vector<float> left, right;
};

// Renders `blocks` blocks of `input` (zero beyond its end), each block from
// direction(blockIndex).
template <typename Direction>
Stereo render(BinauralEffect& effect, const std::vector<float>& input, int blocks,
              Direction direction) {
    Stereo out{std::vector<float>(blocks * N), std::vector<float>(blocks * N)};
    std::vector<float> block(N);
    for (int b = 0; b < blocks; ++b) {
        for (int n = 0; n < N; ++n) {
            std::size_t i = static_cast<std::size_t>(b) * N + n;
            block[n] = i < input.size() ? input[i] : 0.0f;
        }
        auto [x, y, z] = direction(b);
        EXPECT_TRUE(effect.apply(block.data(), x, y, z, &out.left[b * N], &out.right[b * N]));
    }
    return out;
}

struct Dir {
    float x, y, z;
};
// Azimuth in degrees, right positive, on the horizontal plane.
Dir azimuth(double degrees) {
    double a = degrees * std::numbers::pi / 180.0;
    return {static_cast<float>(std::sin(a)), 0.0f, static_cast<float>(-std::cos(a))};
}

std::vector<float> noise(int samples) {
    std::vector<float> v(samples);
    unsigned state = 12345;
    for (auto& s : v) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<int>(state >> 8) - (1 << 23)) / (1 << 23) * 0.5f;
    }
    return v;
}

double energy(const std::vector<float>& v) {
    double e = 0;
    for (float s : v)
        e += double(s) * s;
    return e;
}

// First sample reaching a tenth of the signal's peak.
int onset(const std::vector<float>& v) {
    float peak = 0;
    for (float s : v)
        peak = std::max(peak, std::abs(s));
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i]) >= 0.1f * peak) return static_cast<int>(i);
    return -1;
}

float largestStep(const std::vector<float>& v) {
    float step = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        step = std::max(step, std::abs(v[i] - v[i - 1]));
    return step;
}

TEST(KemarRenderer, LoadsInTheBackgroundAndApplyWaitsForIt) {
    // The load is held back until the effect has been tried, so the "not
    // ready" state is certain, not a matter of timing.
    std::promise<void> go;
    auto released = go.get_future().share();
    auto r = makeKemarRenderer(defaultHrtfFile(), 48000, [released] { released.wait(); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name(), "KEMAR HRTF");
    auto effect = r->createEffect();
    ASSERT_NE(effect, nullptr);

    std::vector<float> in(N, 0.25f), left(N, 7.0f), right(N, 7.0f);
    EXPECT_FALSE(r->ready());
    EXPECT_FALSE(effect->apply(in.data(), 1, 0, 0, left.data(), right.data()));
    EXPECT_EQ(left, std::vector<float>(N, 7.0f)) << "nothing written before the data is in";
    EXPECT_EQ(right, std::vector<float>(N, 7.0f));

    go.set_value();
    ASSERT_TRUE(waitUntilLoaded(*r));
    EXPECT_TRUE(effect->apply(in.data(), 1, 0, 0, left.data(), right.data()));
    EXPECT_TRUE(processLog().containsPrefix("audio: KEMAR HRTF ready, 710 directions, 128 taps"));
}

TEST(KemarRenderer, DestroyedWhileLoadingStopsCleanly) {
    std::promise<void> go;
    auto released = go.get_future().share();
    auto r = makeKemarRenderer(defaultHrtfFile(), 32000, [released] { released.wait(); });
    ASSERT_NE(r, nullptr);
    auto effect = r->createEffect();
    go.set_value();
    r.reset(); // joins the loader; the effect keeps what it shares
    std::vector<float> in(N, 0.1f), left(N), right(N);
    effect->apply(in.data(), 0, 0, -1, left.data(), right.data());
}

// A source to one side is louder and earlier at that ear, at every rate the
// engine may pick (44.1 kHz needs no resampling, 48 kHz does).
TEST(KemarRenderer, SideSourceIsLouderAndEarlierAtItsEar) {
    for (unsigned rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        auto r = loadedRenderer(rate);
        ASSERT_TRUE(r && r->ready());
        std::vector<float> impulse{1.0f};
        for (double az : {90.0, 60.0, -90.0, -60.0}) {
            SCOPED_TRACE(az);
            auto effect = r->createEffect();
            Dir d = azimuth(az);
            auto out = render(*effect, impulse, 6, [&](int) { return d; });
            const auto& nearEar = az > 0 ? out.right : out.left;
            const auto& farEar = az > 0 ? out.left : out.right;
            EXPECT_GT(energy(nearEar), 3.0 * energy(farEar));
            // Roughly 0.6 ms between the ears for a source at the side.
            int gap = onset(farEar) - onset(nearEar);
            EXPECT_GT(gap, static_cast<int>(0.0003 * rate));
            EXPECT_LT(gap, static_cast<int>(0.0012 * rate));

            // Straight ahead, the two ears hear the same; reset forgets the past.
            effect->reset();
            auto ahead = render(*effect, impulse, 6, [](int) { return Dir{0, 0, -1}; });
            EXPECT_NEAR(energy(ahead.left), energy(ahead.right), 0.02 * energy(ahead.left));
            EXPECT_EQ(onset(ahead.left), onset(ahead.right));
            effect->reset();
            auto silence = render(*effect, {}, 2, [](int) { return Dir{0, 0, -1}; });
            EXPECT_EQ(energy(silence.left) + energy(silence.right), 0.0);
        }
    }
}

// The responses are equalised to the average over all directions: a sound
// straight ahead keeps about its level, bass included, so switching binaural
// rendering on does not thin it out.
TEST(KemarRenderer, SoundAheadKeepsItsLevel) {
    auto r = loadedRenderer(48000);
    ASSERT_TRUE(r && r->ready());
    for (double hz : {150.0, 250.0, 1000.0, 3000.0}) {
        SCOPED_TRACE(hz);
        std::vector<float> tone(40 * N);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / 48000.0));
        auto effect = r->createEffect();
        auto out = render(*effect, tone, 40, [](int) { return Dir{0, 0, -1}; });
        auto rms = [](const std::vector<float>& v) {
            std::vector<float> tail(v.begin() + 8 * N, v.end()); // past the filter's start
            return std::sqrt(energy(tail) / tail.size());
        };
        double input = std::sqrt(0.5);
        for (double level : {rms(out.left), rms(out.right)})
            EXPECT_NEAR(20 * std::log10(level / input), 0.0, 3.0) << "dB";
    }
}

TEST(KemarRenderer, MirroredDirectionsGiveMirrorImages) {
    auto r = loadedRenderer(48000);
    ASSERT_TRUE(r && r->ready());
    auto input = noise(20 * N);
    for (double az : {10.0, 30.0, 45.0, 77.0, 90.0, 135.0, 170.0}) {
        SCOPED_TRACE(az);
        auto a = r->createEffect(), b = r->createEffect();
        Dir d = azimuth(az), m = azimuth(-az);
        auto right = render(*a, input, 20, [&](int) { return d; });
        auto left = render(*b, input, 20, [&](int) { return m; });
        double difference = 0;
        for (std::size_t i = 0; i < right.left.size(); ++i)
            difference = std::max<double>(difference, std::abs(right.left[i] - left.right[i]) +
                                                          std::abs(right.right[i] - left.left[i]));
        EXPECT_LT(difference, 1e-3) << "peak difference between mirror images";
    }
}

// Moving the source, even across the whole field from one block to the
// next, adds no larger sample-to-sample jump than the sound itself has when
// the source stands still: the filters are crossfaded, never switched.
TEST(KemarRenderer, MovingSourceHasNoDiscontinuity) {
    auto r = loadedRenderer(48000);
    ASSERT_TRUE(r && r->ready());
    const int blocks = 400;
    std::vector<float> tone(blocks * N);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * i / 48000.0));

    float still = 0;
    for (double az : {-90.0, -45.0, 0.0, 45.0, 90.0, 180.0}) {
        auto effect = r->createEffect();
        Dir d = azimuth(az);
        auto out = render(*effect, tone, blocks, [&](int) { return d; });
        // Skip the start: the filter fills from silence there.
        std::vector<float> l(out.left.begin() + 4 * N, out.left.end());
        std::vector<float> rr(out.right.begin() + 4 * N, out.right.end());
        still = std::max({still, largestStep(l), largestStep(rr)});
    }

    struct Case {
        const char* name;
        double (*azimuthAt)(int block);
    };
    const Case cases[] = {
        {"slow sweep", [](int b) { return -90.0 + 180.0 * b / blocks; }},
        {"full circle", [](int b) { return 360.0 * b / blocks; }},
        {"jumping side to side", [](int b) { return b % 2 ? 90.0 : -90.0; }},
        {"jumping front to back", [](int b) { return b % 2 ? 0.0 : 180.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto effect = r->createEffect();
        auto out = render(*effect, tone, blocks, [&](int b) { return azimuth(c.azimuthAt(b)); });
        std::vector<float> l(out.left.begin() + 4 * N, out.left.end());
        std::vector<float> rr(out.right.begin() + 4 * N, out.right.end());
        EXPECT_LT(std::max(largestStep(l), largestStep(rr)), 1.25f * still);
    }
}

// ThreadSanitizer brings its own operator new: this one is left out there.
#ifdef QBK_COUNT_ALLOCATIONS
TEST(KemarRenderer, ApplyAllocatesNothing) {
    auto r = loadedRenderer(48000);
    ASSERT_TRUE(r && r->ready());
    auto effect = r->createEffect();
    std::vector<float> in = noise(N), left(N), right(N);
    test::CountAllocations counter;
    for (int b = 0; b < 100; ++b) {
        Dir d = azimuth(b * 7.0);
        effect->apply(in.data(), d.x, d.y, d.z, left.data(), right.data());
        if (b == 50) effect->reset();
    }
    EXPECT_EQ(counter.count(), 0);
}
#endif

TEST(KemarRenderer, OddDirectionsStillRender) {
    auto r = loadedRenderer(48000);
    ASSERT_TRUE(r && r->ready());
    const Dir cases[] = {{0, 0, 0},  {0, 1, 0},      {0, -1, 0},   {0, 0, 1},
                         {5, 0, -5}, {1e-30f, 0, 0}, {NAN, 0, -1}, {INFINITY, 0, 0}};
    std::vector<float> in = noise(N), left(N), right(N);
    for (const auto& d : cases) {
        auto effect = r->createEffect();
        ASSERT_TRUE(effect->apply(in.data(), d.x, d.y, d.z, left.data(), right.data()));
        for (int n = 0; n < N; ++n)
            ASSERT_TRUE(std::isfinite(left[n]) && std::isfinite(right[n]));
    }
}

TEST(KemarRenderer, UnusableFileGivesNoRendererOrNeverGetsReady) {
    auto folder = processLog().path();
    auto text = folder / "text.sofa";
    std::ofstream(text) << "not a SOFA file\n";
    auto truncated = folder / "truncated.sofa";
    {
        std::ifstream in(defaultHrtfFile(), std::ios::binary);
        std::vector<char> head(4096);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(truncated, std::ios::binary).write(head.data(), in.gcount());
    }

    auto missing = folder / "missing.sofa";
    EXPECT_EQ(makeKemarRenderer(missing, 48000), nullptr);
    EXPECT_EQ(processLog().count("audio: no HRTF file " + missing.string() + ", plain pan"), 1);

    EXPECT_EQ(makeKemarRenderer(folder, 48000), nullptr) << "a folder is no file";
    EXPECT_EQ(processLog().count("audio: no HRTF file " + folder.string() + ", plain pan"), 1);

    EXPECT_EQ(makeKemarRenderer(text, 48000), nullptr);
    EXPECT_EQ(
        processLog().count("audio: " + text.string() + " is not " + hrtfFileKind() + ", plain pan"),
        1);

    // Looks right at first glance: the loader finds out, logs, and the
    // renderer stays not ready, so nodes keep the plain pan.
    auto r = makeKemarRenderer(truncated, 48000);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(waitUntilLoaded(*r, truncated));
    EXPECT_TRUE(processLog().containsPrefix("audio: KEMAR HRTF not loaded from " +
                                            truncated.string() + ": "));
    auto effect = r->createEffect();
    std::vector<float> in(N), left(N), right(N);
    EXPECT_FALSE(effect->apply(in.data(), 1, 0, 0, left.data(), right.data()));
}

TEST(BinauralChoice, WithoutSteamAudioTheKemarRendererIsChosen) {
    // libphonon.so is not installed on this machine.
    auto r = makeBinauralRenderer(48000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name(), "KEMAR HRTF");
    auto again = makeBinauralRenderer(44100);
    ASSERT_NE(again, nullptr);
    const auto& log = processLog();
    EXPECT_EQ(log.count("audio: Steam Audio not found, plain pan"), 1) << "looked for once";
    EXPECT_EQ(log.count("audio: binaural, KEMAR HRTF, 48000 Hz, frames of 64"), 1);
    EXPECT_EQ(log.count("audio: binaural, KEMAR HRTF, 44100 Hz, frames of 64"), 1);
    EXPECT_TRUE(waitUntilLoaded(*r));
    EXPECT_TRUE(waitUntilLoaded(*again));
}

TEST(BinauralChoice, NeitherRendererGivesNothingAndPlainPan) {
    auto missing = processLog().path() / "none.sofa";
    EXPECT_EQ(makeBinauralRenderer(48000, nullptr, missing), nullptr);
    EXPECT_EQ(processLog().count("audio: no HRTF file " + missing.string() + ", plain pan"), 1);
    EXPECT_EQ(makeBinauralRenderer(0, nullptr, defaultHrtfFile()), nullptr);
    EXPECT_EQ(processLog().count("audio: no sample rate for the HRTF, plain pan"), 1);
}

} // namespace
} // namespace qbk
