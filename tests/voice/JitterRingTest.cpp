/*
 * Feeds a jitter ring numbered samples and checks what a read hands back. The tests run on one
 * thread and pass the time in milliseconds themselves, so nothing sleeps. Writes fill the ring,
 * reads start only once the target is reached, and reads also move the target or skip old sound;
 * 480 samples are 10 ms.
 */
#include "voice/JitterRing.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qbk {
namespace {

// Packets of 10 ms whose samples count up from `first`, so a read shows
// exactly which samples it got.
struct Feed {
    JitterRing& ring;
    // Starts at 1 so that no fed sample can be mistaken for silence. It advances even when the
    // ring refuses the packet, which leaves a gap in the numbers.
    float next = 1.0f;
    bool packet(std::int64_t now) {
        std::vector<float> p(480);
        for (float& s : p)
            s = next++;
        return ring.write(p.data(), p.size(), now);
    }
};

std::vector<float> take(JitterRing& ring, std::size_t count, std::int64_t now) {
    // Filled with -1, so a sample that read() leaves untouched does not pass for silence.
    std::vector<float> out(count, -1.0f);
    ring.read(out.data(), count, now);
    return out;
}

bool silent(const std::vector<float>& v) {
    for (float s : v)
        if (s != 0.0f) return false;
    return true;
}

TEST(JitterRing, WaitsForTheTargetThenPlaysInOrder) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    EXPECT_TRUE(silent(take(*ring, 240, 0))); // fed nothing: silence
    feed.packet(0);
    feed.packet(0);
    EXPECT_TRUE(silent(take(*ring, 240, 0))); // 960 < 1440
    EXPECT_EQ(ring->buffered(), 960u);
    feed.packet(0);
    auto out = take(*ring, 240, 0);
    EXPECT_EQ(out.front(), 1.0f);
    EXPECT_EQ(out.back(), 240.0f);
    EXPECT_EQ(ring->buffered(), 1200u);
}

TEST(JitterRing, AnUnderrunWhileTalkingRaisesTheTargetByTenMilliseconds) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    for (int i = 0; i < 3; ++i)
        feed.packet(100);
    // The last packet is only 10 ms old, so running short counts as an underrun.
    auto out = take(*ring, 2000, 110); // 1440 there: short
    EXPECT_EQ(out[1439], 1440.0f);
    EXPECT_EQ(out[1440], 0.0f);
    EXPECT_EQ(ring->target(), 1920u);
    EXPECT_EQ(ring->underruns(), 1u);
    // Now it waits for 1920 samples before playing again.
    for (int i = 0; i < 3; ++i)
        feed.packet(120);
    EXPECT_TRUE(silent(take(*ring, 10, 120)));
    feed.packet(130);
    // Sample 1441 comes first: the silent read before consumed nothing.
    EXPECT_EQ(take(*ring, 10, 130).front(), 1441.0f);
}

TEST(JitterRing, AnUnderrunAfterTheSpeakerStoppedChangesNothing) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    for (int i = 0; i < 3; ++i)
        feed.packet(0);
    take(*ring, 2000, 40); // 40 ms after the last packet: the speaker paused
    EXPECT_EQ(ring->target(), 1440u);
    EXPECT_EQ(ring->underruns(), 0u);
}

TEST(JitterRing, TheTargetStopsAt120Milliseconds) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    // From 1440, nine rounds of +480 reach 5760; the other eleven show that it stays there.
    for (int round = 0; round < 20; ++round) {
        // Below the target the ring would only wait, and the read could not underrun.
        while (ring->buffered() < ring->target())
            feed.packet(0);
        take(*ring, 48000, 0);
    }
    EXPECT_EQ(ring->target(), 5760u);
}

TEST(JitterRing, TenSecondsWithoutUnderrunLowerTheTargetDownTo20Milliseconds) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    for (int i = 0; i < 3; ++i)
        feed.packet(0);
    // A steady speaker: one packet in, one packet out, for 50 s.
    for (int i = 0; i < 5000; ++i) {
        // The clock stays at 0, so the ten seconds can only come from the samples played: 1001
        // reads of 480 are just over 480000.
        feed.packet(0);
        take(*ring, 480, 0);
        if (i == 1000) EXPECT_EQ(ring->target(), 960u); // after 10 s: 1440 - 480
    }
    EXPECT_EQ(ring->target(), 960u);
    EXPECT_EQ(ring->underruns(), 0u);
}

TEST(JitterRing, MoreThan100MillisecondsOverTheTargetIsSkipped) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    for (int i = 0; i < 20; ++i) // 9600 > 1440 + 4800
        feed.packet(0);
    auto out = take(*ring, 1, 0);
    // The read drops the oldest 8160 samples to get back to 1440, so 8161 is the first one heard.
    EXPECT_EQ(out[0], 9600.0f - 1440.0f + 1.0f);
    EXPECT_EQ(ring->buffered(), 1439u);
}

TEST(JitterRing, APacketThatWouldOverflowOneSecondIsDroppedWhole) {
    auto ring = std::make_unique<JitterRing>();
    Feed feed{*ring};
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(feed.packet(0));
    EXPECT_FALSE(feed.packet(0));
    EXPECT_EQ(ring->buffered(), 48000u);
    // Wrapping: after reading, writing continues across the ring's end.
    take(*ring, 1, 0);
    EXPECT_EQ(ring->buffered(), 1439u);
    ASSERT_TRUE(feed.packet(0));
    auto out = take(*ring, 1439 + 480, 0);
    // The refused packet used up 48001 to 48480, so the last sample here is 48960.
    EXPECT_EQ(out.back(), feed.next - 1.0f);
}

} // namespace
} // namespace qbk
