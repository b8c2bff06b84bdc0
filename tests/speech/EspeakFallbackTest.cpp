// Our own espeak-ng voice: real synthesis into memory, handed to the player,
// done once the samples have had their time; stop silences it; and it stands
// in when no speech server answers.

#include "speech/EspeakFallback.h"
#include "speech/SpeechDispatcherOutput.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qbk {
namespace {

// Runs the fallback voice with real synthesis while a recording player stands in for the audio
// side: it notes block sizes, the rate and the stops, but plays nothing. The tests speak, then
// poll until the player or a done counter shows the expected state, so the end of a line comes
// from the voice's own timing. The functions made here point back at the player, which is why it
// is declared before the voice and outlives it.
struct Player {
    std::vector<std::size_t> played; // sample counts, in order
    unsigned rate = 0;
    int stops = 0;
    EspeakFallback::Play play() {
        return [this](EspeakFallback::Samples s, unsigned r) {
            played.push_back(s->size());
            rate = r;
        };
    }
    EspeakFallback::StopPlaying stop() {
        return [this] { ++stops; };
    }
};

// Polls like the window thread until `ready` or the bound.
template <typename Ready> bool pumpUntil(SpeechOutput& out, Ready ready) {
    // Thirty seconds is a limit for a voice that never gets there, not an expected time.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) return false;
        out.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(EspeakFallback, SynthesisesPlaysAndReportsTheEnd) {
    test::TempDataFolder data;
    Player player;
    EspeakFallback voice(player.play(), player.stop(), "en");
    ASSERT_TRUE(voice.available());
    std::atomic<int> done{0};
    // Markup characters and a non-ASCII letter must come out as samples too.
    ASSERT_TRUE(voice.speak("Hello, a < b & c, Zoë.", [&] { ++done; }));
    ASSERT_TRUE(pumpUntil(voice, [&] { return !player.played.empty(); }));
    EXPECT_EQ(player.rate, voice.sampleRate());
    // Spoken words, not a click: at least a quarter of a second of samples.
    EXPECT_GT(player.played[0], voice.sampleRate() / 4);
    EXPECT_EQ(done, 0) << "done waits for the samples' time";
    ASSERT_TRUE(pumpUntil(voice, [&] { return done == 1; }));
    // Still one block: the line was handed over whole, not in pieces.
    EXPECT_EQ(player.played.size(), 1u);
    EXPECT_FALSE(voice.speak("\n \t", [&] { ++done; })) << "nothing to say";
}

TEST(EspeakFallback, LinesPlayOneAfterTheOther) {
    test::TempDataFolder data;
    Player player;
    EspeakFallback voice(player.play(), player.stop(), "fr");
    std::vector<int> order;
    ASSERT_TRUE(voice.speak("Premier.", [&] { order.push_back(1); }));
    ASSERT_TRUE(voice.speak("Second.", [&] { order.push_back(2); }));
    // The wait returns as soon as the first block is recorded, with no further poll before the
    // count is read.
    ASSERT_TRUE(pumpUntil(voice, [&] { return !player.played.empty(); }));
    EXPECT_EQ(player.played.size(), 1u) << "the second waits for the first";
    ASSERT_TRUE(pumpUntil(voice, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(player.played.size(), 2u);
}

TEST(EspeakFallback, StopSilencesAndForgetsTheLines) {
    test::TempDataFolder data;
    Player player;
    EspeakFallback voice(player.play(), player.stop(), "en");
    std::atomic<int> done{0};
    ASSERT_TRUE(voice.speak("A line that is stopped before its end.", [&] { ++done; }));
    ASSERT_TRUE(voice.speak("A line that never starts.", [&] { ++done; }));
    ASSERT_TRUE(pumpUntil(voice, [&] { return !player.played.empty(); }));
    // The call comes from another thread, and the join makes sure it has returned before poll()
    // runs.
    std::thread([&] { voice.stop(); }).join();
    voice.poll();
    // One stop of the player, although two lines were pending.
    EXPECT_EQ(player.stops, 1);
    // Leaves time and polls for a late done call or for the second line to slip through.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 10; ++i)
        voice.poll();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(player.played.size(), 1u);
    // It speaks again after a stop.
    ASSERT_TRUE(voice.speak("Again.", [&] { ++done; }));
    // The counter was still 0 here, so 1 can only come from the new line.
    ASSERT_TRUE(pumpUntil(voice, [&] { return done == 1; }));
}

TEST(EspeakFallback, SpeaksWhenNoSpeechServerAnswers) {
    test::TempDataFolder data;
    test::TempDir tmp;
    Player player;
    SpeechDispatcherOutput::Options options;
    // Socket, bus and process folder are names in a fresh temporary folder that nothing creates,
    // so a server or reader running on the machine is not found.
    options.address = "unix_socket:" + (tmp / "none.sock").string();
    options.autospawn = false;
    options.probe.sessionBus = "unix:path=" + (tmp / "no-bus").string();
    options.probe.proc = tmp / "no-proc";
    SpeechDispatcherOutput out(
        options, std::make_unique<EspeakFallback>(player.play(), player.stop(), "en"), nullptr);
    std::atomic<int> done{0};
    EXPECT_TRUE(out.speak("Nobody else speaks.", [&] { ++done; }))
        << "the fallback voice reports its end";
    ASSERT_TRUE(pumpUntil(out, [&] { return done == 1; }));
    EXPECT_EQ(player.played.size(), 1u);
}

} // namespace
} // namespace qbk
