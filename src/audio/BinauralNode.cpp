/*
 * Turns mono or stereo input into stereo placed by direction, through the renderer's effects or by
 * plain gains. process() picks the path anew on each call. On the binaural one, samples gather in
 * the channel blocks, a full block passes through renderBlock(), renderChannel() and applyPair(),
 * and the result waits in a ring that the output reads. restart() has to run before the first
 * binaural block after a plain stretch, because it sets up the delay the ring depends on. The
 * graph node adds the result to the mix, and the window-thread handle steers it through an atomic
 * pan.
 */
#include "audio/BinauralNode.h"

#include "audio/EngineImpl.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qbk {
namespace {

constexpr int kBlock = kBinauralFrames;
// Input blocks replayed into a resting pair before it takes over a move:
// longer than the longest head-related response in use (558 taps at 48 kHz).
constexpr int kWarmBlocks = 10;
// Blocks the second pair keeps running after the last move.
constexpr int kKeepAlive = 16;
// Silent input after which a node stops rendering: the ring and the longest
// response have run out by then.
constexpr int kIdleFrames = 2048;

void balance(float pan, float& left, float& right) {
    left = pan > 0.0f ? 1.0f - pan : 1.0f;
    right = pan < 0.0f ? 1.0f + pan : 1.0f;
}

} // namespace

BinauralProcessor::BinauralProcessor(int inputChannels_, BinauralRenderer* renderer_,
                                     const std::atomic<bool>& on_)
    : channelCount(std::clamp(inputChannels_, 1, 2)), renderer(renderer_), on(on_) {
    // Without a renderer ok stays false, which keeps process() on the plain path and away from the
    // null pointer.
    if (!renderer) return;
    ok = true;
    // Stereo nodes render at fixed directions and never need a second pair,
    // nor does a renderer that crossfades moves itself; one that mirrors
    // itself needs no effect B.
    bool moves = channelCount == 1 && !renderer->crossfadesMoves();
    bool mirrors = renderer->mirrorsItself();
    int pairs = moves ? 2 : 1;
    for (int c = 0; c < channelCount; ++c) {
        for (int p = 0; p < pairs; ++p) {
            Pair& pair = channels[c].pairs[p];
            pair.a = renderer->createEffect();
            if (!mirrors) pair.b = renderer->createEffect();
            ok = ok && pair.a && (mirrors || pair.b);
        }
        // Zero-filled, so a move soon after the start warms up on silence. renderChannel() takes
        // the presence of this buffer as the sign that a second pair exists.
        if (moves) channels[c].history.reset(new float[kWarmBlocks * kBlock]());
    }
}

BinauralProcessor::~BinauralProcessor() = default;

void BinauralProcessor::restart() {
    for (Channel& c : channels) {
        for (Pair& p : c.pairs) {
            if (p.a) p.a->reset();
            if (p.b) p.b->reset();
        }
        c.hasLast = false;
        c.spareLive = false;
        c.sinceMove = 0;
        if (c.history) std::fill_n(c.history.get(), kWarmBlocks * kBlock, 0.0f);
    }
    counter = 0;
    std::fill(std::begin(ring), std::end(ring), 0.0f);
    readPos = 0;
    // Counts the zeroed first half of the ring as ready output. This is the 64-frame delay, and it
    // gives the reader something to take before the first block is full.
    available = kBlock;
    silentFrames = 0;
    idle = false;
}

bool BinauralProcessor::applyPair(Pair& pair, const float* in, float pan, float* left,
                                  float* right) {
    // Pan -1, 0 and 1 give x near -1, 0 and 1 with z near 0, -1 and 0, so the middle lies at
    // negative z.
    if (pan != pair.pan) {
        double theta = static_cast<double>(pan) * std::numbers::pi / 2.0;
        pair.x = static_cast<float>(std::sin(theta));
        pair.z = static_cast<float>(-std::cos(theta));
        pair.pan = pan;
    }
    const float x = pair.x;
    const float z = pair.z;
    if (!pair.b) return pair.a->apply(in, x, 0.0f, z, left, right);
    float* aL = tmp[0];
    float* aR = tmp[1];
    float* bL = tmp[2];
    float* bR = tmp[3];
    if (!pair.a->apply(in, x, 0.0f, z, aL, aR)) return false;
    if (!pair.b->apply(in, -x, 0.0f, z, bL, bR)) return false;
    for (int i = 0; i < kBlock; ++i) {
        // B rendered the source on the opposite side, so its right ear stands in for the left one.
        // Negating the pan swaps the roles of A and B, and with them left and right.
        left[i] = 0.5f * (aL[i] + bR[i]);
        right[i] = 0.5f * (aR[i] + bL[i]);
    }
    return true;
}

