#include "EngineFixture.h"

#include "audio/AudioDataSource.h"
#include "audio/DeviceLayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qbk::test {
namespace {

const std::vector<std::string> kDefaults = {"", "", "", "", ""};

TEST(DeviceIds, HexAndDuplicates) {
    EXPECT_EQ(hexId(""), "");
    EXPECT_EQ(hexId("Ab"), "4162");
    EXPECT_EQ(hexId("\xc3\xa9"), "c3a9"); // UTF-8 bytes, lower case
    EXPECT_EQ(unhexId("4162"), "Ab");
    EXPECT_EQ(unhexId("416"), "");
    EXPECT_EQ(unhexId("41G2"), "");
    EXPECT_EQ(unhexId("41A2"), ""); // only lower case is ours
    EXPECT_EQ(uniqueNames({"A", "B", "A", "A"}),
              (std::vector<std::string>{"A", "B", "A#2", "A#3"}));
}

using Routing = EngineFixture;

TEST_F(Routing, BeforeStartNothingIsMade) {
    AudioEngine& e = makeEngine();
    EXPECT_EQ(e.describe(), "audio not started");
    EXPECT_FALSE(e.route(Bus::Effects, ""));
    EXPECT_FALSE(e.makeSound(monoFile("a.wav", constant(100, 1, 0.5f)), SoundKind::Effect, false));
    EXPECT_FALSE(e.makeBinauralNode(SoundKind::Effect));
    e.play(dir / "a.wav", SoundKind::Effect);
    EXPECT_EQ(e.oneShotCount(), 0u);
    EXPECT_EQ(e.soundLength(dir / "a.wav"), 0.0);
}

TEST_F(Routing, FiveBusesOnTheDefaultCardOpenOneDevice) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    EXPECT_EQ(state->opened, 1);
    ASSERT_EQ(state->open.size(), 1u);
    EXPECT_EQ(e.describe(), "Default Speakers: backend fake, 48000 Hz, period 240 frames (5.0 ms) "
                            "x 2, buffer 10.0 ms (Windows: 0.0 ms)");
    EXPECT_NE(logText().find("audio: card open, Default Speakers\n"), std::string::npos);
    // One mix advances all five buses: the card carries the five bits.
    mix("", 240);
    for (int b = 0; b < kBusCount; ++b)
        EXPECT_EQ(e.frameTime(static_cast<Bus>(b)), 240u) << b;
}

TEST_F(Routing, SameCardChangesNothingAndLogsNothing) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    std::string before = logText();
    EXPECT_TRUE(e.route(Bus::Music, ""));
    EXPECT_EQ(state->opened, 1);
    EXPECT_EQ(logText(), before);
}

TEST_F(Routing, MovingTheLastBusAwayClosesTheDevice) {
    AudioEngine& e = makeEngine();
    std::string headphones = hexId("Headphones");
    ASSERT_TRUE(e.start({headphones, "", "", "", ""}));
    ASSERT_NE(state->card("Headphones"), nullptr);
    EXPECT_EQ(e.describe().find("Headphones: "), 0u);
    EXPECT_TRUE(e.route(Bus::Effects, ""));
    EXPECT_EQ(state->card("Headphones"), nullptr);
    EXPECT_EQ(state->open.size(), 1u);
    mix("", 100);
    EXPECT_EQ(e.frameTime(Bus::Effects), 100u);
}

TEST_F(Routing, SettingsResolveToCards) {
    struct Case {
        std::string setting;
        std::string card;   // name of the opened card, "" default
        const char* logged; // expected log text, or null for none
    };
    const Case cases[] = {
        {"name:Headphones", "Headphones", nullptr},
        {hexId("USB Headset"), "USB Headset", nullptr},
        {"name:Nowhere", "", "audio: the card name:Nowhere is gone, the default one instead\n"},
        {hexId("Gone"), "", "audio: the card 476f6e65 is gone, the default one instead\n"},
        {"name:", "", "audio: the card name: is gone, the default one instead\n"},
    };
    for (const Case& c : cases) {
        state = std::make_shared<FakeState>();
        openLog();
        AudioEngine& e = makeEngine();
        ASSERT_TRUE(e.start({c.setting})) << c.setting;
        EXPECT_NE(state->card(c.card), nullptr) << c.setting;
        std::string log = logText();
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.setting << "\n" << log;
        else
            EXPECT_EQ(log.find("gone"), std::string::npos) << c.setting;
        engine.reset();
    }
}

