/*
 * Mixes a bus's sounds into interleaved stereo while the window thread starts, stops, adds and
 * removes them. Start, stop and seek write atomics and then step gen; render() picks them up at
 * the start of a pass, fetches frames at the wanted speed into a shared scratch buffer and adds
 * them, with volume, pan and fade, to the bus or to a node's input. Within a pass mix() clears fed
 * node inputs, renders the voices and only then runs the nodes, so a node sees the full sum.
 * Removed items wait in a retired list until collect() finds the read counters far enough along.
 */
#include "audio/MixGraph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

namespace qbk {

// The audio thread may not wait: every parameter it reads must be a plain
// lock-free atomic on this platform.
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(std::atomic<GraphItem*>::is_always_lock_free);

namespace {

// Frames a sequential source is read in.
constexpr int kStageFrames = 256;

// std::clamp alone would hand a NaN through. Without the range limit a pan of 1.5 would give a
// left gain of -0.5 and flip that channel's sign.
float clampPan(float p) {
    if (!(p == p)) return 0.0f; // NaN
    return std::clamp(p, -1.0f, 1.0f);
}

} // namespace

// The input must start zeroed: fed is false at first, so mix() does not clear it before the first
// pass.
MixNode::MixNode(SoundKind kind_, int inputChannels_)
    : kind(kind_), inputChannels(inputChannels_),
      in(new float[static_cast<std::size_t>(kMixBlock) *
                   static_cast<std::size_t>(inputChannels_)]()) {}

// channels, rate and baseStep read the member data, because data_ has been moved from by then;
// this relies on data being declared before them. baseStep is source frames per output frame:
// 44100 Hz in a 48000 Hz engine gives 0.91875.
Voice::Voice(SoundKind kind_, MixNode* target_, std::shared_ptr<const DecodedAudio> data_,
             unsigned engineRate)
    : kind(kind_), target(target_), data(std::move(data_)), channels(data->channels),
      rate(data->rate), baseStep(static_cast<double>(data->rate) / engineRate) {}

// data stays null here, and that is what sends fetch() and lengthFrames() to the source. The stage
// has room for two channels.
Voice::Voice(SoundKind kind_, MixNode* target_, AudioDataSource& source_,
             std::unique_ptr<AudioDataSource> owned, unsigned engineRate)
    : kind(kind_), target(target_), source(&source_), ownedSource(std::move(owned)),
      channels(std::clamp(source_.channels(), 1, 2)), rate(source_.sampleRate()),
      baseStep(static_cast<double>(source_.sampleRate()) / engineRate),
      stage(new float[kStageFrames * 2]()) {}

Voice::~Voice() = default;

void Voice::start(std::uint64_t at) {
    // A sound at its end starts again from its first frame.
    if (atEnd()) {
        if (source) source->seek(0);
        seekTarget.store(0, std::memory_order_relaxed);
    }
    startAt.store(at, std::memory_order_relaxed);
    want.store(true, std::memory_order_relaxed);
    // The release pairs with the acquire load in render(): an audio thread that sees the new gen
    // also sees the fields stored above.
    gen.fetch_add(1, std::memory_order_release);
}

void Voice::stop() {
    if (source) source->seek(0);
    seekTarget.store(0, std::memory_order_relaxed);
    want.store(false, std::memory_order_relaxed);
    gen.fetch_add(1, std::memory_order_release);
}

// The source moves before gen steps, so that when render() drops its staged frames it refills from
// the new place. want is left alone: a stopped voice only changes position, while one that ran off
// its end with want still set plays on from the new frame.
void Voice::seekFrame(std::uint64_t frame) {
    if (source) source->seek(frame);
    seekTarget.store(static_cast<std::int64_t>(frame), std::memory_order_relaxed);
    gen.fetch_add(1, std::memory_order_release);
}

// Needs no gen step: fetchDecoded() loads looping on each call, so a change counts from the next
// pass. For a streamed voice the looping is left to the source.
void Voice::setLooping(bool on) {
    if (source) source->setLooping(on);
    looping.store(on, std::memory_order_relaxed);
}

void Voice::fadeTo(float level, std::uint32_t frames) {
    // Negative and NaN levels become 0. With NaN ruled out, the packed word can never equal
    // kNoFade, whose upper half is a NaN pattern.
    if (!(level >= 0.0f)) level = 0.0f;
    // One word carries both values, so the audio thread cannot pair a new level with an old
    // length. A second call before the next pass replaces the first.
    fadeCommand.store(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(level)) << 32 |
                          frames,
                      std::memory_order_relaxed);
}