void BinauralProcessor::warm(Channel& c, Pair& pair, float pan) {
    pair.a->reset();
    pair.b->reset();
    float left[kBlock], right[kBlock];
    for (int k = 0; k < kWarmBlocks; ++k) {
        // Oldest block first: with historyNext at 3 the order is 3 to 9, then 0 to 2. The current
        // block is not among them, as renderChannel() stores it only after rendering.
        int b = (c.historyNext + k) % kWarmBlocks;
        applyPair(pair, c.history.get() + b * kBlock, pan, left, right);
    }
}

void BinauralProcessor::renderChannel(Channel& c, int index, float pan) {
    float left[kBlock], right[kBlock];
    Pair& primary = c.pairs[c.primary];
    Pair& spare = c.pairs[1 - c.primary];
    bool mono = channelCount == 1;
    // A mono channel of a renderer that cannot crossfade by itself.
    bool spareMoves = static_cast<bool>(c.history);
    // The first block after a restart takes its own pan as the old one, so it starts in place
    // instead of sweeping there.
    if (!c.hasLast) {
        c.lastPan = pan;
        c.hasLast = true;
    }
    bool rendered;
    if (spareMoves && pan != c.lastPan) {
        // The pair that rendered the old direction goes on with it (its own
        // history and state are continuous); the other takes the new one.
        if (!c.spareLive) warm(c, spare, pan);
        float newL[kBlock], newR[kBlock];
        rendered = applyPair(primary, c.block, c.lastPan, left, right) &&
                   applyPair(spare, c.block, pan, newL, newR);
        if (rendered) {
            for (int i = 0; i < kBlock; ++i) {
                // The weight runs from 1/64 to 1, so the block ends wholly on the new direction
                // and the next one carries on without a step.
                float w = static_cast<float>(i + 1) / kBlock;
                left[i] += (newL[i] - left[i]) * w;
                right[i] += (newR[i] - right[i]) * w;
            }
        }
        // The pair at the new direction becomes primary. The other stays live, so a further move
        // in the next block can use it without another warm-up.
        c.primary = 1 - c.primary;
        c.spareLive = true;
        c.sinceMove = 0;
        c.lastPan = pan;
    } else {
        rendered = applyPair(primary, c.block, pan, left, right);
        c.lastPan = pan;
        if (c.spareLive) {
            // Blocks 1 to 16 after a move still feed the spare pair and throw its output away. The
            // 17th lets it rest, and the next move then has to warm it.
            if (++c.sinceMove > kKeepAlive) {
                c.spareLive = false;
            } else {
                float dropL[kBlock], dropR[kBlock];
                applyPair(spare, c.block, pan, dropL, dropR);
            }
        }
    }
    if (spareMoves) {
        std::copy_n(c.block, kBlock, c.history.get() + c.historyNext * kBlock);
        c.historyNext = (c.historyNext + 1) % kWarmBlocks;
    }
    // After a failure left and right may hold nothing usable, so they are not added. The plain
    // output still goes through the ring and keeps the same delay.
    if (!rendered) {
        // The renderer could not render this block: the plain law instead.
        if (mono) {
            float gl, gr;
            balance(pan, gl, gr);
            for (int i = 0; i < kBlock; ++i) {
                accL[i] += c.block[i] * gl;
                accR[i] += c.block[i] * gr;
            }
        } else {
            float* acc = index == 0 ? accL : accR;
            for (int i = 0; i < kBlock; ++i)
                acc[i] += c.block[i];
        }
        return;
    }
    for (int i = 0; i < kBlock; ++i) {
        accL[i] += left[i];
        accR[i] += right[i];
    }
}

void BinauralProcessor::renderBlock(float pan) {
    std::fill(std::begin(accL), std::end(accL), 0.0f);
    std::fill(std::begin(accR), std::end(accR), 0.0f);
    if (channelCount == 1) {
        renderChannel(channels[0], 0, pan);
    } else {
        renderChannel(channels[0], 0, -1.0f / 3.0f);
        renderChannel(channels[1], 1, 1.0f / 3.0f);
    }
    // Writes just behind the unread frames. After a restart, the second of two 48-frame calls
    // finds readPos 48 and available 16, so the block lands at 64.
    int w = (readPos + available) & 127;
    for (int i = 0; i < kBlock; ++i) {
        ring[2 * w] = accL[i];
        ring[2 * w + 1] = accR[i];
        w = (w + 1) & 127;
    }
    available += kBlock;
}