TEST_F(Routing, DuplicateNamesGetTheirOwnIds) {
    state->outputNames = {"Speakers", "Speakers"};
    AudioEngine& e = makeEngine();
    auto outputs = e.listOutputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].id, hexId("Speakers"));
    EXPECT_EQ(outputs[1].id, hexId("Speakers#2"));
    EXPECT_EQ(outputs[1].name, "Speakers");
}

TEST_F(Routing, ADeviceThatWillNotOpenFallsBackToTheDefault) {
    state->refusing = {"Headphones"};
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    EXPECT_FALSE(e.route(Bus::Music, hexId("Headphones")));
    EXPECT_NE(logText().find("audio: the card " + hexId("Headphones") +
                             " would not open, the default one instead\n"),
              std::string::npos);
    EXPECT_EQ(state->open.size(), 1u);
    // Nothing opens at all: false, and the bus stays where it was.
    state->refusing = {"Headphones", ""};
    EXPECT_FALSE(e.route(Bus::Music, hexId("Headphones")));
    mix("", 10);
    EXPECT_EQ(e.frameTime(Bus::Music), 10u);
}

TEST_F(Routing, WithoutABackEndNothingOpensAndSoundsStaySilent) {
    state->available = false;
    AudioEngine& e = makeEngine();
    EXPECT_TRUE(e.start(kDefaults));
    EXPECT_EQ(e.describe(), "no card");
    EXPECT_TRUE(e.listOutputs().empty());
    std::string id;
    int channels = -1;
    EXPECT_FALSE(e.findInput(hexId("Microphone"), id, channels));
    EXPECT_EQ(channels, 0);
    // A sound nobody would ever mix ends at once, as a missing file does:
    // nothing piles up to play all at once later, nobody waits for it.
    e.play(monoFile("a.wav", constant(100, 1, 0.5f)), SoundKind::Effect);
    EXPECT_EQ(e.oneShotCount(), 0u);
    auto held = e.makeSound(dir / "a.wav", SoundKind::Effect, false);
    ASSERT_TRUE(held);
    held->start();
    EXPECT_TRUE(held->atEnd());
    EXPECT_FALSE(held->playing());
    EXPECT_FALSE(e.busMixed(Bus::Effects));
}

TEST_F(Routing, OffCardsMixInRealTimeAndOneShotsEnd) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start({"off", "off", "off", "off", "off"}));
    EXPECT_EQ(e.describe(), "off");
    EXPECT_TRUE(state->open.empty());
    e.play(monoFile("short.wav", constant(480, 1, 0.5f)), SoundKind::Effect);
    e.play(dir / "short.wav", SoundKind::Notification, -0.5f, 1.0f, 1.3f);
    ASSERT_EQ(e.oneShotCount(), 2u);
    for (int i = 0; i < 400 && e.oneShotCount() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        e.reap();
    }
    EXPECT_EQ(e.oneShotCount(), 0u);
    EXPECT_GE(e.frameTime(Bus::Effects), 480u);
}

TEST_F(Routing, AnUnpluggedDeviceHandsItsBusToTheDefaultAndTakesItBack) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start({"name:Headphones", "", "", "", ""}));
    ASSERT_NE(state->card("Headphones"), nullptr);
    state->unplug("Headphones");
    e.reap(); // the tick
    EXPECT_EQ(state->card("Headphones"), nullptr) << "the lost card is closed";
    EXPECT_NE(logText().find("audio: the card name:Headphones is gone, the default one instead"),
              std::string::npos);
    mix("", 240);
    EXPECT_EQ(e.frameTime(Bus::Effects), 240u) << "effects play on the default card";

    state->plugIn("Headphones");
    e.reap();
    ASSERT_NE(state->card("Headphones"), nullptr);
    mix("Headphones", 240);
    mix("", 240);
    EXPECT_EQ(e.frameTime(Bus::Effects), 480u) << "back on the headphones only";
    EXPECT_EQ(e.frameTime(Bus::Music), 480u);

    const int opened = state->opened;
    e.reap();
    EXPECT_EQ(state->opened, opened) << "no event, nothing reopened";
}

