// VoiceChat on virtual cards (the test pulls the mix and pushes the
// microphone) and an in-process transport (the test plays the server).
#include "audio/EngineFixture.h"
#include "support/LoopbackTransport.h"

#include "voice/OpusCodec.h"
#include "voice/VoiceChat.h"
#include "voice/VoiceFrame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace qbk::test {
namespace {

using namespace std::string_literals;

// A 440 Hz tone, loud enough that Opus never codes it as DTX silence.
std::vector<float> tone(int frames, int channels = 1, int loudChannel = 0, int offset = 0) {
    std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.0f);
    for (int i = 0; i < frames; ++i)
        out[static_cast<std::size_t>(i * channels + loudChannel)] =
            0.5f *
            std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i + offset) / 48000.0f);
    return out;
}

// What the server makes of a client's frame: the speaker's name put in front.
std::string relayed(const std::string& name, const std::string& sent) {
    return "\x01"s + static_cast<char>(name.size()) + name + sent.substr(1);
}

// A pause shorter than a millisecond, as the threads below need to keep
// their pace: some systems' sleep_for rounds one down to no pause at all
// (mingw's), and then the microphone hands over every frame at once.
void pauseFor(std::chrono::microseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
}

float peak(const std::vector<float>& v) {
    float m = 0.0f;
    for (float s : v)
        m = std::max(m, std::fabs(s));
    return m;
}

class VoiceChatTest : public EngineFixture {
protected:
    VoiceChatTest() {
        makeEngine();
        EXPECT_TRUE(engine->start({"", "", "", "", ""}));
        voice = std::make_unique<VoiceChat>(*engine, transport, [this] { return nowMs.load(); });
    }
    ~VoiceChatTest() override { voice.reset(); }

    // Captures `packets` 10 ms packets of tone.
    void speak(int packets) {
        for (int i = 0; i < packets; ++i) {
            auto samples = tone(480, state->captureChannels, 0, spoken);
            spoken += 480;
            ASSERT_TRUE(state->capture(samples.data(), 480));
        }
    }
    // Waits for the sender thread to hand over `count` frames in all.
    std::vector<std::string> sentFrames(std::size_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (voice->framesSent() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return transport.takeBinary();
    }
    std::string packet() {
        static auto encoder = VoiceEncoder::make();
        auto samples = tone(480, 1, 0, spoken);
        spoken += 480;
        unsigned char out[1000];
        int n = encoder->encode(samples.data(), out, 1000);
        EXPECT_GT(n, 2);
        return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(std::max(n, 0)));
    }
    // Plays the main card for `frames`, period by period, the voice's clock
    // keeping the card's time: arrivals and playing meet as on a real card,
    // however slowly the test itself runs.
    std::vector<float> play(int frames) {
        std::vector<float> out;
        for (int done = 0; done < frames; done += kPeriod) {
            auto period = mix("", std::min(kPeriod, frames - done));
            out.insert(out.end(), period.begin(), period.end());
            nowMs += 5;
        }
        return out;
    }
    std::uint64_t packetsOf(const std::string& name) {
        VoiceChat::Figures f;
        return voice->figures(name, f) ? f.packets : ~0ull;
    }

    static constexpr int kPeriod = 240; // 5 ms
    // The voice's clock, in ms: it stands still unless the test moves it.
    std::atomic<std::int64_t> nowMs{0};
    LoopbackTransport transport;
    std::unique_ptr<VoiceChat> voice;
    int spoken = 0;
};

TEST_F(VoiceChatTest, FramesAreNumberedFromZeroAndReopeningKeepsCounting) {
    voice->setSpeakers({{"Bob", 0.8f}});
    ASSERT_TRUE(voice->setMicOpen(true));
    speak(2);
    auto frames = sentFrames(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].substr(0, 3), "\x01\x00\x00"s);
    EXPECT_EQ(frames[1].substr(0, 3), "\x01\x00\x01"s);
    EXPECT_GT(frames[0].size(), 5u);
    ASSERT_TRUE(voice->setMicOpen(false));
    EXPECT_FALSE(state->capture(tone(480).data(), 480)); // capture stopped
    ASSERT_TRUE(voice->setMicOpen(true));
    speak(1);
    frames = sentFrames(3);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 3), "\x01\x00\x02"s);
    EXPECT_NE(logText().find("voice: microphone open"), std::string::npos);
    EXPECT_NE(logText().find("voice: microphone closed"), std::string::npos);
}