void BinauralProcessor::plainPan(const float* in, int frames, float* out, float pan) {
    if (channelCount == 2) {
        std::copy_n(in, frames * 2, out);
        return;
    }
    float gl, gr;
    balance(pan, gl, gr);
    if (!plainStarted) {
        plainL = gl;
        plainR = gr;
        plainStarted = true;
    }
    if (gl == plainL && gr == plainR) {
        for (int i = 0; i < frames; ++i) {
            out[2 * i] = in[i] * gl;
            out[2 * i + 1] = in[i] * gr;
        }
        return;
    }
    // A right gain going from 1 to 0.5 over 4 frames steps by -0.125: 0.875, 0.75, 0.625, 0.5. The
    // last frame reaches the target, where the next call goes on.
    float dl = (gl - plainL) / static_cast<float>(frames);
    float dr = (gr - plainR) / static_cast<float>(frames);
    for (int i = 0; i < frames; ++i) {
        auto k = static_cast<float>(i + 1);
        out[2 * i] = in[i] * (plainL + dl * k);
        out[2 * i + 1] = in[i] * (plainR + dr * k);
    }
    plainL = gl;
    plainR = gr;
}

void BinauralProcessor::process(const float* in, int frames, float* out, float pan, bool fed) {
    if (!(pan == pan)) pan = 0.0f;
    pan = std::clamp(pan, -1.0f, 1.0f);
    bool binaural = ok && on.load(std::memory_order_relaxed) && renderer->ready();
    wroteSilence = false;
    if (!binaural) {
        wasBinaural = false;
        plainPan(in, frames, out, pan);
        wroteSilence = !fed; // silent input: zeros out whatever the gains
        return;
    }
    // On first use available is still 0, and after a plain stretch the ring and effects hold old
    // sound; both cases need the restart.
    if (!wasBinaural) {
        restart();
        wasBinaural = true;
    }
    if (!fed) {
        // With silent calls of 512 frames, three are still rendered so the tail rings out; the
        // fourth reaches 2048 and writes zeros.
        silentFrames += frames;
        if (silentFrames >= kIdleFrames) {
            idle = true;
            wroteSilence = true;
            std::fill_n(out, frames * 2, 0.0f);
            return;
        }
    } else {
        // Everything inside is silence by now: start afresh, keeping the delay.
        if (idle) restart();
        silentFrames = 0;
    }

    for (int i = 0; i < frames;) {
        // Splits the call at block borders. After each piece available equals 64 minus counter, so
        // the ring is refilled just before it would run dry.
        int seg = std::min(frames - i, kBlock - counter);
        for (int c = 0; c < channelCount; ++c) {
            float* block = channels[c].block + counter;
            const float* src = in + static_cast<std::ptrdiff_t>(i) * channelCount + c;
            for (int k = 0; k < seg; ++k)
                block[k] = src[k * channelCount];
        }
        counter += seg;
        if (counter == kBlock) {
            renderBlock(pan);
            counter = 0;
        }
        float* o = out + static_cast<std::ptrdiff_t>(i) * 2;
        for (int k = 0; k < seg; ++k) {
            o[2 * k] = ring[2 * readPos];
            o[2 * k + 1] = ring[2 * readPos + 1];
            readPos = (readPos + 1) & 127;
        }
        available -= seg;
        i += seg;
    }
}

BinauralGraphNode::BinauralGraphNode(SoundKind kind, int inputChannels, BinauralRenderer* renderer,
                                     const std::atomic<bool>& on)
    : MixNode(kind, inputChannels), processor(inputChannels, renderer, on),
      rendered(new float[kMixBlock * 2]()) {}

void BinauralGraphNode::process(int frames, float* out, float gain) {
    processor.process(input(), frames, rendered.get(), pan.load(std::memory_order_relaxed), fed);
    if (processor.wroteSilence) return;
    const float* r = rendered.get();
    for (int i = 0; i < frames * 2; ++i)
        out[i] += r[i] * gain;
}

BinauralNode::BinauralNode(std::unique_ptr<Impl> impl_) : impl(std::move(impl_)) {}

BinauralNode::~BinauralNode() {
    if (impl && impl->graph) impl->graph->removeNode(impl->node);
}

void BinauralNode::setPan(float p) {
    if (!(p == p)) p = 0.0f;
    // Relaxed order is enough, since the pan is a single value and no other data has to arrive
    // with it.
    impl->node->pan.store(std::clamp(p, -1.0f, 1.0f), std::memory_order_relaxed);
}

float BinauralNode::pan() const {
    return impl->node->pan.load(std::memory_order_relaxed);
}

int BinauralNode::inputChannels() const {
    return impl->node->inputChannels;
}

bool BinauralNode::effectsOk() const {
    return impl->node->processor.effectsOk();
}

} // namespace qbk
