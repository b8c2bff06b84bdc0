#pragma once
// One mixing graph per bus: the voices (playing sounds), the nodes they feed
// (binaural nodes), and the seven kind gains the results are added with.
//
// Threads. The window thread builds and edits a graph; audio threads read it
// with mix(), one at a time. The audio thread allocates nothing, frees
// nothing, locks nothing and waits for nothing: every parameter it reads is an
// atomic, every structure it walks is published before it can see it and
// freed only after it has left.
//
// One reader at a time: mix() first takes the graph's reader flag with one
// atomic exchange, and a second card that finds it taken skips the graph for
// that call (its part stays silent) instead of waiting. Normally the engine's
// hand-over keeps two cards apart; the flag is what holds when the old card's
// mix stalls past the hand-over's time limit and the new card starts mixing
// the same bus meanwhile.
//
// Adding and removing while the audio thread mixes:
//  - Voices and nodes sit in two singly linked lists with atomic links. Only
//    the window thread changes links: it publishes a new item at the head and
//    unlinks a removed one by pointing its predecessor past it. The removed
//    item's own link is left as it was, so a reader standing on it walks on.
//  - Each mix() increments readsBegun before it loads a list head, and
//    readsDone when it no longer touches any item. After unlinking, the window
//    thread stamps the item with readsBegun; once readsDone has reached the
//    stamp, no read that could have seen the item is still running (reads
//    never overlap, so they end in the order they began), and collect()
//    (window thread) deletes it. The counters are seq_cst, so a read that saw
//    the item is always counted in the stamp.
//  - A bus nobody mixes never advances readsBegun, so its removed items are
//    freed at the next collect().

#include "audio/AudioDataSource.h"
#include "audio/AudioEngine.h"
#include "audio/Decoder.h"
#include "audio/SoftLimiter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace qbk {

// Frames per pass through the graph; a mix call of any length is cut into
// passes of at most this many frames.
inline constexpr int kMixBlock = 512;

using KindGains = std::array<std::atomic<float>, kKindCount>;

struct GraphItem {
    virtual ~GraphItem() = default;
    std::atomic<GraphItem*> next{nullptr};
    // Window thread only.
    std::uint64_t retireStamp = 0;
    GraphItem* retiredNext = nullptr;
};

// A node that voices add their output into; it renders into the bus with its
// kind's gain. Its input holds kMixBlock frames of inputChannels channels.
class MixNode : public GraphItem {
public:
    MixNode(SoundKind kind, int inputChannels);
    const SoundKind kind;
    const int inputChannels;

    // Audio thread. Cleared by the graph before each pass.
    float* input() { return in.get(); }
    // Audio thread: set by a voice that added something in this pass.
    bool fed = false;
    // Audio thread: renders `frames` frames of input() and adds them, times
    // `gain`, into the interleaved stereo `out`.
    virtual void process(int frames, float* out, float gain) = 0;

private:
    std::unique_ptr<float[]> in;
};

// One playing sound: a decoded buffer read at any position, or a sequential
// data source, with its controls.
class Voice : public GraphItem {
public:
    // `target` null: straight into the kind's group; else into that node.
    Voice(SoundKind kind, MixNode* target, std::shared_ptr<const DecodedAudio> data,
          unsigned engineRate);
    // A data source; `owned` (may be null) is the same source when the voice
    // owns it, so that it lives exactly as long as the audio thread may read it.
    Voice(SoundKind kind, MixNode* target, AudioDataSource& source,
          std::unique_ptr<AudioDataSource> owned, unsigned engineRate);
    ~Voice() override;

    const SoundKind kind;
    MixNode* const target;

    // Window thread. `startAt` is a frame time of the bus clock (0: now).
    void start(std::uint64_t startAt);
    void stop();
    void seekFrame(std::uint64_t frame); // in frames of sourceRate()
    void setLooping(bool on);
    void setVolume(float gain) { volume.store(gain, std::memory_order_relaxed); }
    void setPan(float p) { pan.store(p, std::memory_order_relaxed); }
    void setPitch(float p) { pitch.store(p, std::memory_order_relaxed); }
    // Linear fade from the current fade level to `level` over `frames`.
    void fadeTo(float level, std::uint32_t frames);
    bool playing() const;
    bool atEnd() const;
    std::uint64_t lengthFrames() const;
    unsigned sourceRate() const { return rate; }
    bool streamed() const { return source != nullptr; }