bool Voice::playing() const {
    return want.load(std::memory_order_relaxed) && !atEnd();
}

// An end counts only for the command it happened under; any later start, stop or seek steps gen
// and so cancels it.
bool Voice::atEnd() const {
    return endedGen.load(std::memory_order_acquire) == gen.load(std::memory_order_relaxed);
}

std::uint64_t Voice::lengthFrames() const {
    return data ? data->frames() : source->lengthFrames();
}

void Voice::render(int frames, std::uint64_t now, float* out, float groupGain, float* scratch) {
    std::uint32_t g = gen.load(std::memory_order_acquire);
    // Commands given between two passes merge into their latest values. A stop() followed by
    // start() leaves seek target 0 and want true, so the sound restarts from its first frame
    // without a silent pass.
    if (g != seenGen) {
        seenGen = g;
        bool w = want.load(std::memory_order_relaxed);
        // Taking the target out leaves -1, which means keep the position; otherwise a later
        // start() would repeat an old seek.
        std::int64_t target = seekTarget.exchange(-1, std::memory_order_relaxed);
        // The second condition covers a decoded sound that ran out just after start() had found it
        // still playing and so set no seek target.
        if (target >= 0 || (w && ended)) {
            pos = target >= 0 ? static_cast<std::uint64_t>(target) : 0;
            frac = 0.0;
            primed = false;
            stageCount = stageIndex = 0;
        }
        ended = false;
        active = w;
        startTime = startAt.load(std::memory_order_relaxed);
    }
    // Taken before the active check, so a fade of length 0 sets the level even on a silent voice.
    // A longer one only advances with frames actually rendered.
    std::uint64_t fade = fadeCommand.exchange(kNoFade, std::memory_order_relaxed);
    if (fade != kNoFade) {
        float level = std::bit_cast<float>(static_cast<std::uint32_t>(fade >> 32));
        auto length = static_cast<std::uint32_t>(fade);
        fadeTarget = level;
        // A new fade starts from the level reached so far, so interrupting one makes no jump: from
        // 0.5 to 0 over 100 frames the step is -0.005.
        fadeLeft = length;
        if (length == 0)
            fadeLevel = level;
        else
            fadeStep = (level - fadeLevel) / static_cast<float>(length);
    }
    if (!active) return;

    int skip = 0;
    // A start inside this pass is placed to the frame: with now 1000, startTime 1100 and 512
    // frames, the first 100 are skipped and 412 fetched. A start beyond the pass waits for a later
    // one.
    if (startTime > now) {
        if (startTime - now >= static_cast<std::uint64_t>(frames)) return;
        skip = static_cast<int>(startTime - now);
    }
    int wanted = frames - skip;
    float p = pitch.load(std::memory_order_relaxed);
    // Also catches NaN. The step stays above zero, so the read position keeps moving.
    if (!(p >= 0.01f)) p = 0.01f;
    double step = p == 1.0f ? baseStep : baseStep * p;
    bool reachedEnd = false;
    int got = fetch(scratch, wanted, step, reachedEnd);

    float gain = volume.load(std::memory_order_relaxed);
    float* dst;
    int outChannels;
    if (target) {
        dst = target->input() + static_cast<std::ptrdiff_t>(skip) * target->inputChannels;
        outChannels = target->inputChannels;
        // Makes mix() clear this input before the next pass. groupGain is left out on this route
        // because the node applies its own kind's gain.
        target->fed = true;
    } else {
        dst = out + static_cast<std::ptrdiff_t>(skip) * 2;
        outChannels = 2;
        gain *= groupGain;
    }
    float pn = clampPan(pan.load(std::memory_order_relaxed));
    // Only the far side is turned down: pan 0.5 gives left 0.5 and right 1, pan -0.25 gives left 1
    // and right 0.75.
    float gl = pn > 0.0f ? 1.0f - pn : 1.0f;
    float gr = pn < 0.0f ? 1.0f + pn : 1.0f;

    // Per-sample fade only while one runs; otherwise constant gains that the
    // compiler vectorises.
    for (int i = 0; i < got;) {
        int run = got - i;
        float f0 = fadeLevel;
        float df = 0.0f;
        if (fadeLeft > 0) {
            // Cuts the run where the fade ends: with 100 fade frames left and 512 fetched, the
            // loop makes a ramp of 100 and then a constant run of 412. The cap keeps the cast to
            // int in range.
            run = std::min<int>(run, static_cast<int>(std::min<std::uint32_t>(fadeLeft, 1u << 30)));
            df = fadeStep;
        }
        const float* s = scratch + static_cast<std::ptrdiff_t>(i) * channels;
        float* d = dst + static_cast<std::ptrdiff_t>(i) * outChannels;
        // A mono target takes no pan, and stereo is averaged into it: 0.8 and 0.4 give 0.6.
        if (outChannels == 1) {
            if (channels == 1) {
                for (int k = 0; k < run; ++k)
                    d[k] += s[k] * gain * (f0 + df * static_cast<float>(k + 1));
            } else {
                for (int k = 0; k < run; ++k)
                    d[k] += 0.5f * (s[2 * k] + s[2 * k + 1]) * gain *
                            (f0 + df * static_cast<float>(k + 1));
            }
        } else if (df == 0.0f) {
            float l = gain * gl * f0, r = gain * gr * f0;
            if (channels == 1) {
                for (int k = 0; k < run; ++k) {
                    d[2 * k] += s[k] * l;
                    d[2 * k + 1] += s[k] * r;
                }
            } else {
                for (int k = 0; k < run; ++k) {
                    d[2 * k] += s[2 * k] * l;
                    d[2 * k + 1] += s[2 * k + 1] * r;
                }
            }
        } else {
            for (int k = 0; k < run; ++k) {
                // k + 1 lets the last frame of a fade land on its target: 0 to 1 over four frames
                // gives 0.25, 0.5, 0.75, 1.
                float f = gain * (f0 + df * static_cast<float>(k + 1));
                float sl = s[channels == 1 ? k : 2 * k];
                float sr = s[channels == 1 ? k : 2 * k + 1];
                d[2 * k] += sl * f * gl;
                d[2 * k + 1] += sr * f * gr;
            }
        }
        if (fadeLeft > 0) {
            fadeLeft -= static_cast<std::uint32_t>(run);
            // Setting the exact target at the end drops the rounding error of the summed steps.
            fadeLevel = fadeLeft == 0 ? fadeTarget : f0 + df * static_cast<float>(run);
        }
        i += run;
    }

    if (reachedEnd) {
        active = false;
        ended = true;
        // Stores seenGen, not the current gen: a command given during this pass has a newer number
        // and is not mistaken for finished.
        endedGen.store(seenGen, std::memory_order_release);
    }
}

