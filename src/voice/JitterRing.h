#pragma once
// The adaptive jitter buffer of one voice: a one-second ring of 48 kHz mono
// samples with one producer (the receive thread, or the capture thread for
// the monitor) and one consumer (the audio thread).
//
// The producer stores samples, then publishes `written` (release); the
// consumer copies, then publishes `read` (release). `target`, `primed` and
// the play count belong to the consumer; `lastWrite` is written by the
// producer and only compared by the consumer. Neither side allocates,
// locks or waits.
//
// Playing starts once `target` samples (30 ms at first) are buffered. A read
// that runs short while the speaker is still sending (a packet within the
// last 40 ms) raises the target by 10 ms, up to 120 ms; every 10 s without
// such a shortage lowers it by 10 ms, down to 20 ms. More than 100 ms over
// the target is skipped so that latency cannot pile up.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qbk {

class JitterRing {
public:
    static constexpr std::uint64_t kSize = 48000;
    static constexpr std::uint32_t kStartTarget = 1440;
    static constexpr std::uint32_t kStep = 480;
    static constexpr std::uint32_t kMaxTarget = 5760;
    static constexpr std::uint32_t kMinTarget = 960;
    static constexpr std::uint64_t kSkipMargin = 4800;
    static constexpr std::uint64_t kShrinkAfter = 480000;
    static constexpr std::int64_t kSendingMs = 40;

    JitterRing();

    // Producer: appends `n` samples; false (dropping all of them) when the
    // ring would then hold more than one second. `nowMs` is the steady clock.
    bool write(const float* samples, std::size_t n, std::int64_t nowMs);
    // Consumer: fills exactly `count` samples of `out`, silence where none.
    void read(float* out, std::size_t count, std::int64_t nowMs);

    // Any thread: samples buffered now.
    std::uint64_t buffered() const;
    // Consumer's figures, readable from any thread.
    std::uint32_t target() const { return targetNow.load(std::memory_order_relaxed); }
    // Reads that ran short while the speaker was still sending.
    std::uint64_t underruns() const { return shortReads.load(std::memory_order_relaxed); }
    // Every read that ran short once playing, the speaker's pauses included.
    std::uint64_t gaps() const { return allShort.load(std::memory_order_relaxed); }

private:
    alignas(32) float ring[kSize];
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> readPos{0};
    std::atomic<std::int64_t> lastWrite{INT64_MIN / 2};
    // Consumer only (the atomics are for the figures above).
    std::uint32_t targetSamples = kStartTarget;
    bool primed = false;
    std::uint64_t playedSinceAdjust = 0;
    std::atomic<std::uint32_t> targetNow{kStartTarget};
    std::atomic<std::uint64_t> shortReads{0};
    std::atomic<std::uint64_t> allShort{0};
};

} // namespace qbk