TEST_F(Routing, ChoosingALostDeviceAgainReopensIt) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto file = monoFile("a.wav", constant(100, 1, 0.5f));
    state->card("")->lost = true; // and no event came
    EXPECT_FALSE(e.busMixed(Bus::Music));
    e.play(file, SoundKind::Music);
    EXPECT_EQ(e.oneShotCount(), 0u);

    const int opened = state->opened;
    EXPECT_TRUE(e.route(Bus::Music, ""));
    EXPECT_EQ(state->opened, opened + 1);
    for (int b = 0; b < kBusCount; ++b)
        EXPECT_TRUE(e.busMixed(static_cast<Bus>(b))) << "every bus of the card sounds again " << b;
    mix("", 240);
    EXPECT_EQ(e.frameTime(Bus::Music), 240u);
    EXPECT_TRUE(e.route(Bus::Music, ""));
    EXPECT_EQ(state->opened, opened + 1) << "a working card chosen again is left alone";
}

TEST_F(Routing, MixedOffAndDeviceCardsAreDescribedInOrder) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start({"", "off", "name:Headphones"}));
    EXPECT_EQ(e.describe(),
              "Default Speakers: backend fake, 48000 Hz, period 240 frames (5.0 ms) x 2, buffer "
              "10.0 ms (Windows: 0.0 ms); off; Headphones: backend fake, 48000 Hz, period 240 "
              "frames (5.0 ms) x 2, buffer 10.0 ms (Windows: 0.0 ms)");
}

TEST_F(Routing, EngineRateFollowsTheDefaultDevice) {
    struct Case {
        unsigned deviceRate;
        unsigned engineRate;
    };
    for (Case c : {Case{44100, 44100}, Case{96000, 96000}, Case{22050, 48000}, Case{0, 48000}}) {
        state = std::make_shared<FakeState>();
        state->defaultRate = c.deviceRate;
        AudioEngine& e = makeEngine();
        EXPECT_EQ(e.sampleRate(), 48000u);
        e.start(kDefaults);
        EXPECT_EQ(e.sampleRate(), c.engineRate) << c.deviceRate;
        engine.reset();
    }
}

TEST_F(Routing, CaptureDevices) {
    AudioEngine& e = makeEngine();
    auto inputs = e.listInputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[1].name, "USB Headset");
    std::string id = "unchanged";
    int channels = -1;
    EXPECT_TRUE(e.findInput(hexId("USB Headset"), id, channels));
    EXPECT_EQ(id, "USB Headset");
    EXPECT_EQ(channels, 1);
    id = "unchanged";
    EXPECT_FALSE(e.findInput(hexId("Nothing"), id, channels));
    EXPECT_EQ(channels, 2); // the default capture device's
    EXPECT_EQ(id, "unchanged");
    channels = -1;
    EXPECT_FALSE(e.findInput("", id, channels));
    EXPECT_EQ(channels, 2);
}