int Voice::fetch(float* dst, int frames, double step, bool& reachedEnd) {
    return data ? fetchDecoded(dst, frames, step, reachedEnd)
                : fetchStream(dst, frames, step, reachedEnd);
}

int Voice::fetchDecoded(float* dst, int frames, double step, bool& reachedEnd) {
    const float* d = data->samples.data();
    const std::uint64_t total = data->frames();
    const bool loop = looping.load(std::memory_order_relaxed);
    const auto ch = static_cast<std::size_t>(channels);
    // An empty buffer ends at once even when looping; the modulo below would divide by zero.
    if (total == 0) {
        reachedEnd = true;
        return 0;
    }
    int k = 0;
    // At equal rates and on a whole frame no interpolation is needed, so stretches are copied up
    // to the end of the data and, when looping, on from its start.
    if (step == 1.0 && frac == 0.0) {
        while (k < frames) {
            if (pos >= total) {
                if (!loop) break;
                pos %= total;
            }
            auto count = static_cast<int>(std::min<std::uint64_t>(frames - k, total - pos));
            std::memcpy(dst + k * ch, d + pos * ch,
                        static_cast<std::size_t>(count) * ch * sizeof(float));
            k += count;
            pos += static_cast<std::uint64_t>(count);
        }
    } else {
        // Most blocks stay clear of the end: interpolate without bounds checks.
        double span = frac + step * frames;
        // The margin of 2 covers the right-hand neighbour of the last frame read. From pos 1000,
        // frac 0.5, step 1.5 and 512 frames, the sum is 1770 and the highest index read is 1768.
        if (pos + static_cast<std::uint64_t>(span) + 2 < total) {
            const float* base = d + pos * ch;
            double f = frac;
            if (ch == 1) {
                for (int i = 0; i < frames; ++i) {
                    auto at = static_cast<std::size_t>(f);
                    auto t = static_cast<float>(f - static_cast<double>(at));
                    dst[i] = base[at] + (base[at + 1] - base[at]) * t;
                    f += step;
                }
            } else {
                for (int i = 0; i < frames; ++i) {
                    auto at = static_cast<std::size_t>(f);
                    auto t = static_cast<float>(f - static_cast<double>(at));
                    const float* a = base + 2 * at;
                    dst[2 * i] = a[0] + (a[2] - a[0]) * t;
                    dst[2 * i + 1] = a[1] + (a[3] - a[1]) * t;
                    f += step;
                }
            }
            auto advance = static_cast<std::uint64_t>(f);
            pos += advance;
            frac = f - static_cast<double>(advance);
            return frames;
        }
        for (; k < frames; ++k) {
            if (pos >= total) {
                if (!loop) break;
                // The modulo keeps the overshoot, so a loop stays in step: 100 frames long and at
                // position 101, it goes on at 1.
                pos %= total;
            }
            // The last frame blends towards frame 0 when looping, otherwise towards silence.
            std::uint64_t next = pos + 1 < total ? pos + 1 : (loop ? 0 : total);
            auto f = static_cast<float>(frac);
            for (std::size_t c = 0; c < ch; ++c) {
                float a = d[pos * ch + c];
                float b = next < total ? d[next * ch + c] : 0.0f;
                dst[k * ch + c] = a + (b - a) * f;
            }
            frac += step;
            auto advance = static_cast<std::uint64_t>(frac);
            pos += advance;
            frac -= static_cast<double>(advance);
        }
    }
    // Reported in the same pass as the last frame, so no empty pass is needed to notice the end.
    if (!loop && pos >= total) reachedEnd = true;
    return k;
}

