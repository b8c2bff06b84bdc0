#pragma once
// Places sound between left and right: head-related rendering through a
// BinauralEffect when binaural rendering is on and ready, else the balance
// pan law. A node of a bus's mixing graph; voices feed it, it feeds its kind.

#include "audio/binaural/BinauralRenderer.h"

#include <atomic>
#include <memory>

namespace qbk {

// The signal processing of one node, apart from the graph.
//
// Binaural path: input is gathered into blocks of 64 frames; each full block
// is rendered into a ring of 128 stereo frames that the output reads from,
// so the output is the input delayed by exactly 64 frames whatever the
// caller's period. A channel at pan p is rendered by effect A at azimuth
// p * 90 degrees and effect B at the mirrored azimuth, and A is averaged with
// the mirror image of B, so p and -p come out as exact mirror images. A mono
// node renders at its pan; a stereo node renders its channels as two virtual
// loudspeakers at -1/3 and +1/3 and ignores its pan.
//
// Moving sources: a change of pan between blocks is crossfaded over the
// 64-frame block from the old direction to the new one. Both outputs need a
// filter history of the same input, so a mono channel keeps a second pair of
// effects: it is warmed up from the last ten input blocks when a move starts,
// kept running while the source moves, and dropped again once it rests. A
// renderer whose effects crossfade by themselves needs none of this, and one
// whose effects mirror themselves needs no effect B.
//
// Plain path (binaural off, no renderer, renderer not ready yet): stereo is
// copied unchanged; mono follows the balance law, left gain 1 - p for p > 0,
// right gain 1 + p for p < 0, ramped across the call when the pan moved.
//
// Construction and destruction on the window thread; process() on the audio
// thread, allocation-free, lock-free.
class BinauralProcessor {
public:
    // `renderer` may be null (plain only) and must outlive the processor.
    BinauralProcessor(int inputChannels, BinauralRenderer* renderer, const std::atomic<bool>& on);
    ~BinauralProcessor();
    BinauralProcessor(const BinauralProcessor&) = delete;
    BinauralProcessor& operator=(const BinauralProcessor&) = delete;

    int inputChannels() const { return channelCount; }
    // Every effect was made.
    bool effectsOk() const { return ok; }

    // Audio thread: renders `frames` interleaved frames of `in` into
    // `frames` stereo frames of `out`. `fed` false says the input is silent;
    // a node silent for long enough stops rendering until fed again.
    void process(const float* in, int frames, float* out, float pan, bool fed = true);
    // The last process() wrote nothing but zeros (its input was silent and
    // nothing of it is left to ring out): the caller may skip mixing it.
    bool wroteSilence = false;

private:
    struct Pair {
        std::unique_ptr<BinauralEffect> a, b;
        // The direction of the last pan asked for, kept: most blocks repeat it.
        float pan = 2.0f; // out of range: none yet
        float x = 0.0f, z = -1.0f;
    };
    struct Channel {
        Pair pairs[2];
        int primary = 0;
        float block[kBinauralFrames] = {};
        float lastPan = 0.0f;
        bool hasLast = false;
        bool spareLive = false;
        int sinceMove = 0;
        // The last input blocks, oldest at historyNext; mono nodes only.
        std::unique_ptr<float[]> history;
        int historyNext = 0;
    };

    void restart();
    void renderBlock(float pan);
    void renderChannel(Channel& c, int index, float pan);
    bool applyPair(Pair& pair, const float* in, float pan, float* left, float* right);
    void warm(Channel& c, Pair& pair, float pan);
    void plainPan(const float* in, int frames, float* out, float pan);

    const int channelCount;
    BinauralRenderer* renderer;
    const std::atomic<bool>& on;
    bool ok = false;
    Channel channels[2];
    bool wasBinaural = false;
    bool idle = false;
    int silentFrames = 0;
    int counter = 0;
    float accL[kBinauralFrames] = {};
    float accR[kBinauralFrames] = {};
    float tmp[4][kBinauralFrames] = {};
    float ring[128 * 2] = {};
    int readPos = 0;
    int available = 0;
    // Plain path gains reached at the end of the last call.
    float plainL = 1.0f;
    float plainR = 1.0f;
    bool plainStarted = false;
};

// A binaural node in a bus's graph, handed out by the engine (voice chat puts
// one in front of each speaker). Window thread. Destroy every sound feeding
// the node before the node.
class BinauralNode {
public:
    ~BinauralNode();
    BinauralNode(const BinauralNode&) = delete;
    BinauralNode& operator=(const BinauralNode&) = delete;

    // -1 (left) .. 1 (right), clamped.
    void setPan(float pan);
    float pan() const;
    int inputChannels() const;
    bool effectsOk() const;

    struct Impl;
    explicit BinauralNode(std::unique_ptr<Impl> impl);
    Impl& internals() { return *impl; }

private:
    std::unique_ptr<Impl> impl;
};

} // namespace qbk