TEST_F(VoiceChatTest, AQuietRoomIsNotSentAfterTheLastWords) {
    voice->setSpeakers({{"Bob", 0.8f}});
    ASSERT_TRUE(voice->setMicOpen(true));
    speak(50);
    // Three seconds of the room's own noise, at -66 dBFS.
    std::uint32_t seed = 1;
    for (int f = 0; f < 300; ++f) {
        std::vector<float> noise(480 * static_cast<std::size_t>(state->captureChannels), 0.0f);
        for (int i = 0; i < 480; ++i) {
            seed = seed * 1664525u + 1013904223u;
            noise[static_cast<std::size_t>(i * state->captureChannels)] =
                0.0005f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
        ASSERT_TRUE(state->capture(noise.data(), 480));
    }
    // The words and the fall to silence are coded, the rest of the room
    // is not even coded.
    EXPECT_EQ(voice->framesCoded(), 50u + VoiceEncoder::kQuietAfter - 1);
    const std::uint64_t offered = voice->framesOffered();
    EXPECT_GE(offered, 50u);
    EXPECT_LT(offered, 50u + VoiceEncoder::kQuietAfter);
    // And it speaks again at once, every word sent.
    speak(10);
    EXPECT_EQ(voice->framesCoded(), 50u + VoiceEncoder::kQuietAfter - 1 + 10);
    EXPECT_EQ(voice->framesOffered(), offered + 10);
}

TEST_F(VoiceChatTest, AloneNothingIsSentButTheMonitorIsHeard) {
    ASSERT_TRUE(voice->setMicOpen(true));
    ASSERT_TRUE(voice->setMonitor(true));
    speak(10);
    EXPECT_EQ(voice->framesCoded(), 10u);
    EXPECT_EQ(voice->framesSent(), 0u);
    EXPECT_TRUE(transport.takeBinary().empty());
    VoiceChat::Figures f;
    ASSERT_TRUE(voice->figures("", f));
    EXPECT_EQ(f.packets, 10u);
    EXPECT_GT(peak(play(4800)), 0.05f);
    // Closing the microphone keeps capture for the monitor.
    ASSERT_TRUE(voice->setMicOpen(false));
    speak(1);
    EXPECT_EQ(voice->framesCoded(), 11u);
    ASSERT_TRUE(voice->setMonitor(false));
    EXPECT_FALSE(state->capture(tone(480).data(), 480));
}

TEST_F(VoiceChatTest, ReceivedFramesGoToTheSpeakerByFoldedNameAndBadOnesAreIgnored) {
    voice->setSpeakers({{"BOB", -0.8f}, {"Ann", 0.8f}});
    transport.receiveBinary(relayed("Bob", buildVoiceFrame(0, packet())));
    EXPECT_EQ(packetsOf("bob"), 1u);
    EXPECT_EQ(packetsOf("Ann"), 0u);
    const std::string bad[] = {
        "\x01\x03"
        "Bob"
        "\x00\x01"s, // L + 4 bytes
        "\x02\x03"
        "Bob"
        "\x00\x01"s +
            packet(), // not a voice frame
        "\x01\x09"
        "Bob"
        "\x00\x01"s,                                                 // name past the end
        relayed("Eve", buildVoiceFrame(1, packet())),                // not in the room
        relayed("Bob", buildVoiceFrame(1, "\xff\xff\xff\xff\xff"s)), // not Opus
    };
    for (const std::string& b : bad)
        transport.receiveBinary(b);
    EXPECT_EQ(packetsOf("Bob"), 1u);
    EXPECT_EQ(voice->describe(), "voice: 2 in the room, microphone closed; Ann 0 ms; BOB 10 ms");
}

TEST_F(VoiceChatTest, ALostFrameIsRebuiltAsTheVoicePlays) {
    voice->setSpeakers({{"Bob", 0.0f}});
    // Numbers that wrap, one of them lost on the way.
    for (std::uint16_t sequence : {65534, 65535, 0, 1, 3, 4, 5, 6})
        transport.receiveBinary(relayed("Bob", buildVoiceFrame(sequence, packet())));
    VoiceChat::Figures f;
    ASSERT_TRUE(voice->figures("Bob", f));
    EXPECT_EQ(f.packets, 8u);
    EXPECT_EQ(f.decoded, 0u); // nothing is decoded before it plays
    EXPECT_GT(peak(play(9600)), 0.05f);
    ASSERT_TRUE(voice->figures("Bob", f));
    EXPECT_EQ(f.decoded, 8u);
    EXPECT_EQ(f.recovered, 1u);
    EXPECT_EQ(f.underruns, 0u);
    EXPECT_EQ(f.gaps, 1u); // then Bob stopped
}

TEST_F(VoiceChatTest, MembersKeepTheirStreamMuteAndVolumeWhileTheyStay) {
    voice->setSpeakers({{"Bob", 0.0f}});
    voice->setMuted("bob", true);
    voice->setVolume("Bob", 1.5f);
    voice->setSpeakers({{"Ann", -0.8f}, {"Bob", 0.8f}});
    EXPECT_TRUE(voice->isMuted("BOB"));
    EXPECT_EQ(voice->volume("Bob"), 1.5f);
    EXPECT_FALSE(voice->isMuted("Ann"));
    EXPECT_EQ(voice->volume("Nobody"), 1.0f);
    // Leaving and coming back: a fresh stream.
    voice->setSpeakers({{"Ann", 0.0f}});
    voice->setSpeakers({{"Ann", 0.0f}, {"Bob", 0.0f}});
    EXPECT_FALSE(voice->isMuted("Bob"));
    EXPECT_EQ(voice->volume("Bob"), 1.0f);
}

TEST_F(VoiceChatTest, TheRoomSpreadsTheOthersByTheirSeats) {
    struct Case {
        std::vector<std::string> members;
        std::string me;
        std::vector<float> pans;
    };
    const Case cases[] = {
        {{"Ann", "Me", "Bob", "Cid"}, "me", {-0.8f, 1.6f * 2 / 3 - 0.8f, 0.8f}},
        {{"Me", "Bob"}, "Me", {0.8f}},
        {{"Bob", "ME"}, "Me", {-0.8f}},
        {{"Bob"}, "Me", {0.0f}},
        {{"Me"}, "Me", {}},
    };
    for (const Case& c : cases) {
        auto room = voiceRoom(c.members, c.me);
        ASSERT_EQ(room.size(), c.pans.size());
        for (std::size_t i = 0; i < room.size(); ++i)
            EXPECT_NEAR(room[i].pan, c.pans[i], 1e-6);
    }
}

TEST_F(VoiceChatTest, TheMicrophoneRestartsOnlyForAnotherDeviceOrChannel) {
    state->inputNames = {{"Microphone", 2}};
    voice->setSpeakers({{"Bob", 0.0f}});
    ASSERT_TRUE(voice->setMicOpen(true));
    EXPECT_EQ(state->captureOpens, 1);
    voice->setMicrophone("", 0);
    EXPECT_EQ(state->captureOpens, 1);
    voice->setMicrophone(hexId("Microphone"), 1);
    EXPECT_EQ(state->captureOpens, 2);
    EXPECT_EQ(state->captureIdentifier, "Microphone");
    EXPECT_NE(logText().find("voice: microphone \"Microphone\", channel 2 of 2"),
              std::string::npos);
    // Only the chosen channel is coded: heard through the monitor, the tone
    // on the other channel is lost.
    ASSERT_TRUE(voice->setMonitor(true));
    auto first = tone(480 * 20, 2, 0);
    state->capture(first.data(), 480 * 20);
    EXPECT_LT(peak(play(9600)), 0.01f);
    auto second = tone(480 * 20, 2, 1);
    state->capture(second.data(), 480 * 20);
    EXPECT_GT(peak(play(9600)), 0.05f);
    EXPECT_TRUE(voice->setMicrophone(hexId("Gone"), 0));
    EXPECT_NE(logText().find("voice: the chosen microphone is gone, the system's default instead"),
              std::string::npos);
    EXPECT_TRUE(voice->micOpen());
}

TEST_F(VoiceChatTest, WithoutAMicrophoneTheFlagsStayClear) {
    state->refuseCapture = true;
    EXPECT_FALSE(voice->setMicOpen(true));
    EXPECT_FALSE(voice->setMonitor(true));
    EXPECT_FALSE(voice->micOpen());
    EXPECT_FALSE(voice->monitor());
    EXPECT_NE(logText().find("voice: no microphone"), std::string::npos);
    // A microphone that will not reopen on another channel: nothing is heard,
    // and the flags say so.
    state->refuseCapture = false;
    ASSERT_TRUE(voice->setMicOpen(true));
    ASSERT_TRUE(voice->setMonitor(true));
    state->refuseCapture = true;
    EXPECT_FALSE(voice->setMicrophone("", 1));
    EXPECT_FALSE(voice->micOpen());
    EXPECT_FALSE(voice->monitor());
    VoiceChat::Figures f;
    EXPECT_FALSE(voice->figures("", f)); // the monitor stream is gone
}

// The whole road on its real threads: a capture thread speaks, the sender
// thread sends, a receive thread hands the relayed frames back for "Bob",
// and an audio thread mixes the voice-chat bus.
TEST_F(VoiceChatTest, CaptureToSendAndReceiveToMixRunConcurrently) {
    voice->setSpeakers({{"Bob", 0.5f}});
    ASSERT_TRUE(voice->setMicOpen(true));
    ASSERT_TRUE(voice->setMonitor(true));
    std::atomic<bool> done{false};
    std::atomic<float> loudest{0.0f};
    FakeCard* card = state->card("");
    ASSERT_NE(card, nullptr);
    std::thread audio([&] {
        while (!done.load()) {
            auto out = card->mix(kPeriod);
            nowMs += 5;
            loudest.store(std::max(loudest.load(), peak(out)));
            pauseFor(std::chrono::microseconds(500));
        }
    });
    std::thread receive([&] {
        while (!done.load()) {
            for (const std::string& f : transport.takeBinary())
                transport.receiveBinary(relayed("Bob", f));
            pauseFor(std::chrono::microseconds(300));
        }
    });
    // Frames coded and not yet played from Bob's jitter buffer.
    const auto outstanding = [&] {
        VoiceChat::Figures f;
        voice->figures("Bob", f);
        const auto played = static_cast<std::int64_t>(f.packets) -
                            static_cast<std::int64_t>(f.buffered) / kVoiceFrameSamples;
        return static_cast<std::int64_t>(voice->framesCoded()) - played;
    };
    std::thread microphone([&] {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (int i = 0; i < 300; ++i) {
            auto samples = tone(240, state->captureChannels, 0, i * 240);
            state->capture(samples.data(), 240);
            pauseFor(std::chrono::microseconds(200));
            // Far faster than a real microphone: it keeps within half the
            // jitter buffer's room, which a mixer thread held up on a busy
            // machine would otherwise overflow.
            while (outstanding() > 32 && std::chrono::steady_clock::now() < guard)
                pauseFor(std::chrono::microseconds(200));
        }
    });
    microphone.join();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (packetsOf("Bob") < 150 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    done.store(true);
    receive.join();
    audio.join();
    EXPECT_EQ(voice->framesCoded(), 150u);
    EXPECT_EQ(packetsOf("Bob"), voice->framesSent());
    EXPECT_GT(loudest.load(), 0.05f);
}

} // namespace
} // namespace qbk::test