// Hands out one frame, refilling the stage when it is used up. A read that brings nothing yields
// silence and false, and leaves index and count equal, so the next call asks the source again.
bool Voice::nextStreamFrame(float* frame) {
    if (stageIndex == stageCount) {
        stageCount = static_cast<int>(source->read(stage.get(), kStageFrames));
        stageIndex = 0;
        if (stageCount <= 0) {
            stageCount = 0;
            frame[0] = frame[1] = 0.0f;
            return false;
        }
    }
    const float* s = stage.get() + static_cast<std::ptrdiff_t>(stageIndex) * channels;
    frame[0] = s[0];
    frame[1] = channels == 2 ? s[1] : 0.0f;
    ++stageIndex;
    return true;
}

int Voice::fetchStream(float* dst, int frames, double step, bool& reachedEnd) {
    // The voice ends right after the source's last real frame.
    if (!primed) {
        real = (nextStreamFrame(cur) ? 1u : 0u) | (nextStreamFrame(nxt) ? 2u : 0u);
        frac = 0.0;
        primed = true;
    }
    const auto ch = static_cast<std::size_t>(channels);
    int k = 0;
    if (step == 1.0 && frac == 0.0) {
        // At the source's own pace (music, most of the time) frames pass
        // through as they are.
        for (; k < frames; ++k) {
            // A missing frame alone does not end the voice: until the source reports its end, a
            // source that is short of data is played as silence.
            if (!(real & 1u) && source->ended()) {
                reachedEnd = true;
                break;
            }
            for (std::size_t c = 0; c < ch; ++c)
                dst[k * ch + c] = cur[c];
            cur[0] = nxt[0];
            cur[1] = nxt[1];
            real = (real >> 1) | (nextStreamFrame(nxt) ? 2u : 0u);
        }
        return k;
    }
    for (; k < frames; ++k) {
        if (!(real & 1u) && source->ended()) {
            reachedEnd = true;
            break;
        }
        auto f = static_cast<float>(frac);
        for (std::size_t c = 0; c < ch; ++c)
            dst[k * ch + c] = cur[c] + (nxt[c] - cur[c]) * f;
        frac += step;
        // A step above 1 can pass several frames: frac 0.5 plus step 2.5 is 3.0, so the pair moves
        // on three times.
        while (frac >= 1.0) {
            cur[0] = nxt[0];
            cur[1] = nxt[1];
            real = (real >> 1) | (nextStreamFrame(nxt) ? 2u : 0u);
            frac -= 1.0;
        }
    }
    return k;
}

