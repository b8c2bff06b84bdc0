// Steam Audio is not installed here: loading by name is checked against a
// missing library and an unrelated one, and the calls we make are checked
// against a stand-in module that records them.

#include "FakePhonon.h"
#include "LoadedModule.h"
#include "TestLog.h"
#include "audio/binaural/BinauralChoice.h"
#include "audio/binaural/KemarRenderer.h"

#include <gtest/gtest.h>

namespace qbk {
namespace {

using test::FakePhononRecord;
using test::processLog;
// This namespace-scope initialiser opens the log before any test body runs, rather than at the
// first count(), when the lines to be counted would already have been logged.
[[maybe_unused]] const auto& logOpened = processLog();

constexpr int N = kBinauralFrames;

// Loads the fake module through phonon::load and then finds its record through loadedFunction. The
// order matters: loadedFunction returns nullptr for a module that is not loaded yet. Both reach
// the same module, so the record shows what the calls in api did.
class SteamAudio : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(phonon::load(QBK_FAKE_PHONON, api));
        auto recordOf = reinterpret_cast<test::FakePhononRecordFunction>(
            test::loadedFunction(QBK_FAKE_PHONON, test::kFakePhononRecord));
        ASSERT_NE(recordOf, nullptr);
        // Clearing the record drops the counts, released names and fail flags an earlier test may
        // have left in it.
        record = recordOf();
        *record = FakePhononRecord{};
    }

    phonon::Api api{};
    FakePhononRecord* record = nullptr;
};

// count() searches the whole process log for complete lines, so a count of 1 also requires that no
// earlier test logged the same line.
TEST(SteamAudioLoad, MissingOrIncompleteLibraryIsRefusedWithItsLine) {
    phonon::Api api{};
    EXPECT_FALSE(phonon::load(test::kMissingLibrary, api));
    EXPECT_EQ(processLog().count("audio: Steam Audio not found, plain pan"), 1);
    // A real library without the eight functions.
    EXPECT_FALSE(phonon::load(test::kLibraryWithoutPhonon, api));
    EXPECT_EQ(processLog().count("audio: Steam Audio incomplete, plain pan"), 1);
}

TEST_F(SteamAudio, StartsWithTheSettingsItExpectsAndRendersThroughIt) {
    auto r = phonon::makeRenderer(api, 48000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name(), "Steam Audio 4.8.1");
    EXPECT_TRUE(r->ready());

    const auto& cs = record->contextSettings;
    // One byte for each part of the version: 4 << 16 | 8 << 8 | 1 is 0x040801, matching the 4.8.1
    // in the name.
    EXPECT_EQ(cs.version, 0x040801u);
    EXPECT_EQ(cs.logCallback, nullptr);
    EXPECT_EQ(cs.allocateCallback, nullptr);
    EXPECT_EQ(cs.freeCallback, nullptr);
    EXPECT_EQ(cs.simdLevel, 0);
    EXPECT_EQ(cs.flags, 0);
    EXPECT_EQ(record->hrtfAudio.samplingRate, 48000);
    EXPECT_EQ(record->hrtfAudio.frameSize, 64);
    const auto& hs = record->hrtfSettings;
    EXPECT_EQ(hs.type, 0) << "the default HRTF";
    EXPECT_EQ(hs.sofaFileName, nullptr);
    EXPECT_EQ(hs.sofaData, nullptr);
    EXPECT_EQ(hs.sofaDataSize, 0);
    EXPECT_EQ(hs.volume, 1.0f);
    EXPECT_EQ(hs.normType, 0);

    auto effect = r->createEffect();
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(record->effectAudio.samplingRate, 48000);
    EXPECT_EQ(record->effectAudio.frameSize, 64);
    EXPECT_EQ(record->effectSettings.hrtf, record->hrtf);

    std::vector<float> in(N, 1.0f), left(N), right(N);
    EXPECT_TRUE(effect->apply(in.data(), 0.5f, 0.25f, -0.75f, left.data(), right.data()));
    const auto& p = record->params;
    EXPECT_EQ(p.direction.x, 0.5f);
    EXPECT_EQ(p.direction.y, 0.25f);
    EXPECT_EQ(p.direction.z, -0.75f);
    EXPECT_EQ(p.interpolation, 1) << "bilinear";
    EXPECT_EQ(p.spatialBlend, 1.0f);
    EXPECT_EQ(p.hrtf, record->hrtf);
    EXPECT_EQ(p.peakDelays, nullptr);
    EXPECT_EQ(record->inChannels, 1);
    EXPECT_EQ(record->inSamples, 64);
    EXPECT_EQ(record->outChannels, 2);
    EXPECT_EQ(record->outSamples, 64);
    // Comparing addresses, not samples, shows that the caller's buffers are handed over directly,
    // without a copy in between.
    EXPECT_EQ(record->inData, in.data());
    EXPECT_EQ(record->outLeft, left.data());
    EXPECT_EQ(record->outRight, right.data());
    // These levels come from the fake module for an input of ones; they show that its output
    // reaches the caller on the correct side, not how an HRTF sounds.
    EXPECT_FLOAT_EQ(left[10], 0.25f);
    EXPECT_FLOAT_EQ(right[10], 0.75f);

    effect->reset();
    EXPECT_EQ(record->resets, 1);

    // The context and HRTF outlive the renderer while an effect needs them.
    r.reset();
    EXPECT_TRUE(record->released.empty());
    effect.reset();
    EXPECT_EQ(record->effectsLive, 0);
    // Release runs in reverse order of creation: the effect uses the HRTF, and the HRTF was made
    // from the context.
    EXPECT_EQ(record->released, (std::vector<std::string>{"effect", "hrtf", "context"}));
}

TEST_F(SteamAudio, FailuresLogTheirLineAndReleaseWhatWasMade) {
    record->failContext = true;
    EXPECT_EQ(phonon::makeRenderer(api, 48000), nullptr);
    EXPECT_EQ(processLog().count("audio: Steam Audio refused to start, plain pan"), 1);
    // The context is the first thing made, so when it fails there is nothing to release.
    EXPECT_TRUE(record->released.empty());

    *record = FakePhononRecord{};
    record->failHrtf = true;
    EXPECT_EQ(phonon::makeRenderer(api, 48000), nullptr);
    EXPECT_EQ(processLog().count("audio: Steam Audio has no HRTF, plain pan"), 1);
    // Here the context already exists when the HRTF fails, so makeRenderer must release it before
    // returning nullptr.
    EXPECT_EQ(record->released, std::vector<std::string>{"context"});

    *record = FakePhononRecord{};
    record->failEffect = true;
    auto r = phonon::makeRenderer(api, 44100);
    ASSERT_NE(r, nullptr);
    // An effect failure comes after the renderer has started, so it shows up as a null effect and
    // the renderer itself stays valid.
    EXPECT_EQ(r->createEffect(), nullptr);
}

TEST_F(SteamAudio, IsPreferredAndFallsBackToOurRenderer) {
    auto r = makeBinauralRenderer(48000, &api, defaultHrtfFile());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name(), "Steam Audio 4.8.1");
    EXPECT_EQ(processLog().count("audio: binaural, Steam Audio 4.8.1, 48000 Hz, frames of 64"), 1);

    // The flag affects the next start; the api stays loaded, so this covers a library that is
    // present but refuses to run.
    record->failContext = true;
    auto fallback = makeBinauralRenderer(44100, &api, defaultHrtfFile());
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->name(), "KEMAR HRTF");
    EXPECT_EQ(processLog().count("audio: binaural, KEMAR HRTF, 44100 Hz, frames of 64"), 1);
}

} // namespace
} // namespace qbk
