#include "voice/JitterBuffer.h"

#include "voice/OpusCodec.h"
#include "voice/TimeCompress.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qbk {
namespace {

// 50 ms over: two cuts a frame; 100 ms over: three (after a stall).
constexpr std::uint64_t kFarOver = 2400;
constexpr std::uint64_t kVeryFarOver = 4800;
// Closer: one cut per 200 ms of playing, a few ms per second; more than half
// a frame over (a late packet waited for, a sender whose clock runs fast),
// one a frame.
constexpr std::uint64_t kCompressEvery = 9600;
constexpr std::uint64_t kCompressOften = 480;
// Hearing yourself: the lowest level of a window less what was cut since
// tells whether it is still over. A spurt's first window is shorter: it
// starts with the two packets it waited for, a frame more than it needs.
constexpr std::uint64_t kWindow = 12000;
// The fade from a stand-in frame into the late packet it stood in for.
constexpr int kMerge = 96;
constexpr std::uint64_t kFirstWindow = 4800;

} // namespace

JitterBuffer::JitterBuffer(bool local_) : local(local_), decoder(VoiceDecoder::make()) {
    std::memset(pcm, 0, sizeof pcm);
}

JitterBuffer::~JitterBuffer() = default;

bool JitterBuffer::push(std::uint16_t sequence, const unsigned char* packet, std::size_t bytes,
                        std::int64_t nowMs) {
    if (bytes == 0 || bytes > kMaxPacket) return false;
    const int samples = VoiceDecoder::samplesIn(packet, bytes);
    if (samples <= 0 || samples > kVoiceMaxDecode) return false;
    const std::uint32_t h = head.load(std::memory_order_relaxed);
    if (h - tail.load(std::memory_order_acquire) >= kSlots) return false;
    Packet& p = queue[h % kSlots];
    p.sequence = sequence;
    p.bytes = static_cast<std::uint16_t>(bytes);
    p.samples = samples;
    p.arrival = nowMs;
    std::memcpy(p.data, packet, bytes);
    queuedSamples.fetch_add(static_cast<std::uint64_t>(samples), std::memory_order_relaxed);
    pushed.fetch_add(1, std::memory_order_relaxed);
    head.store(h + 1, std::memory_order_release);
    return true;
}

std::uint64_t JitterBuffer::buffered() const {
    return queuedSamples.load(std::memory_order_relaxed) +
           heldSamples.load(std::memory_order_relaxed);
}

void JitterBuffer::take() {
    const std::uint32_t h = head.load(std::memory_order_acquire);
    std::uint32_t t = tail.load(std::memory_order_relaxed);
    for (; t != h; ++t) {
        const Packet& p = queue[t % kSlots];
        hold(p);
        queuedSamples.fetch_sub(static_cast<std::uint64_t>(p.samples), std::memory_order_relaxed);
        tail.store(t + 1, std::memory_order_release);
    }
    if (rebase) {
        spurtStarted = false;
        rebase = false;
    }
    retarget();
}

JitterBuffer::Held* JitterBuffer::find(std::uint64_t number) {
    Held& h = held[number % kSlots];
    return h.used && h.number == number ? &h : nullptr;
}

void JitterBuffer::drop(Held& h) {
    h.used = false;
    --heldCount;
}

bool JitterBuffer::newest(std::uint64_t& number) const {
    bool any = false;
    for (const Held& h : held)
        if (h.used && (!any || h.number > number)) {
            number = h.number;
            any = true;
        }
    return any;
}