BusGraph::BusGraph(const KindGains& gains_, unsigned limitRate)
    : gains(gains_), scratch(new float[kMixBlock * 2]()) {
    if (limitRate > 0) {
        limiter = std::make_unique<SoftLimiter>(limitRate);
        limited = std::make_unique<float[]>(kMixBlock * 2);
    }
}

BusGraph::~BusGraph() {
    for (auto* head : {voices.load(), nodes.load(), retired}) {
        // Retired items must be followed by retiredNext: their next may still point into the live
        // list, and following it would delete live items twice.
        bool retiredList = head == retired;
        while (head) {
            GraphItem* next = retiredList ? head->retiredNext : head->next.load();
            delete head;
            head = next;
        }
    }
}

Voice* BusGraph::add(std::unique_ptr<Voice> voice) {
    Voice* v = voice.release();
    // The link is set before the head is published; the other way round, a reader could take the
    // new item for the end of the list.
    v->next.store(voices.load(std::memory_order_relaxed), std::memory_order_relaxed);
    voices.store(v, std::memory_order_seq_cst);
    return v;
}

MixNode* BusGraph::addNode(std::unique_ptr<MixNode> node) {
    MixNode* n = node.release();
    n->next.store(nodes.load(std::memory_order_relaxed), std::memory_order_relaxed);
    nodes.store(n, std::memory_order_seq_cst);
    return n;
}

void BusGraph::unlink(std::atomic<GraphItem*>& head, GraphItem* item) {
    GraphItem* prev = nullptr;
    GraphItem* cur = head.load(std::memory_order_relaxed);
    while (cur && cur != item) {
        prev = cur;
        cur = cur->next.load(std::memory_order_relaxed);
    }
    // An item not in this list is left alone, so removing it twice cannot put it in the retired
    // list twice.
    if (!cur) return;
    GraphItem* after = item->next.load(std::memory_order_relaxed);
    (prev ? prev->next : head).store(after, std::memory_order_seq_cst);
    // Read only after the unlinking, or a mix starting in between could see the item uncounted.
    // With 7 reads begun and 6 done the stamp is 7, and the item stays until the seventh ends.
    item->retireStamp = readsBegun.load(std::memory_order_seq_cst);
    item->retiredNext = retired;
    retired = item;
}

