// The jitter buffer on a simulated timeline: real Opus packets of a voiced
// signal arrive when a schedule says, and the test plays the audio thread,
// reading 5 ms every 5 ms.
#include "voice/JitterBuffer.h"
#include "voice/OpusCodec.h"
#include "voice/TimeCompress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace qbk {
namespace {

constexpr int kFrame = 480;
constexpr int kRead = 240;

// Voice-like talk: syllables of 150 ms, each on a pitch of its own with its
// harmonics, rising in over 20 ms, so that no frame predicts a syllable's
// start.
float vowel(long i) {
    const long syllable = i / 7200, at = i % 7200;
    const double f0 = 110.0 + 37.0 * static_cast<double>((syllable * 7) % 5);
    const double t = static_cast<double>(at) / 48000.0;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h)
        v += std::sin(2 * std::numbers::pi * f0 * h * t + h * syllable) / h;
    const double rise = std::min(1.0, static_cast<double>(at) / 960.0);
    return static_cast<float>(0.25 * rise * v);
}

std::vector<std::string> encode(int frames, int lossPercent = 10) {
    auto encoder = VoiceEncoder::make(lossPercent);
    std::vector<std::string> out;
    std::vector<float> pcm(kFrame);
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrame; ++i)
            pcm[static_cast<std::size_t>(i)] = vowel(static_cast<long>(f) * kFrame + i);
        unsigned char packet[1000];
        int n = encoder->encode(pcm.data(), packet, sizeof packet);
        EXPECT_GT(n, 2);
        out.emplace_back(reinterpret_cast<char*>(packet), static_cast<std::size_t>(n));
    }
    return out;
}

struct Arrival {
    std::int64_t ms;        // when it reaches the buffer
    std::uint16_t sequence; // the sender's number
    int packet;             // which packet of the talk
};

// Packets on time: packet i (sequence first + i) arrives at start + 10 i ms.
std::vector<Arrival> onTime(int from, int count, std::int64_t start, std::uint16_t first = 0) {
    std::vector<Arrival> out;
    for (int i = 0; i < count; ++i)
        out.push_back({start + 10 * i, static_cast<std::uint16_t>(first + from + i), from + i});
    return out;
}

struct Played {
    std::vector<float> out;
    // The buffer's level and target every 100 ms.
    std::vector<std::uint64_t> level;
    std::vector<std::uint32_t> target;
    std::uint32_t highestTarget = 0;
};

Played play(JitterBuffer& buffer, const std::vector<std::string>& packets,
            std::vector<Arrival> arrivals, std::int64_t totalMs) {
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    Played run;
    std::size_t next = 0;
    std::vector<float> chunk(kRead);
    for (std::int64_t ms = 0; ms < totalMs; ms += 5) {
        while (next < arrivals.size() && arrivals[next].ms <= ms) {
            const std::string& p = packets[static_cast<std::size_t>(arrivals[next].packet)];
            EXPECT_TRUE(buffer.push(arrivals[next].sequence,
                                    reinterpret_cast<const unsigned char*>(p.data()), p.size(),
                                    arrivals[next].ms));
            ++next;
        }
        if (ms % 100 == 0) {
            run.level.push_back(buffer.buffered());
            run.target.push_back(buffer.target());
        }
        buffer.read(chunk.data(), kRead, ms);
        run.highestTarget = std::max(run.highestTarget, buffer.target());
        run.out.insert(run.out.end(), chunk.begin(), chunk.end());
    }
    return run;
}

// The longest run of exact zeros in [from, to), in samples.
long longestSilence(const std::vector<float>& v, std::size_t from, std::size_t to) {
    long best = 0, now = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) {
        now = v[i] == 0.0f ? now + 1 : 0;
        best = std::max(best, now);
    }
    return best;
}