// Two cards mixed by their own threads while the window thread moves a bus
// between them and makes and frees sounds: the ThreadSanitizer build checks
// that no bus graph is ever read by two threads at once, and every build that
// each bus advanced by exactly the mixes of one card at a time.
TEST_F(Routing, HandOverWhileBothCardsMix) {
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start({"", "name:Headphones", "", "name:Headphones", ""}));
    FakeCard* a = state->card("");
    FakeCard* b = state->card("Headphones");
    ASSERT_TRUE(a && b);
    auto file = monoFile("tone.wav", sine(4800, 440, 48000, 0.3f));
    // Only effects make a sound: a mix that took the effects bus is not silent.
    auto bed = e.makeSound(monoFile("bed.wav", constant(4800, 1, 0.25f)), SoundKind::Effect, false);
    ASSERT_TRUE(bed);
    bed->setLooping(true);
    bed->start();
    std::atomic<bool> stop{false};
    struct Count {
        int mixes = 0;
        int withEffects = 0;
    };
    auto pump = [&stop](FakeCard* card, Count* count) {
        while (!stop.load()) {
            auto out = card->mix(240);
            ++count->mixes;
            if (std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }))
                ++count->withEffects;
        }
    };
    Count ca, cb;
    std::thread ta(pump, a, &ca), tb(pump, b, &cb);
    for (int i = 0; i < 30; ++i) {
        EXPECT_TRUE(e.route(Bus::Effects, i % 2 ? "" : "name:Headphones"));
        e.play(file, SoundKind::Effect, i % 3 ? 0.0f : 0.4f);
        auto looped = e.makeSound(file, SoundKind::Effect, i % 2 == 0);
        ASSERT_TRUE(looped);
        looped->setLooping(true);
        looped->start();
        looped->setPan(-0.3f);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        e.setBinaural(i % 4 != 0);
        e.reap();
    }
    stop = true;
    ta.join();
    tb.join();
    EXPECT_EQ(e.frameTime(Bus::Effects),
              240u * static_cast<unsigned>(ca.withEffects + cb.withEffects));
    EXPECT_EQ(e.frameTime(Bus::Music), 240u * static_cast<unsigned>(ca.mixes));
    EXPECT_EQ(e.frameTime(Bus::Stream), 240u * static_cast<unsigned>(ca.mixes));
    EXPECT_EQ(e.frameTime(Bus::Notifications), 240u * static_cast<unsigned>(cb.mixes));
    EXPECT_EQ(e.frameTime(Bus::VoiceChat), 240u * static_cast<unsigned>(cb.mixes));
}

// A source whose first read stops the audio thread until the test lets it go.
class StallingSource : public AudioDataSource {
public:
    int channels() const override { return 1; }
    unsigned sampleRate() const override { return 48000; }
    // Only the first read stalls: another card reading at the same time
    // would go on.
    std::size_t read(float* out, std::size_t frames) override {
        if (!entered.exchange(true))
            while (!released.load())
                std::this_thread::yield();
        std::fill_n(out, frames, 0.25f);
        return frames;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

// The old card's mix stalls past the hand-over's limit, so the new card gets
// the bus while that mix still walks its graph: the new card keeps off the
// bus until the stalled mix returns, and a sound freed meanwhile outlives it.
TEST_F(Routing, AStalledMixKeepsTheNextCardOffItsBus) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start({"", "", "name:Headphones", "name:Headphones", "name:Headphones"}));
    FakeCard* a = state->card("");
    FakeCard* b = state->card("Headphones");
    ASSERT_TRUE(a && b);
    // Its node is in the list of nodes the stalled mix has taken already.
    auto placed = e.makePositional(monoFile("bed.wav", constant(4800, 1, 0.5f)), SoundKind::Effect);
    ASSERT_TRUE(placed);
    placed->setLooping(true);
    placed->setPan(0.5f);
    placed->start();
    StallingSource source;
    auto stalling = e.makeStreamSound(source, SoundKind::Effect);
    ASSERT_TRUE(stalling);
    stalling->start();

    std::thread stalled([a] { a->mix(240); });
    while (!source.entered.load())
        std::this_thread::yield();
    EXPECT_TRUE(e.route(Bus::Effects, "name:Headphones")); // gives up waiting
    placed.reset(); // unlinked; the stalled mix still reaches its node
    std::thread next([b] {
        for (int i = 0; i < 20; ++i)
            b->mix(240);
    });
    next.join();
    EXPECT_EQ(e.frameTime(Bus::Effects), 0u) << "the next card kept off the bus";
    e.reap(); // must not free what the stalled mix walks
    source.released = true;
    stalled.join();
    EXPECT_EQ(e.frameTime(Bus::Effects), 240u);
    auto out = b->mix(240);
    EXPECT_EQ(e.frameTime(Bus::Effects), 480u) << "the next card has the bus now";
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    e.reap();
}

} // namespace
} // namespace qbk::test
