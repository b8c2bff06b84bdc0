/*
 * Positions here are running sample counts that only grow; the index into the ring is the count
 * modulo kSize, so full and empty stay distinct without a spare slot. write copies samples in and
 * then moves its count on, and read does the same on its side. How often read runs short steers
 * how much it wants buffered before playing.
 */
#include "voice/JitterRing.h"

#include <algorithm>
#include <cstring>

namespace qbk {

JitterRing::JitterRing() {
    std::memset(ring, 0, sizeof ring);
}

bool JitterRing::write(const float* samples, std::size_t n, std::int64_t nowMs) {
    const std::uint64_t w = written.load(std::memory_order_relaxed);
    const std::uint64_t r = readPos.load(std::memory_order_acquire);
    // With 40000 samples unread, a block of 9000 would make 49000 and is refused whole, so unread
    // samples are not overwritten.
    if (w + n - r > kSize) return false;
    // A block may wrap: at index 47900, 480 samples go as 100 at the end and 380 at the start.
    std::size_t at = static_cast<std::size_t>(w % kSize);
    std::size_t first = std::min<std::size_t>(n, kSize - at);
    std::memcpy(ring + at, samples, first * sizeof(float));
    std::memcpy(ring, samples + first, (n - first) * sizeof(float));
    written.store(w + n, std::memory_order_release);
    lastWrite.store(nowMs, std::memory_order_relaxed);
    return true;
}

void JitterRing::read(float* out, std::size_t count, std::int64_t nowMs) {
    const std::uint64_t w = written.load(std::memory_order_acquire);
    std::uint64_t r = readPos.load(std::memory_order_relaxed);
    std::uint64_t available = w - r;
    if (!primed) {
        if (available < targetSamples) {
            std::fill(out, out + count, 0.0f);
            return;
        }
        primed = true;
    }
    // At a target of 1440 this starts above 6240 buffered, and only the newest 1440 are kept.
    if (available > targetSamples + kSkipMargin) {
        r = w - targetSamples;
        available = targetSamples;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(available, count));
    std::size_t at = static_cast<std::size_t>(r % kSize);
    std::size_t first = std::min<std::size_t>(n, kSize - at);
    std::memcpy(out, ring + at, first * sizeof(float));
    std::memcpy(out + first, ring, (n - first) * sizeof(float));
    if (n < count) {
        std::fill(out + n, out + count, 0.0f);
        // Waiting for the full target again turns one shortage into one gap instead of a string of
        // small ones.
        primed = false;
        allShort.fetch_add(1, std::memory_order_relaxed);
        if (nowMs - lastWrite.load(std::memory_order_relaxed) < kSendingMs) {
            targetSamples = std::min(targetSamples + kStep, kMaxTarget);
            playedSinceAdjust = 0;
            shortReads.fetch_add(1, std::memory_order_relaxed);
        }
    } else {
        playedSinceAdjust += count;
        // Steps of 480 down from 1440 land exactly on the 960 minimum.
        if (playedSinceAdjust > kShrinkAfter && targetSamples > kMinTarget) {
            targetSamples -= kStep;
            playedSinceAdjust = 0;
        }
    }
    targetNow.store(targetSamples, std::memory_order_relaxed);
    // Published after the copies, because it hands the space back to the producer.
    readPos.store(r + n, std::memory_order_release);
}

std::uint64_t JitterRing::buffered() const {
    // The read position is loaded first: the write count loaded after it cannot be behind it.
    const std::uint64_t r = readPos.load(std::memory_order_acquire);
    const std::uint64_t w = written.load(std::memory_order_acquire);
    return w > r ? w - r : 0;
}

} // namespace qbk