    // Audio thread: adds `frames` frames of this voice, starting at bus frame
    // time `now`, into `out` (interleaved stereo, already scaled by
    // `groupGain`) or into the target node's input. `scratch` holds
    // kMixBlock stereo frames.
    void render(int frames, std::uint64_t now, float* out, float groupGain, float* scratch);

private:
    int fetch(float* dst, int frames, double step, bool& ended);
    int fetchDecoded(float* dst, int frames, double step, bool& ended);
    int fetchStream(float* dst, int frames, double step, bool& ended);
    bool nextStreamFrame(float* frame);

    std::shared_ptr<const DecodedAudio> data;
    AudioDataSource* source = nullptr;
    std::unique_ptr<AudioDataSource> ownedSource;
    const int channels;
    const unsigned rate;
    const double baseStep;

    // Written by the window thread, read by the audio thread. A command
    // (start, stop, seek) writes its fields, then increments gen (release).
    std::atomic<std::uint32_t> gen{0};
    std::atomic<bool> want{false};
    std::atomic<std::int64_t> seekTarget{-1};
    std::atomic<std::uint64_t> startAt{0};
    std::atomic<bool> looping{false};
    std::atomic<float> volume{1.0f};
    std::atomic<float> pan{0.0f};
    std::atomic<float> pitch{1.0f};
    // Target level bits << 32 | length in frames; kNoFade when none pending.
    static constexpr std::uint64_t kNoFade = ~0ull;
    std::atomic<std::uint64_t> fadeCommand{kNoFade};
    // Written by the audio thread: the command generation in which the voice
    // ran off its end.
    std::atomic<std::uint32_t> endedGen{~0u};

    // Audio thread only.
    std::uint32_t seenGen = 0;
    bool active = false;
    bool ended = false;
    std::uint64_t startTime = 0;
    std::uint64_t pos = 0;
    double frac = 0.0;
    float fadeLevel = 1.0f;
    float fadeTarget = 1.0f;
    float fadeStep = 0.0f;
    std::uint32_t fadeLeft = 0;
    // Sequential sources: frames at pos and pos + 1, and a staging buffer.
    float cur[2] = {0, 0};
    float nxt[2] = {0, 0};
    bool primed = false;
    // Bit 0: cur is a real frame of the source; bit 1: nxt is.
    unsigned real = 0;
    std::unique_ptr<float[]> stage;
    int stageCount = 0;
    int stageIndex = 0;
};

class BusGraph {
public:
    // `limitRate` (the card rate) > 0: the bus's sum goes through a
    // SoftLimiter before it is added to the card's mix.
    explicit BusGraph(const KindGains& gains, unsigned limitRate = 0);
    // Frees every item; no mix() may be running or start again.
    ~BusGraph();
    BusGraph(const BusGraph&) = delete;
    BusGraph& operator=(const BusGraph&) = delete;

    // Window thread.
    Voice* add(std::unique_ptr<Voice> voice);
    void remove(Voice* voice);
    MixNode* addNode(std::unique_ptr<MixNode> node);
    void removeNode(MixNode* node);
    // Deletes removed items that no mix can still be reading.
    void collect();
    // Waits (at most `limit`) until no mix that may have seen an item
    // removed so far is still running.
    void waitUnused(std::chrono::milliseconds limit);
    // Frames mixed so far: the bus's clock.
    std::uint64_t frameTime() const { return clock.load(std::memory_order_acquire); }

    // Audio thread: adds `frames` stereo frames into `out`. False, touching
    // nothing, when another thread is reading the graph right now.
    bool mix(float* out, int frames);

private:
    void unlink(std::atomic<GraphItem*>& head, GraphItem* item);

    const KindGains& gains;
    std::atomic<GraphItem*> voices{nullptr};
    std::atomic<GraphItem*> nodes{nullptr};
    std::atomic<bool> reading{false};
    std::atomic<std::uint64_t> readsBegun{0};
    std::atomic<std::uint64_t> readsDone{0};
    std::atomic<std::uint64_t> clock{0};
    GraphItem* retired = nullptr;
    std::unique_ptr<float[]> scratch;
    std::unique_ptr<SoftLimiter> limiter;
    std::unique_ptr<float[]> limited; // kMixBlock stereo frames
};

} // namespace qbk