double correlation(const float* a, const float* b, std::size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

TEST(JitterBuffer, APauseIsNotTakenForAnUnderrun) {
    // Three spurts of half a second, 800 ms apart. A pause consumes no
    // sequence number, so the numbers run on across it.
    const auto packets = encode(150);
    std::vector<Arrival> talk;
    for (int s = 0; s < 3; ++s) {
        auto spurt = onTime(50 * s, 50, 100 + 1300 * s);
        talk.insert(talk.end(), spurt.begin(), spurt.end());
    }
    auto buffer = std::make_unique<JitterBuffer>();
    Played run = play(*buffer, packets, talk, 4200);
    EXPECT_LE(run.highestTarget, JitterBuffer::kStartTarget);
    EXPECT_EQ(buffer->underruns(), 0u);
    EXPECT_EQ(buffer->gaps(), 3u);
    EXPECT_EQ(buffer->decoded(), 150u); // every word heard
    // Each spurt plays whole: no hole inside one.
    for (int s = 0; s < 3; ++s) {
        const std::size_t from = static_cast<std::size_t>((100 + 1300 * s + 40) * 48);
        EXPECT_EQ(longestSilence(run.out, from, from + 400 * 48), 0) << "spurt " << s;
    }
}

// What a pause sends: the packets the encoder makes of a room's noise at
// -66 dBFS that are more than DTX silence (the refresh frames).
std::vector<std::string> refreshFrames(int count) {
    auto encoder = VoiceEncoder::make();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.0005f, 0.0005f);
    std::vector<std::string> out;
    std::vector<float> pcm(kFrame);
    for (int f = 0; f < 2000 && static_cast<int>(out.size()) < count; ++f) {
        for (float& x : pcm)
            x = noise(random);
        unsigned char packet[1000];
        const int n = encoder->encode(pcm.data(), packet, sizeof packet, false);
        if (n > 2) out.emplace_back(reinterpret_cast<char*>(packet), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(static_cast<int>(out.size()), count);
    return out;
}

TEST(JitterBuffer, LoneFramesOfAPauseStaySilentButALoneWordWaitsForTheRest) {
    // After a spurt, the refresh frames of the pause come one by one, 215 ms
    // apart; then the talker speaks again.
    auto packets = encode(110);
    const auto refresh = refreshFrames(5);
    std::copy(refresh.begin(), refresh.end(), packets.begin() + 50);
    auto talk = onTime(0, 50, 100);
    for (int i = 0; i < 5; ++i)
        talk.push_back({700 + 215 * i, static_cast<std::uint16_t>(50 + i), 50 + i});
    auto again = onTime(55, 50, 2000);
    // A stall holds up all but the first packet of it for 200 ms: that one
    // is speech, not a pause's noise, and waits for them.
    for (auto& a : again)
        if (a.packet > 55 && a.ms < 2210) a.ms = 2210;
    talk.insert(talk.end(), again.begin(), again.end());
    auto buffer = std::make_unique<JitterBuffer>();
    Played run = play(*buffer, packets, talk, 3000);
    // From the end of the spurt's concealed tail to the next spurt: silence.
    const std::size_t quietFrom = 680 * 48, quietTo = 2200 * 48;
    EXPECT_EQ(longestSilence(run.out, quietFrom, quietTo), static_cast<long>(quietTo - quietFrom));
    EXPECT_EQ(buffer->decoded(), 100u); // every word, none of the noise
    EXPECT_EQ(buffer->underruns(), 0u);
    EXPECT_LE(run.highestTarget, JitterBuffer::kStartTarget);
    // The words held back play whole, faster.
    EXPECT_EQ(longestSilence(run.out, 2220 * 48, 2500 * 48), 0);
}

// Talk of `count` packets sent every 10 ms from 100 ms on, each delayed by
// `late(i)` ms on the way, in order as TCP delivers.
std::vector<Arrival> delayed(int count, const std::function<int(int)>& late) {
    std::vector<Arrival> out = onTime(0, count, 100);
    std::int64_t last = 0;
    for (int i = 0; i < count; ++i) {
        Arrival& a = out[static_cast<std::size_t>(i)];
        a.ms = std::max(last, a.ms + late(i));
        last = a.ms;
    }
    return out;
}

// The lateness (ms) that `percent` of arrivals [from, to) do not exceed,
// against the earliest arrival of the whole talk.
int latenessCovering(const std::vector<Arrival>& talk, int from, int to, int percent) {
    std::int64_t earliest = INT64_MAX;
    for (const Arrival& a : talk)
        earliest = std::min(earliest, a.ms - 10 * a.packet);
    std::vector<std::int64_t> late;
    for (int i = from; i < to; ++i)
        late.push_back(talk[static_cast<std::size_t>(i)].ms - 10 * i - earliest);
    std::sort(late.begin(), late.end());
    return static_cast<int>(late[late.size() * static_cast<std::size_t>(percent) / 100]);
}

TEST(JitterBuffer, TheTargetCoversTheLatenessOfRecentPackets) {
    // One long spurt each; `calmFrom`: the packet from which the link is
    // clean again (none: jittery to the end).
    std::mt19937 random(11);
    std::uniform_int_distribution<int> jitter(20, 60);
    struct Case {
        const char* what;
        std::function<int(int)> late;
        int calmFrom;
    };
    const Case cases[] = {
        {"clean", [](int) { return 0; }, 0},
        {"40 +- 20 ms", [&](int) { return jitter(random); }, 1000},
        {"40 +- 20 ms, then calm", [&](int i) { return i < 500 ? jitter(random) : 20; }, 500},
        // Nothing for 50 ms every 200 ms: late, not stalled (waited for).
        {"holds, then calm", [](int i) { return i < 200 && i % 20 < 5 ? 50 - 10 * (i % 20) : 0; },
         200},
    };
    const int count = 1000;
    const auto packets = encode(count);
    for (const Case& c : cases) {
        const auto talk = delayed(count, c.late);
        auto buffer = std::make_unique<JitterBuffer>();
        Played run = play(*buffer, packets, talk, 100 + 10 * count + 400);
        EXPECT_EQ(buffer->decoded(), static_cast<std::uint64_t>(count)) << c.what;
        EXPECT_EQ(buffer->gaps(), 1u) << c.what; // only the end of the talk
        // While jittery, the target covers kCover percent of the packets and little
        // more: a frame and 5 ms above.
        if (c.calmFrom >= 300) {
            const std::size_t at = static_cast<std::size_t>(c.calmFrom / 10); // 100 ms steps
            const auto covered = static_cast<std::uint32_t>(
                latenessCovering(talk, c.calmFrom - 200, c.calmFrom, JitterBuffer::kCover));
            EXPECT_GE(run.target[at], (covered - 2) * 48 + kFrame) << c.what;
            EXPECT_LE(run.target[at], (covered + 5) * 48 + kFrame) << c.what;
            EXPECT_LE(buffer->underruns(), static_cast<std::uint64_t>(c.calmFrom / 20)) << c.what;
        }
        if (c.calmFrom < count) {
            // Clean again: within three seconds, a target of a frame, and the
            // buffer shortened down to it.
            EXPECT_GT(run.highestTarget, c.calmFrom > 0 ? 2u * kFrame : 0u) << c.what;
            for (std::size_t at = static_cast<std::size_t>(c.calmFrom / 10 + 30);
                 at < run.target.size() - 5; ++at) {
                EXPECT_EQ(run.target[at], JitterBuffer::kMinTarget) << c.what << " at " << at;
                EXPECT_LE(run.level[at], JitterBuffer::kMinTarget + 2 * kFrame)
                    << c.what << " at " << at;
            }
        }
    }
}

TEST(JitterBuffer, AStallCostsOneHoleAndTheDelayReturnsToTheTarget) {
    // Talk; at 1 s nothing arrives for 200 ms, then all that was held at once.
    const int count = 400;
    const auto packets = encode(count);
    auto talk = onTime(0, count, 100);
    for (Arrival& a : talk)
        if (a.ms >= 1000 && a.ms < 1200) a.ms = 1200;
    auto buffer = std::make_unique<JitterBuffer>();
    Played run = play(*buffer, packets, talk, 4200);
    EXPECT_EQ(buffer->gaps(), 2u); // the stall and the end of the talk
    EXPECT_EQ(buffer->decoded(), static_cast<std::uint64_t>(count)); // nothing lost
    EXPECT_LE(run.highestTarget, JitterBuffer::kStartTarget);
    // The hole is the stall less what was concealed; one hole, no more.
    EXPECT_GT(longestSilence(run.out, 1000 * 48, 1300 * 48), 100 * 48);
    EXPECT_EQ(longestSilence(run.out, 1300 * 48, 4000 * 48), 0);
    // Right after it the delay is the stall's; what it held back plays up
    // to about twice as fast, so half a second later the delay is the
    // target's again, and stays there.
    EXPECT_GT(run.level[12], 150u * 48);
    for (std::size_t at = 17; at < 40; ++at)
        EXPECT_LE(run.level[at], run.target[at] + kFrame) << "at " << at;
}

TEST(JitterBuffer, ALatePacketTakesOverFromItsStandInAtOnce) {
    // The last packet of a talk comes 7 ms late: a frame is made up while
    // waiting for it, and when it comes the rest of that frame gives way to
    // it instead of playing out first.
    const auto packets = encode(100);
    auto late = onTime(0, 100, 100);
    late.back().ms += 7;
    std::size_t ends[2] = {0, 0};
    for (int lateRun = 0; lateRun < 2; ++lateRun) {
        auto buffer = std::make_unique<JitterBuffer>();
        Played run = play(*buffer, packets, lateRun ? late : onTime(0, 100, 100), 1400);
        EXPECT_EQ(buffer->decoded(), 100u);
        EXPECT_EQ(buffer->underruns(), lateRun ? 1u : 0u);
        // Where the voice ends: the talk, then the stand-ins of the frames
        // waited for after it.
        std::size_t end = run.out.size();
        while (end > 0 && run.out[end - 1] == 0.0f)
            --end;
        ends[lateRun] = end;
    }
    EXPECT_LE(ends[1], ends[0] + 6 * 48);
}

TEST(JitterBuffer, ALostPacketIsRebuiltFromTheNextOneBetterThanConcealed) {
    // The same talk coded with and without forward error correction, each
    // played whole and with packets lost; the lost frames compared with what
    // the whole talk played there.
    const int count = 60;
    struct Case {
        int lossPercent;
        std::vector<int> lost;
        std::uint64_t recovered, concealed; // concealed: at least
    };
    const Case cases[] = {
        // The first frame of a syllable.
        {10, {45}, 1, 0},
        {10, {45, 46}, 1, 1}, // the first concealed (or more, waiting), the second rebuilt
        {0, {45}, 1, 0},      // rebuilt from nothing: concealed by the decoder
    };
    std::map<int, double> single; // loss percent -> correlation of the lost frame
    for (const Case& c : cases) {
        const auto packets = encode(count, c.lossPercent);
        // The second half of the talk, numbers that wrap in the middle of
        // it.
        auto whole = onTime(38, 22, 100, 65500);
        auto holed = whole;
        for (int lost : c.lost)
            holed.erase(std::remove_if(holed.begin(), holed.end(),
                                       [&](const Arrival& a) { return a.packet == lost; }),
                        holed.end());
        auto clean = std::make_unique<JitterBuffer>();
        auto lossy = std::make_unique<JitterBuffer>();
        Played a = play(*clean, packets, whole, 500);
        Played b = play(*lossy, packets, holed, 500);
        EXPECT_EQ(lossy->recovered(), c.recovered);
        EXPECT_GE(lossy->concealed() - clean->concealed(), c.concealed);
        EXPECT_EQ(lossy->gaps(), 1u);
        // Playing starts with the second packet, at 110 ms. The lossy run
        // may conceal a frame first, waiting for the packet after the lost
        // one, and then shorten the voice again: the lost frame is looked
        // for up to two frames later than the whole talk played it.
        const std::size_t at =
            static_cast<std::size_t>((100 + 10 + 10 * (c.lost.front() - 38)) * 48);
        double r = -1.0;
        for (std::size_t lag = 0; lag <= 2 * kFrame; ++lag)
            r = std::max(r, correlation(a.out.data() + at, b.out.data() + at + lag, kFrame));
        if (c.lost.size() == 1) single[c.lossPercent] = r;
    }
    EXPECT_GT(single[10], 0.9);
    EXPECT_GT(single[10], single[0] + 0.05) << single[0];
}

TEST(JitterBuffer, HearingYourselfHoldsItsDelayWhenTheClocksDiffer) {
    // The monitor: every coded packet of talk and of its pauses (DTX), at a
    // microphone clock 2 % fast or slow against the card's.
    std::vector<std::string> packets;
    {
        auto encoder = VoiceEncoder::make();
        std::vector<float> pcm(kFrame);
        for (int f = 0; f < 2000; ++f) {
            const bool talking = (f / 100) % 2 == 0; // a second of talk, a second of pause
            for (int i = 0; i < kFrame; ++i)
                pcm[static_cast<std::size_t>(i)] =
                    talking ? vowel(static_cast<long>(f) * kFrame + i) : 0.0f;
            unsigned char packet[1000];
            int n = encoder->encode(pcm.data(), packet, sizeof packet, false);
            ASSERT_GT(n, 0);
            packets.emplace_back(reinterpret_cast<char*>(packet), static_cast<std::size_t>(n));
        }
    }
    for (double period : {9.8, 10.2}) {
        std::vector<Arrival> arrivals;
        for (int f = 0; f < 2000; ++f)
            arrivals.push_back(
                {100 + static_cast<std::int64_t>(f * period), static_cast<std::uint16_t>(f), f});
        auto buffer = std::make_unique<JitterBuffer>(true);
        Played run =
            play(*buffer, packets, arrivals, 100 + static_cast<std::int64_t>(1990 * period));
        EXPECT_EQ(buffer->gaps(), 0u) << period; // it never fell silent
        // After the first seconds, never more than 20 ms over the target.
        std::uint64_t highest = 0;
        for (std::size_t i = 30; i < run.level.size(); ++i)
            highest = std::max<std::uint64_t>(
                highest, run.level[i] - std::min<std::uint64_t>(run.level[i], run.target[i]));
        EXPECT_LE(highest, 960u) << period;
        EXPECT_EQ(run.highestTarget, JitterBuffer::kStartTarget) << period;
    }
}

TEST(JitterBuffer, WhatIsNoOpusPacketOrFindsTheQueueFullIsRefused) {
    auto buffer = std::make_unique<JitterBuffer>();
    const auto packets = encode(1);
    const auto* good = reinterpret_cast<const unsigned char*>(packets[0].data());
    const unsigned char empty[1] = {0};
    const unsigned char bad[] = {0xff, 0xff, 0xff, 0xff, 0xff};
    std::vector<unsigned char> huge(JitterBuffer::kMaxPacket + 1, 0x08);
    EXPECT_FALSE(buffer->push(0, empty, 0, 0));
    EXPECT_FALSE(buffer->push(0, bad, sizeof bad, 0));
    EXPECT_FALSE(buffer->push(0, huge.data(), huge.size(), 0));
    for (int i = 0; i < JitterBuffer::kSlots; ++i)
        ASSERT_TRUE(buffer->push(static_cast<std::uint16_t>(i), good, packets[0].size(), 0));
    EXPECT_FALSE(buffer->push(64, good, packets[0].size(), 0));
    EXPECT_EQ(buffer->accepted(), 64u);
    EXPECT_EQ(buffer->buffered(), 64u * kFrame);
}

TEST(TimeCompress, CutsOnePeriodOfVoiceOrOfSilenceButNotOfNoise) {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    struct Case {
        const char* what;
        std::function<float(int)> signal;
        bool cuts;
    };
    const Case cases[] = {
        {"vowel", [](int i) { return vowel(i + 4800); }, true},
        {"silence", [](int) { return 0.0f; }, true},
        {"noise", [&](int) { return noise(random); }, false},
    };
    for (const Case& c : cases) {
        std::vector<float> x(960);
        for (int i = 0; i < 960; ++i)
            x[static_cast<std::size_t>(i)] = c.signal(i);
        float steepest = 0.0f;
        for (std::size_t i = 1; i < x.size(); ++i)
            steepest = std::max(steepest, std::fabs(x[i] - x[i - 1]));
        std::vector<float> y = x;
        const int cut = compressOnce(y.data(), 960);
        if (!c.cuts) {
            EXPECT_EQ(cut, 0) << c.what;
            EXPECT_EQ(y, x) << c.what;
            continue;
        }
        EXPECT_GE(cut, kCompressMinLag) << c.what;
        EXPECT_LE(cut, kCompressMaxLag) << c.what;
        // No click: nothing steeper than the signal itself had.
        for (int i = 1; i < 960 - cut; ++i)
            EXPECT_LE(
                std::fabs(y[static_cast<std::size_t>(i)] - y[static_cast<std::size_t>(i - 1)]),
                steepest * 1.2f + 1e-6f)
                << c.what << " at " << i;
        // What follows the cut is the signal as it was.
        EXPECT_EQ(y[static_cast<std::size_t>(960 - cut - 1)], x[959]) << c.what;
        // Told to cut less than a period, it cuts no more than that.
        std::vector<float> z = x;
        const int shorter = compressOnce(z.data(), 960, cut - 1);
        EXPECT_LE(shorter, cut - 1) << c.what;
    }
}

} // namespace
} // namespace qbk
