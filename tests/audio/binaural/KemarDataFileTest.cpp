// The build's HRTF data file against the SOFA file it was written from: the
// same responses, and the renderer gives the same samples from either, so a
// platform that reads only the data file sounds exactly like this one.

#include "TestLog.h"
#include "audio/binaural/HrirFile.h"
#include "audio/binaural/KemarRenderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace qbk {
namespace {

constexpr int N = kBinauralFrames;
[[maybe_unused]] const auto& logOpened = test::processLog();

std::unique_ptr<BinauralRenderer> loaded(const std::filesystem::path& file, unsigned rate) {
    auto r = makeKemarRenderer(file, rate);
    if (!r) return r;
    while (!r->ready()) {
        if (test::processLog().containsPrefix("audio: KEMAR HRTF not loaded from " + file.string()))
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return r;
}

TEST(KemarDataFile, HoldsTheResponsesOfTheSofaFile) {
    HrirSet sofa, data;
    std::string error;
    ASSERT_TRUE(readSofa(QBK_KEMAR_SOFA, sofa, error)) << error;
    ASSERT_TRUE(readHrirFile(QBK_KEMAR_DATA, data, error)) << error;
    EXPECT_EQ(data.sampleRate, sofa.sampleRate);
    EXPECT_EQ(data.length, sofa.length);
    EXPECT_EQ(data.azimuth, sofa.azimuth);
    EXPECT_EQ(data.elevation, sofa.elevation);
    EXPECT_EQ(data.responses, sofa.responses);
    EXPECT_EQ(data.delays, sofa.delays);
}

// Every sample of a sweep around and over the head, at the device rates the
// engine meets, with the source moving so that the crossfades run too.
TEST(KemarDataFile, RendersTheSameSamplesAsTheSofaFile) {
    constexpr int kBlocks = 240;
    std::vector<float> input(static_cast<std::size_t>(kBlocks) * N);
    unsigned state = 99;
    for (auto& s : input) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(static_cast<int>(state >> 8) - (1 << 23)) / (1 << 23) * 0.5f;
    }
    for (unsigned rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        auto fromSofa = loaded(QBK_KEMAR_SOFA, rate);
        auto fromData = loaded(QBK_KEMAR_DATA, rate);
        ASSERT_TRUE(fromSofa && fromData);
        auto a = fromSofa->createEffect(), b = fromData->createEffect();
        std::vector<float> la(N), ra(N), lb(N), rb(N);
        std::size_t compared = 0, differing = 0;
        for (int block = 0; block < kBlocks; ++block) {
            double azimuth = block * 3.0 * std::numbers::pi / 180.0;
            double elevation = std::sin(block * 0.05) * 0.8;
            auto x = static_cast<float>(std::cos(elevation) * std::sin(azimuth));
            auto y = static_cast<float>(std::sin(elevation));
            auto z = static_cast<float>(-std::cos(elevation) * std::cos(azimuth));
            const float* in = input.data() + static_cast<std::size_t>(block) * N;
            ASSERT_TRUE(a->apply(in, x, y, z, la.data(), ra.data()));
            ASSERT_TRUE(b->apply(in, x, y, z, lb.data(), rb.data()));
            for (int n = 0; n < N; ++n) {
                differing += la[n] != lb[n];
                differing += ra[n] != rb[n];
                compared += 2;
            }
        }
        EXPECT_EQ(compared, static_cast<std::size_t>(kBlocks) * N * 2);
        EXPECT_EQ(differing, 0u) << "samples that differ";
    }
}

} // namespace
} // namespace qbk
