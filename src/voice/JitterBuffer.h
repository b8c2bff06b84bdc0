#pragma once
// The adaptive jitter buffer of one voice. Packets go in on the producer
// thread (the receive thread, or the capture thread for the monitor); the
// audio thread decodes them as it plays, so a packet that is not there in
// time is concealed at once instead of leaving a hole.
//
// Threads. One producer calls push; one consumer (the audio thread) calls
// read. They meet in a single-producer, single-consumer queue of packets:
// the producer fills a slot, then publishes the head (release); the consumer
// takes it, then publishes the tail (release). Everything else, the decoder
// included, belongs to the consumer; the figures are atomics any thread may
// read. Neither side allocates, locks or waits.
//
// Target. The delay the buffer keeps is set from how late packets come: a
// packet's lateness is its arrival less the earliest arrival its number
// allowed so far within its talk spurt (the sender codes a frame every 10
// ms, and a pause consumes no number, so each spurt has its own reference).
// The target is the lateness that covers kCover percent of the last
// kHistory packets, plus a frame: about a frame on a clean link, enough for
// real jitter as soon as a few packets show it, and back down once the late
// ones have left the window. While frames are being lost it keeps one frame
// more (two while runs of them are), so that the next packet is there to
// rebuild a lost one from. Only packets that come while the voice plays (or
// is concealed, waiting, or has just stopped) are measured: what comes
// after the buffer fell silent starts a spurt of its own, and so does what
// a stall held back before a spurt began to play, so neither a pause nor a
// stall raises the target; one packet raises it by two frames at most.
//
// Playing. A spurt starts once two packets are there and its first has
// waited what the target covers, counted from the earliest its number
// allowed (the earliest seen so far is never earlier than the true one, so
// this is never too soon). A missing packet whose successor is there is
// rebuilt from the successor's forward error correction copy, or concealed
// when more are missing. When nothing newer is there the buffer conceals
// for up to two frames: a packet arriving meanwhile was late (an underrun);
// none arriving means the talker stopped, and the buffer falls silent. The
// next packet arriving soon after that (within kAloneMs) was late after
// all: it plays at once, what was lost before it concealed. A packet that
// arrives alone while silent only updates the decoder when it is a pause's
// comfort-noise refresh; one of speech (a stall held up what follows it)
// waits for the rest, up to kKeepMs.
//
// Compressing. Each sample that starts to play has waited some time since
// its packet's earliest arrival; more than the lateness the target covers
// and a read is too much, and it is cut out of the decoded audio, a pitch
// period at a time (TimeCompress), none longer than the excess: one cut per
// 200 ms when it is a little over, one a frame when it is more than half a
// frame over, two when it is 50 ms over and three when 100 ms over (after a
// stall: the words held back play up to about twice as fast, none lost).
// Hearing yourself has no lateness to go by: there the lowest level over a
// window says how much is too much.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qbk {

class VoiceDecoder;

class JitterBuffer {
public:
    static constexpr int kFrame = 480;
    // Before any packet has shown its lateness.
    static constexpr std::uint32_t kStartTarget = 960;
    static constexpr std::uint32_t kMinTarget = 480;
    // Packets that start playing, at the least: one alone is a pause's
    // comfort-noise refresh until the next one shows otherwise.
    static constexpr int kStartPackets = 2;
    static constexpr std::uint32_t kMaxTarget = 5760;
    // Packets whose lateness sets the target, and the share of them it
    // covers, in percent.
    static constexpr int kHistory = 200;
    static constexpr int kCover = 99;
    // Frames concealed with nothing newer before the talker is taken to
    // have stopped.
    static constexpr int kWaitFrames = 2;
    // A packet with no neighbour within this time is alone.
    static constexpr std::int64_t kAloneMs = 60;
    // How long a lone packet of speech waits for what a stall held back.
    static constexpr std::int64_t kKeepMs = 1000;
    static constexpr std::size_t kMaxPacket = 1500;
    static constexpr int kSlots = 64;

    // `local`: the packets come from this machine's microphone (the
    // monitor), so a late one means the two clocks drift apart, not jitter:
    // it is concealed, and the target stays at kStartTarget.
    explicit JitterBuffer(bool local = false);
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Producer: one packet and its sender's sequence number. False (the
    // packet dropped) when it is no Opus packet or the queue is full.
    bool push(std::uint16_t sequence, const unsigned char* packet, std::size_t bytes,
              std::int64_t nowMs);
    // Consumer: fills exactly `count` samples of `out`, silence where none.
    void read(float* out, std::size_t count, std::int64_t nowMs);