void JitterBuffer::hold(const Packet& p) {
    // Unwrapped around the newest number seen, so 65535 is followed by 65536.
    // The start leaves room below for packets that arrive out of order.
    std::uint64_t number;
    if (!haveNumber) {
        number = (std::uint64_t{1} << 32) + p.sequence;
        haveNumber = true;
        lastNumber = number;
    } else {
        const auto diff = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(p.sequence - static_cast<std::uint16_t>(lastNumber)));
        number = lastNumber + static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
        if (diff > 0) lastNumber = number;
    }
    // Silent and empty: the spurt starts where it starts, whatever was lost
    // before it.
    if (!playing && heldCount == 0) {
        next = number;
        // Measured against itself: what comes after the buffer fell silent
        // is a new spurt, a pause's refresh frame (which would look as late
        // as the pause is long) or what a stall held back. Soon after it
        // stopped, it is the talker's next packet, late: what comes with it
        // is measured as late, and the reference starts afresh after them,
        // since it may as well be the next spurt after a short pause.
        if (resumes(p.arrival))
            rebase = true;
        else
            spurtStarted = false;
    }
    bool restart = number >= next + kSlots;
    if (number < next) {
        std::uint64_t last = 0;
        if (next - number >= kSlots)
            restart = true;
        else if (playing) {
            measure(number, p.arrival);
            return; // too late: played or concealed already
        } else if (newest(last) && last - number < kSlots)
            next = number; // out of order while silent: it goes first
        else
            restart = true;
    }
    if (restart) {
        // A jump no link makes (the sender started again): begin afresh.
        for (Held& h : held)
            h.used = false;
        heldCount = 0;
        next = number;
        lastNumber = number;
        spurtStarted = false;
        if (playing) {
            playing = false;
            stops.fetch_add(1, std::memory_order_relaxed);
        }
    }
    Held& h = held[number % kSlots];
    if (h.used && h.number == number) return; // a copy
    measure(number, p.arrival);
    if (h.used) {
        drop(h);
    }
    h.used = true;
    h.number = number;
    h.samples = p.samples;
    h.arrival = p.arrival;
    h.bytes = p.bytes;
    std::memcpy(h.data, p.data, p.bytes);
    ++heldCount;
}

void JitterBuffer::measure(std::uint64_t number, std::int64_t arrival) {
    if (local) return;
    const std::int64_t offset = arrival - 10 * static_cast<std::int64_t>(number);
    if (!spurtStarted) {
        spurtStarted = true;
        haveEarliest = false;
        return;
    }
    const std::int64_t waits = targetSamples / (kVoiceRate / 1000);
    if (haveEarliest && !playing && !resumes(arrival) && offset - earliest > waits) {
        // Later than the buffer waits for before it has started: nothing
        // underran, the link stalled. What came before it is no reference.
        spurtStarted = false;
        haveEarliest = false;
        return measure(number, arrival);
    }
    if (!haveEarliest || offset < earliest) {
        earliest = offset;
        haveEarliest = true;
    }
    // One packet raises the target by two frames at most.
    history[historyNext] = static_cast<std::int32_t>(
        std::min<std::int64_t>({offset - earliest, waits + 20, kMaxTarget / (kVoiceRate / 1000)}));
    historyNext = (historyNext + 1) % kHistory;
    historyCount = std::min(historyCount + 1, kHistory);
    measured = true;
}

void JitterBuffer::retarget() {
    // Once per read however many came: a burst is taken in one go.
    if (measured) {
        measured = false;
        // The lateness that kCover percent of the window do not exceed.
        std::int32_t sorted[kHistory];
        std::copy(history, history + historyCount, sorted);
        const int rank = (historyCount * kCover + 99) / 100 - 1;
        std::nth_element(sorted, sorted + rank, sorted + historyCount);
        coveredSamples = static_cast<std::uint32_t>(sorted[rank]) * (kVoiceRate / 1000);
    }
    // While packets are being lost, a frame more: the next packet is then
    // there to rebuild a lost one from, instead of a frame concealed while
    // waiting to see whether it was only late. Two while runs of them are.
    const std::uint32_t losing = (haveLoss && next - lastLoss < kHistory ? kFrame : 0) +
                                 (haveRun && next - lastRun < kHistory ? kFrame : 0);
    targetSamples =
        std::clamp<std::uint32_t>(coveredSamples + kFrame + losing, kMinTarget, kMaxTarget);
}

