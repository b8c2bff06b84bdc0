// Voice across a table of the real reference server: SDL's "disk" driver
// writes Bert's output to a file, and Anna's microphone is a virtual device
// fed in step with it.
#include "JitteryRelay.h"
#include "VoiceTable.h"

#include "audio/FakeDevices.h"

#include "res/Paths.h"
#include "voice/JitterBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace qbk::test {
namespace {

constexpr int kRate = 48000;

// A rising chirp, 300 Hz to 3 kHz.
std::vector<float> chirp(int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    const double f0 = 300.0, f1 = 3000.0, length = static_cast<double>(frames) / kRate;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / kRate;
        double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * length));
        out[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(phase));
    }
    return out;
}

// The left channel of a float32 stereo file.
std::vector<float> readLeft(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    float pair[2];
    std::vector<float> left;
    while (in.read(reinterpret_cast<char*>(pair), sizeof pair))
        left.push_back(pair[0]);
    return left;
}

struct Match {
    long lag = 0;
    double correlation = 0.0;
};

// The lag in [from, to) where `signal` best matches `reference`, normalised.
Match bestMatch(const std::vector<float>& signal, const std::vector<float>& reference, long from,
                long to) {
    Match best;
    double refEnergy = 0.0;
    for (float r : reference)
        refEnergy += static_cast<double>(r) * r;
    for (long lag = std::max(0L, from); lag < to; ++lag) {
        if (static_cast<std::size_t>(lag) + reference.size() > signal.size()) break;
        double dot = 0.0, energy = 0.0;
        const float* s = signal.data() + lag;
        for (std::size_t i = 0; i < reference.size(); ++i) {
            dot += static_cast<double>(s[i]) * reference[i];
            energy += static_cast<double>(s[i]) * s[i];
        }
        double c = energy > 0.0 ? dot / std::sqrt(refEnergy * energy) : 0.0;
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

class VoiceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir / "bert.raw").c_str(), 1);
        // The driver's own pace: one buffer per buffer's time, as a card.
        unsetenv("SDL_DISKAUDIODELAY");
    }

    // Seats Anna on the virtual microphone.
    bool seatAnna(VoiceTable& table, std::uint16_t port) {
        return table.seat(table.anna, "Anna", port, false, std::make_unique<FakeDevices>(mic));
    }

    // What Anna says once her microphone opens: `lead` seconds of silence,
    // then `mono`, then silence.
    void microphone(VoiceSeat& anna, double lead, const std::vector<float>& mono) {
        std::string id;
        anna.engine->findInput("", id, micChannels);
        micChannels = std::max(1, micChannels);
        std::vector<float> all(static_cast<std::size_t>(lead * kRate), 0.0f);
        all.insert(all.end(), mono.begin(), mono.end());
        said.assign(all.size() * static_cast<std::size_t>(micChannels), 0.0f);
        for (std::size_t i = 0; i < all.size(); ++i)
            said[i * static_cast<std::size_t>(micChannels)] = all[i];
    }

    // Opens Anna's microphone; from then on her device runs on Bert's
    // card's clock. SDL's disk driver keeps its pace by sleeping a buffer's
    // time after each buffer, so on a busy machine two of its devices drift
    // apart by several percent and Bert would play faster than Anna speaks,
    // which real cards at one nominal rate do not do.
    bool openMic(VoiceTable& table) {
        micOpenedAt = playedByBert(table);
        micFed = 0;
        return table.anna.voice->setMicOpen(true);
    }

    // Frames Bert's card has played.
    static long playedByBert(VoiceTable& table) {
        return static_cast<long>(table.bert.engine->frameTime(Bus::VoiceChat));
    }

    // Bert's card has played `seconds` since Anna's microphone opened; hands
    // her device every period his card has played meanwhile (in one go when
    // the test was late, as a card's buffer would).
    bool bertPlayed(VoiceTable& table, double seconds) {
        constexpr long kPeriod = 480;
        const long played = playedByBert(table) - micOpenedAt;
        const std::vector<float> quiet(static_cast<std::size_t>(kPeriod * micChannels), 0.0f);
        while (micFed + kPeriod <= played) {
            const auto at = static_cast<std::size_t>(micFed * micChannels);
            const float* period =
                at + quiet.size() <= said.size() ? said.data() + at : quiet.data();
            EXPECT_TRUE(mic->capture(period, static_cast<int>(kPeriod)));
            micFed += kPeriod;
        }
        return played >= static_cast<long>(seconds * kRate);
    }

    TempDataFolder data;
    TempDir dir;
    ReferenceServer server;
    std::shared_ptr<FakeState> mic = std::make_shared<FakeState>();
    int micChannels = 1;
    std::vector<float> said; // interleaved, micChannels
    long micOpenedAt = 0;
    long micFed = 0;
};