void BusGraph::remove(Voice* voice) {
    if (voice) unlink(voices, voice);
}

void BusGraph::removeNode(MixNode* node) {
    if (node) unlink(nodes, node);
}

void BusGraph::collect() {
    std::uint64_t done = readsDone.load(std::memory_order_acquire);
    GraphItem** link = &retired;
    // link points at the pointer leading to the current item, so the first item is removed like
    // any other; after a deletion it stays put and already leads to the next.
    while (*link) {
        GraphItem* item = *link;
        if (done >= item->retireStamp) {
            *link = item->retiredNext;
            delete item;
        } else {
            link = &item->retiredNext;
        }
    }
}

// The limit bounds the wait if a mix stalls. Nothing is deleted here; collect() checks the
// counters again for itself.
void BusGraph::waitUnused(std::chrono::milliseconds limit) {
    std::uint64_t stamp = readsBegun.load(std::memory_order_seq_cst);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (readsDone.load(std::memory_order_acquire) < stamp &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool BusGraph::mix(float* out, int frames) {
    // Acquire and release order the voices' audio-thread state between two
    // cards that take turns on this graph.
    if (reading.exchange(true, std::memory_order_acquire)) return false;
    readsBegun.fetch_add(1, std::memory_order_seq_cst);
    GraphItem* voiceHead = voices.load(std::memory_order_seq_cst);
    GraphItem* nodeHead = nodes.load(std::memory_order_seq_cst);
    std::uint64_t now = clock.load(std::memory_order_relaxed);
    for (int offset = 0; offset < frames;) {
        // A call for 1200 frames becomes passes of 512, 512 and 176.
        int n = std::min(kMixBlock, frames - offset);
        float* card = out + static_cast<std::ptrdiff_t>(offset) * 2;
        // A limited bus is summed on its own first, then limited and added.
        float* o = card;
        if (limiter) {
            o = limited.get();
            std::fill_n(o, n * 2, 0.0f);
        }
        for (GraphItem* it = nodeHead; it; it = it->next.load(std::memory_order_seq_cst)) {
            auto* node = static_cast<MixNode*>(it);
            // Unfed, its input is still all zeros from the last clearing.
            if (node->fed) std::fill_n(node->input(), kMixBlock * node->inputChannels, 0.0f);
            node->fed = false;
        }
        for (GraphItem* it = voiceHead; it; it = it->next.load(std::memory_order_seq_cst)) {
            auto* voice = static_cast<Voice*>(it);
            float g = voice->target
                          ? 1.0f
                          : gains[static_cast<int>(voice->kind)].load(std::memory_order_relaxed);
            voice->render(n, now, o, g, scratch.get());
        }
        for (GraphItem* it = nodeHead; it; it = it->next.load(std::memory_order_seq_cst)) {
            auto* node = static_cast<MixNode*>(it);
            node->process(n, o,
                          gains[static_cast<int>(node->kind)].load(std::memory_order_relaxed));
        }
        if (limiter) {
            // Only this bus's own sum is limited; what the card buffer already held is added to,
            // not changed.
            limiter->process(o, n);
            for (int i = 0; i < n * 2; ++i)
                card[i] += o[i];
        }
        // Each pass has its own start time: a voice due 600 frames after the call began is silent
        // in the first pass and skips 88 frames of the second.
        now += static_cast<std::uint64_t>(n);
        offset += n;
    }
    clock.store(now, std::memory_order_release);
    // Counted only once no item is touched any more, because collect() may delete as soon as it
    // sees the new value.
    readsDone.fetch_add(1, std::memory_order_seq_cst);
    reading.store(false, std::memory_order_release);
    return true;
}

} // namespace qbk