std::uint64_t JitterBuffer::level() const {
    // What is decoded plus what the held packets will give, a frame for each
    // one missing in between.
    std::uint64_t out = static_cast<std::uint64_t>(pcmEnd - pcmStart);
    std::uint64_t last = 0;
    if (!newest(last)) return out;
    for (std::uint64_t n = next; n <= last; ++n) {
        const Held& h = held[n % kSlots];
        out += h.used && h.number == n ? static_cast<std::uint64_t>(h.samples) : kFrame;
    }
    return out;
}

namespace {

// Louder than the room a microphone rests on.
bool spoken(const float* x, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n) > VoiceEncoder::kQuietLevel;
}

} // namespace

void JitterBuffer::dropAlone(std::int64_t nowMs) {
    // While silent, the oldest packet is alone when nothing came within
    // kAloneMs after it and that long has passed: a pause's refresh frame.
    while (heldCount > 0) {
        Held* first = find(next);
        if (!first) {
            // Packets wait with a hole before them: start at the oldest.
            std::uint64_t oldest = ~std::uint64_t{0};
            for (const Held& h : held)
                if (h.used) oldest = std::min(oldest, h.number);
            next = oldest;
            first = find(next);
        }
        Held* after = nullptr;
        for (std::uint64_t n = next + 1; n < next + kSlots && !after; ++n)
            after = find(n);
        if (after && after->arrival - first->arrival <= kAloneMs) return;
        if (nowMs - first->arrival <= kAloneMs) return;
        // The decoder hears it all the same, so the next spurt starts from
        // the talker's noise. Speech is no pause's noise, though: what
        // followed it is held up on the way, and it plays first when that
        // comes (kept a while, not for ever).
        const int n =
            pcmEnd + kVoiceMaxDecode <= kPcm
                ? decoder->decode(first->data, first->bytes, pcm + pcmEnd, kVoiceMaxDecode)
                : 0;
        if (n > 0 && spoken(pcm + pcmEnd, n)) {
            pcmEnd += n;
            keptAt = nowMs;
            ++keptFrames;
        }
        drop(*first);
        ++next;
    }
}

void JitterBuffer::decodeInto(Held& h) {
    const int n = decoder->decode(h.data, h.bytes, pcm + pcmEnd, kVoiceMaxDecode);
    drop(h);
    ++next;
    if (n > 0) {
        pcmEnd += n;
        decodedFrames.fetch_add(1, std::memory_order_relaxed);
    } else {
        // A packet that parsed but would not decode: a frame concealed.
        const int c = decoder->conceal(pcm + pcmEnd, kFrame);
        if (c > 0) pcmEnd += c;
        concealedFrames.fetch_add(1, std::memory_order_relaxed);
    }
}