    // Figures, readable from any thread.
    bool ok() const { return decoder != nullptr; }
    // Samples waiting: queued, held and decoded but not yet played.
    std::uint64_t buffered() const;
    std::uint32_t target() const { return targetNow.load(std::memory_order_relaxed); }
    std::uint64_t accepted() const { return pushed.load(std::memory_order_relaxed); }
    // Frames played from their own packet.
    std::uint64_t decoded() const { return decodedFrames.load(std::memory_order_relaxed); }
    // Frames rebuilt from the next packet's copy.
    std::uint64_t recovered() const { return recoveredFrames.load(std::memory_order_relaxed); }
    // Frames concealed: lost packets and late ones waited for.
    std::uint64_t concealed() const { return concealedFrames.load(std::memory_order_relaxed); }
    // Late packets waited for while the talker was still talking.
    std::uint64_t underruns() const { return lateCount.load(std::memory_order_relaxed); }
    // Times playing stopped: the ends of talk spurts and the stalls.
    std::uint64_t gaps() const { return stops.load(std::memory_order_relaxed); }
    // Samples dropped by time compression.
    std::uint64_t compressed() const { return compressedSamples.load(std::memory_order_relaxed); }

private:
    struct Packet {
        std::uint16_t sequence = 0;
        std::uint16_t bytes = 0;
        int samples = 0;
        std::int64_t arrival = 0;
        unsigned char data[kMaxPacket];
    };
    struct Held {
        bool used = false;
        std::uint64_t number = 0; // the sequence unwrapped
        int samples = 0;
        std::int64_t arrival = 0;
        std::uint16_t bytes = 0;
        unsigned char data[kMaxPacket];
    };

    void take();
    // Playing stopped so shortly before `ms` that what comes then was late.
    bool resumes(std::int64_t ms) const { return !playing && ms - stoppedAt <= kAloneMs; }
    void hold(const Packet& p);
    void measure(std::uint64_t number, std::int64_t arrival);
    void retarget();
    Held* find(std::uint64_t number);
    void drop(Held& h);
    bool newest(std::uint64_t& number) const;
    std::uint64_t level() const;
    void dropAlone(std::int64_t nowMs);
    // Decodes or conceals the next frame into `pcm`; false when the talker
    // stopped.
    bool produce(std::int64_t nowMs);
    void decodeInto(Held& h);
    void mergeLate();
    std::int64_t waitOver(std::int64_t nowMs, std::size_t done) const;
    void maybeCompress(std::int64_t nowMs, std::size_t done);
    void publish();

    // Shared.
    Packet queue[kSlots];
    std::atomic<std::uint32_t> head{0};
    std::atomic<std::uint32_t> tail{0};
    std::atomic<std::uint64_t> queuedSamples{0};
    std::atomic<std::uint64_t> heldSamples{0};
    std::atomic<std::uint32_t> targetNow{kStartTarget};
    std::atomic<std::uint64_t> pushed{0};
    std::atomic<std::uint64_t> decodedFrames{0};
    std::atomic<std::uint64_t> recoveredFrames{0};
    std::atomic<std::uint64_t> concealedFrames{0};
    std::atomic<std::uint64_t> lateCount{0};
    std::atomic<std::uint64_t> stops{0};
    std::atomic<std::uint64_t> compressedSamples{0};

    const bool local;
    // Consumer only.
    std::unique_ptr<VoiceDecoder> decoder;
    Held held[kSlots];
    int heldCount = 0;
    bool haveNumber = false;
    std::uint64_t lastNumber = 0;
    bool playing = false;
    // When playing last stopped, for a packet that shows it was only late.
    std::int64_t stoppedAt = INT64_MIN / 2;
    std::uint64_t next = 0;
    int waited = 0;
    std::uint32_t targetSamples = kStartTarget;
    std::uint32_t coveredSamples = kStartTarget - kFrame;
    // The numbers of the last frame found lost, and of the last one lost
    // with the next.
    bool haveLoss = false;
    std::uint64_t lastLoss = 0;
    bool haveRun = false;
    std::uint64_t lastRun = 0;
    // The lateness of the last kHistory packets, in ms, oldest overwritten.
    std::int32_t history[kHistory] = {};
    int historyCount = 0;
    int historyNext = 0;
    bool measured = false;
    // The current spurt's earliest arrival less 10 ms per number. Its first
    // packet is left out: playing waits for the second anyway, and a pause's
    // refresh frame followed closely by speech is no reference.
    bool spurtStarted = false;
    bool rebase = false;
    bool haveEarliest = false;
    std::int64_t earliest = 0;
    std::uint64_t playedSinceCompress = 0;
    // The lowest level of the last 250 ms of playing, and of the current one.
    std::uint64_t windowPlayed = 0;
    std::uint64_t windowLow = 0;
    std::uint64_t lastWindowLow = 0;
    std::uint64_t cutSinceWindow = 0;
    std::uint32_t readSize = kFrame;
    bool haveWindow = false;
    static constexpr int kPcm = 16384;
    float pcm[kPcm];
    int pcmStart = 0;
    int pcmEnd = 0;
    // When a lone packet of speech was decoded while silent.
    std::int64_t keptAt = 0;
    std::uint64_t keptFrames = 0;
};

} // namespace qbk