TEST_F(VoiceServerTest, AnnasChirpIsHeardInBertsOutputOnHerSide) {
    ASSERT_TRUE(server.start()) << server.error();
    VoiceTable table(server);
    ASSERT_TRUE(seatAnna(table, server.port())) << table.error();
    ASSERT_TRUE(table.seat(table.bert, "Bert", server.port(), true)) << table.error();
    ASSERT_TRUE(table.sitTogether()) << table.error();

    const double lead = 0.3;
    const std::vector<float> signal = chirp(kRate);
    microphone(table.anna, lead, signal);
    ASSERT_TRUE(openMic(table));
    // The disk driver keeps its own pace, not the wall clock's: where Bert's
    // output file stands is the frames his card has mixed so far.
    const long mixedAtOpen = micOpenedAt;
    // An eighth of a second from the chirp's middle, searched from the moment
    // the microphone opened to a second later: Bert's card plays past that.
    const long expected = mixedAtOpen + static_cast<long>((lead + 0.5) * kRate);
    const double searched = lead + 0.5 + 1.0 + 0.125;
    const auto opened = std::chrono::steady_clock::now();
    VoiceChat::Figures heard;
    ASSERT_TRUE(table.until([&] {
        return bertPlayed(table, searched) && table.bert.voice->figures("Anna", heard) &&
               heard.packets >= 90;
    }));
    table.anna.voice->setMicOpen(false);
    // How the run went, so that a failure on a loaded machine tells where
    // the time went.
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    std::printf("Bert's card mixed %.2f s in %.2f s; %llu packets, %llu decoded, %llu "
                "concealed, %llu stops, %.0f ms cut\n",
                static_cast<double>(
                    static_cast<long>(table.bert.engine->frameTime(Bus::VoiceChat)) - mixedAtOpen) /
                    kRate,
                wall, static_cast<unsigned long long>(heard.packets),
                static_cast<unsigned long long>(heard.decoded),
                static_cast<unsigned long long>(heard.concealed),
                static_cast<unsigned long long>(heard.gaps),
                static_cast<double>(heard.compressed) / 48.0);
    // Closing Bert's card completes his output file.
    table.bert.voice.reset();
    table.bert.engine.reset();

    std::vector<float> left = readLeft(dir / "bert.raw");
    std::vector<float> piece(signal.begin() + kRate / 2, signal.begin() + kRate / 2 + kRate / 8);
    ASSERT_GT(left.size(), static_cast<std::size_t>(expected + kRate / 8));
    Match m = bestMatch(left, piece, expected - kRate / 20, expected + kRate);
    EXPECT_GT(m.correlation, 0.5) << "at lag " << m.lag;
    const double delayMs = 1000.0 * static_cast<double>(m.lag - expected) / kRate;
    std::printf("delay through the disk driver: %.1f ms (correlation %.2f)\n", delayMs,
                m.correlation);
    RecordProperty("delay_ms", std::to_string(delayMs));
    // Anna is listed first, Bert second: she is on his left.
    {
        std::ifstream in(dir / "bert.raw", std::ios::binary);
        float pair[2];
        double l = 0, r = 0;
        while (in.read(reinterpret_cast<char*>(pair), sizeof pair)) {
            l += std::fabs(pair[0]);
            r += std::fabs(pair[1]);
        }
        EXPECT_GT(l, 2.0 * r);
    }
}

TEST_F(VoiceServerTest, AJitteryLossyLinkIsConcealedWithoutBurstsOfUnderruns) {
    server.setVoiceDrop(0.05);
    ASSERT_TRUE(server.start()) << server.error();
    JitteryRelay relay(server.port(), 100);
    ASSERT_TRUE(relay.start());
    VoiceTable table(server);
    ASSERT_TRUE(seatAnna(table, server.port())) << table.error();
    ASSERT_TRUE(table.seat(table.bert, "Bert", relay.port(), true)) << table.error();
    ASSERT_TRUE(table.sitTogether()) << table.error();

    // Four seconds of chirps back to back: Anna never pauses.
    std::vector<float> speech;
    for (int i = 0; i < 4; ++i) {
        auto c = chirp(kRate);
        speech.insert(speech.end(), c.begin(), c.end());
    }
    microphone(table.anna, 0.2, speech);
    ASSERT_TRUE(openMic(table));
    VoiceChat::Figures heard;
    ASSERT_TRUE(table.until(
        [&] { return bertPlayed(table, 5.0) && table.bert.voice->figures("Anna", heard); }));
    table.anna.voice->setMicOpen(false);
    const int stalls = relay.stalls();
    std::printf("packets %llu, concealed %llu, underruns %llu, gaps %llu, target %u, stalls %d\n",
                static_cast<unsigned long long>(heard.packets),
                static_cast<unsigned long long>(heard.concealed),
                static_cast<unsigned long long>(heard.underruns),
                static_cast<unsigned long long>(heard.gaps), heard.target, stalls);
    EXPECT_GT(heard.packets, 300u);
    EXPECT_GT(heard.concealed, 5u); // the server dropped some
    EXPECT_GT(stalls, 0);
    // A stall may run the buffer dry once, and the target follows the
    // jitter: it leaves the latest few packets in a hundred to be waited
    // for, a frame concealed each, and never a run of them.
    const auto allowed = static_cast<std::uint64_t>(stalls);
    const std::uint64_t uncovered = heard.packets * (100 - JitterBuffer::kCover) / 50;
    EXPECT_LE(heard.underruns, allowed + uncovered + 5);
    EXPECT_LE(heard.gaps, 2 * allowed + 8);
}

} // namespace
} // namespace qbk::test