bool JitterBuffer::produce(std::int64_t nowMs) {
    if (Held* h = find(next)) {
        // It came while we were concealing: late, not lost.
        if (waited > 0) lateCount.fetch_add(1, std::memory_order_relaxed);
        waited = 0;
        decodeInto(*h);
        return true;
    }
    std::uint64_t last = 0;
    if (newest(last) && last > next) {
        // Lost: rebuilt from the next packet's copy when it is there.
        waited = 0;
        haveLoss = true;
        lastLoss = next;
        if (Held* h = find(next + 1)) {
            const int n = decoder->recover(h->data, h->bytes, pcm + pcmEnd, kFrame);
            if (n > 0) {
                pcmEnd += n;
                recoveredFrames.fetch_add(1, std::memory_order_relaxed);
                ++next;
                return true;
            }
        }
        // The next one lost too.
        haveRun = true;
        lastRun = next;
        const int n = decoder->conceal(pcm + pcmEnd, kFrame);
        if (n > 0) pcmEnd += n;
        concealedFrames.fetch_add(1, std::memory_order_relaxed);
        ++next;
        return true;
    }
    if (waited < kWaitFrames) {
        // Nothing newer yet: conceal while waiting to see whether the talker
        // stopped or the packet is late.
        const int n = decoder->conceal(pcm + pcmEnd, kFrame);
        if (n > 0) pcmEnd += n;
        concealedFrames.fetch_add(1, std::memory_order_relaxed);
        ++waited;
        return true;
    }
    // The talker stopped. The frames waited for were never sent (a pause
    // consumes no sequence number), so the next spurt starts at `next`.
    waited = 0;
    playing = false;
    stoppedAt = nowMs;
    stops.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::int64_t JitterBuffer::waitOver(std::int64_t nowMs, std::size_t done) const {
    // How long the sample about to play has waited since the earliest its
    // packet could have come (the spurt's earliest arrival for its number),
    // less what the lateness asks: the target's cover and a read, since a
    // packet is needed at the read that starts before its first sample
    // plays. In samples; the earliest only falls as packets come, so this
    // never says more than is true.
    const auto pending = static_cast<std::int64_t>(pcmEnd - pcmStart);
    const std::int64_t wait =
        (nowMs - earliest - 10 * static_cast<std::int64_t>(next)) * (kVoiceRate / 1000) +
        static_cast<std::int64_t>(done) + pending;
    const std::int64_t asked = static_cast<std::int64_t>(targetSamples) - kFrame + readSize;
    return wait - asked;
}

void JitterBuffer::mergeLate() {
    // The packet waited for came while its stand-in still plays: the rest of
    // the stand-in goes, faded into the packet over kMerge samples, rather
    // than hold the voice back a whole frame for made-up sound and then cut
    // real speech to catch up.
    Held* h = find(next);
    if (!h || pcmEnd - pcmStart <= kMerge || pcmEnd + kVoiceMaxDecode > kPcm) return;
    float* fresh = pcm + pcmEnd;
    const int n = decoder->decode(h->data, h->bytes, fresh, kVoiceMaxDecode);
    drop(*h);
    ++next;
    waited = 0;
    lateCount.fetch_add(1, std::memory_order_relaxed);
    if (n <= kMerge) {
        // Would not decode: the stand-in plays on for it.
        concealedFrames.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    decodedFrames.fetch_add(1, std::memory_order_relaxed);
    const int dropped = pcmEnd - pcmStart - kMerge;
    for (int i = 0; i < kMerge; ++i) {
        const float w = (static_cast<float>(i) + 0.5f) / kMerge;
        pcm[pcmStart + i] = pcm[pcmStart + i] * (1.0f - w) + fresh[i] * w;
    }
    std::memmove(pcm + pcmStart + kMerge, fresh + kMerge,
                 static_cast<std::size_t>(n - kMerge) * sizeof(float));
    pcmEnd = pcmStart + n;
    compressedSamples.fetch_add(static_cast<std::uint64_t>(dropped), std::memory_order_relaxed);
}

void JitterBuffer::maybeCompress(std::int64_t nowMs, std::size_t done) {
    // Far over (after a stall) two cuts a frame, three when 100 ms over,
    // else one now and then.
    for (int round = 0; round < 3; ++round) {
        std::uint64_t excess = 0;
        bool far = false;
        if (!local) {
            if (!haveEarliest) return;
            const std::int64_t over = waitOver(nowMs, done);
            if (over <= 0) return;
            excess = static_cast<std::uint64_t>(over);
            far = excess > kFarOver;
        } else {
            // Our own microphone on our own card: no lateness to go by, only
            // how low the level fell over the last window. The level is taken
            // before each read, so its lowest is reached just before a packet
            // comes: then it needs one read's worth and the margin for
            // lateness, the target less its frame.
            const std::uint64_t enough = targetSamples - kFrame + readSize;
            far = level() > targetSamples + kFarOver;
            const std::uint64_t low = lastWindowLow - std::min(lastWindowLow, cutSinceWindow);
            if (haveWindow && low > enough) excess = low - enough;
            if (far) excess = kCompressMaxLag;
        }
        const std::uint64_t every = excess > kFrame / 2 ? kCompressOften : kCompressEvery;
        const bool over = excess > 0 && playedSinceCompress >= every;
        if (!far && (round > 0 || !over)) return;
        if (round == 2 && excess <= kVeryFarOver) return;
        // Two frames of decoded speech to cut a period out of.
        while (pcmEnd - pcmStart < 2 * kFrame) {
            Held* h = find(next);
            if (!h || pcmEnd + kVoiceMaxDecode > kPcm) return;
            decodeInto(*h);
        }
        // No more than the buffer is over: a longer cut would leave the next
        // read short, and the frame concealed then would put it back.
        const int cut =
            compressOnce(pcm + pcmStart, pcmEnd - pcmStart,
                         static_cast<int>(std::min<std::uint64_t>(excess, kCompressMaxLag)));
        if (cut <= 0) return;
        pcmEnd -= cut;
        playedSinceCompress = 0;
        cutSinceWindow += static_cast<std::uint64_t>(cut);
        compressedSamples.fetch_add(static_cast<std::uint64_t>(cut), std::memory_order_relaxed);
    }
}

void JitterBuffer::read(float* out, std::size_t count, std::int64_t nowMs) {
    take();
    readSize = static_cast<std::uint32_t>(std::min<std::size_t>(count, kMaxTarget));
    if (!decoder) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    if (!playing) {
        if (resumes(nowMs) && heldCount > 0) {
            // Not a pause: the talker's next packet, late.
            stops.fetch_sub(1, std::memory_order_relaxed);
            lateCount.fetch_add(1, std::memory_order_relaxed);
            stoppedAt = INT64_MIN / 2;
            playing = true;
            waited = 0;
        }
    }
    if (!playing) {
        if (pcmEnd > pcmStart && nowMs - keptAt > kKeepMs) {
            pcmStart = pcmEnd = 0;
            keptFrames = 0;
        }
        dropAlone(nowMs);
        // Remote voices start when the first packet has waited what the
        // lateness asks since the earliest it could have come; the earliest
        // seen so far is never earlier than the true one, so this is never
        // too soon. Without a reference, when the buffer holds the target.
        if (heldCount >= kStartPackets &&
            (!local && haveEarliest ? waitOver(nowMs, 0) >= 0 : level() >= targetSamples)) {
            playing = true;
            waited = 0;
            haveWindow = false;
            windowPlayed = kWindow - kFirstWindow;
            cutSinceWindow = 0;
            windowLow = ~std::uint64_t{0};
            playedSinceCompress = kCompressEvery;
        }
    }
    std::size_t done = 0;
    if (playing) {
        // A lone word kept while silent plays now: it counts as played.
        if (keptFrames > 0) {
            decodedFrames.fetch_add(keptFrames, std::memory_order_relaxed);
            keptFrames = 0;
        }
        if (waited > 0) mergeLate();
        const std::uint64_t now = level();
        windowLow = std::min(windowLow, now);
        while (done < count) {
            if (pcmStart == pcmEnd) {
                pcmStart = pcmEnd = 0;
                if (!produce(nowMs)) break;
                if (waited == 0) maybeCompress(nowMs, done);
            }
            const auto n =
                std::min<std::size_t>(count - done, static_cast<std::size_t>(pcmEnd - pcmStart));
            std::memcpy(out + done, pcm + pcmStart, n * sizeof(float));
            pcmStart += static_cast<int>(n);
            done += n;
        }
        if (pcmStart == pcmEnd) pcmStart = pcmEnd = 0;
        playedSinceCompress += done;
        windowPlayed += done;
        if (windowPlayed >= kWindow) {
            lastWindowLow = windowLow;
            cutSinceWindow = 0;
            haveWindow = true;
            windowLow = ~std::uint64_t{0};
            windowPlayed = 0;
        }
    }
    std::fill(out + done, out + count, 0.0f);
    publish();
}

void JitterBuffer::publish() {
    std::uint64_t held = static_cast<std::uint64_t>(pcmEnd - pcmStart);
    for (const Held& h : this->held)
        if (h.used) held += static_cast<std::uint64_t>(h.samples);
    heldSamples.store(held, std::memory_order_relaxed);
    targetNow.store(targetSamples, std::memory_order_relaxed);
}

} // namespace qbk
