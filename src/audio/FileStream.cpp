/*
 * Streams a sound file through a ring buffer that one thread fills and another empties.
 * decodeChunk turns a piece of the file into engine-rate frames in `pending`, pushPending moves
 * them into the ring, and read copies them out without a lock. Both indices count frames and only
 * grow; masking them gives the slot. A seek is a handshake of generation numbers, during which
 * read returns nothing. StreamFeeder calls feed under its mutex, so the ring has one writer at a
 * time, and sleeps for the shortest time that slack returns.
 */
#include "audio/FileStream.h"

#include "audio/SoundFileOpen.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace qbk {
namespace {

constexpr sf_count_t kChunkFrames = 2048;
// Decoded on the window thread when a stream opens or seeks, so that it plays
// at once; the feeder thread decodes the rest.
constexpr std::size_t kFirstFrames = 8192;

SNDFILE* sndfile(void* p) {
    return static_cast<SNDFILE*>(p);
}
soxr_t soxrOf(void* p) {
    return static_cast<soxr_t>(p);
}

} // namespace

std::unique_ptr<FileStreamSource> FileStreamSource::open(const std::filesystem::path& path,
                                                         unsigned engineRate,
                                                         StreamFeeder* feeder) {
    SF_INFO info{};
    SNDFILE* f = openSoundFile(path, SFM_READ, &info);
    if (!f) return nullptr;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
        sf_close(f);
        return nullptr;
    }
    // From here the source owns the file, so a later early return closes it through the
    // destructor.
    std::unique_ptr<FileStreamSource> s(new FileStreamSource());
    s->file = f;
    s->fileChannels = info.channels;
    // Mono stays mono; anything wider plays as stereo.
    s->channelCount = info.channels >= 2 ? 2 : 1;
    s->fileRate = static_cast<unsigned>(info.samplerate);
    s->rate = engineRate;
    // Length in engine frames: 44100 frames of a 44100 Hz file become 48000 at an engine rate of
    // 48000.
    s->length =
        static_cast<std::uint64_t>(static_cast<double>(info.frames) * engineRate / s->fileRate);
    s->feeder = feeder;
    s->ring.reset(new float[kCapacity * 2]());
    if (s->fileRate != engineRate) {
        soxr_error_t error = nullptr;
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        s->resampler = soxr_create(s->fileRate, engineRate, static_cast<unsigned>(s->channelCount),
                                   &error, &io, &quality, nullptr);
        if (error || !s->resampler) return nullptr;
    }
    // No lock is needed here, because no other thread knows the source yet.
    s->feed(kFirstFrames);
    return s;
}

FileStreamSource::~FileStreamSource() {
    if (resampler) soxr_delete(soxrOf(resampler));
    if (file) sf_close(sndfile(file));
}

std::size_t FileStreamSource::read(float* out, std::size_t frames) {
    // A mismatch means a seek is still pending, so nothing is handed out rather than frames from
    // the old place. The acquire pairs with the release in feed, which makes flushTo visible along
    // with the new generation.
    std::uint32_t done = doneGen.load(std::memory_order_acquire);
    if (seekGen.load(std::memory_order_acquire) != done) return 0;
    std::uint64_t r = readIndex.load(std::memory_order_relaxed);
    if (done != readerGen) {
        readerGen = done;
        // Skips the stale frames once per seek. The max keeps the index from going backwards when
        // an earlier read, overlapping the seek, already took frames past flushTo.
        r = std::max(r, flushTo.load(std::memory_order_relaxed));
    }
    std::uint64_t w = writeIndex.load(std::memory_order_acquire);
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(w - r, frames));
    const auto ch = static_cast<std::size_t>(channelCount);
    for (std::size_t copied = 0; copied < n;) {
        std::size_t at = (r + copied) & (kCapacity - 1);
        // A copy that crosses the end of the ring is split: 10 frames from slot 65530 go as 6,
        // then 4 from slot 0.
        std::size_t run = std::min(n - copied, kCapacity - at);
        std::memcpy(out + copied * ch, ring.get() + at * ch, run * ch * sizeof(float));
        copied += run;
    }
    // The release comes after the copying, since it gives these slots back to the writer.
    readIndex.store(r + n, std::memory_order_release);
    return n;
}

bool FileStreamSource::ended() const {
    if (seekGen.load(std::memory_order_acquire) != doneGen.load(std::memory_order_acquire))
        return false;
    // eof alone only says that the writer has finished; the reader must also have emptied the
    // ring.
    return eof.load(std::memory_order_acquire) &&
           readIndex.load(std::memory_order_relaxed) == writeIndex.load(std::memory_order_acquire);
}

bool FileStreamSource::seek(std::uint64_t frame) {
    // The target is stored before the generation is bumped with release, so a feed that sees the
    // new generation also sees its target.
    seekTarget.store(frame, std::memory_order_relaxed);
    seekGen.fetch_add(1, std::memory_order_release);
    if (feeder) feeder->feedNow(this, kFirstFrames);
    return true;
}

void FileStreamSource::setLooping(bool on) {
    looping.store(on, std::memory_order_relaxed);
    // Wakes the feeder because a stream that already reached its end has to be rewound by feed
    // before it can go on.
    if (on && feeder) feeder->wake();
}

void FileStreamSource::pushPending() {
    const auto ch = static_cast<std::size_t>(channelCount);
    std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
    std::uint64_t r = readIndex.load(std::memory_order_acquire);
    // Stale frames left by a seek still count as occupied, because the reader may be copying them
    // until it moves its index.
    std::size_t space = kCapacity - static_cast<std::size_t>(w - r);
    std::size_t n = std::min(space, pendingFrames);
    for (std::size_t copied = 0; copied < n;) {
        std::size_t at = (w + copied) & (kCapacity - 1);
        std::size_t run = std::min(n - copied, kCapacity - at);
        std::memcpy(ring.get() + at * ch, pending.data() + copied * ch, run * ch * sizeof(float));
        copied += run;
    }
    // Whatever did not fit stays at the front and goes into the ring first next time.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n * ch));
    pendingFrames -= n;
    // Publishes the frames only after they are copied; the reader acquires this index before
    // touching them.
    writeIndex.store(w + n, std::memory_order_release);
}

bool FileStreamSource::decodeChunk() {
    const auto ch = static_cast<std::size_t>(channelCount);
    fileBuffer.resize(static_cast<std::size_t>(kChunkFrames) *
                      static_cast<std::size_t>(fileChannels));
    sf_count_t got = sf_readf_float(sndfile(file), fileBuffer.data(), kChunkFrames);
    // Looping rewinds within the same chunk, so the converter gets the start of the file right
    // after its end and is neither drained nor cleared. If the second read also gives nothing, the
    // stream ends.
    if (got <= 0 && looping.load(std::memory_order_relaxed)) {
        sf_seek(sndfile(file), 0, SEEK_SET);
        got = sf_readf_float(sndfile(file), fileBuffer.data(), kChunkFrames);
    }
    std::vector<float> in;
    if (got > 0) {
        auto frames = static_cast<std::size_t>(got);
        if (fileChannels == channelCount) {
            in.assign(fileBuffer.begin(),
                      fileBuffer.begin() + static_cast<std::ptrdiff_t>(frames * ch));
        } else {
            // Only files with three or more channels come here; their first two channels are kept
            // and the rest dropped.
            in.resize(frames * 2);
            for (std::size_t i = 0; i < frames; ++i) {
                in[2 * i] = fileBuffer[i * static_cast<std::size_t>(fileChannels)];
                in[2 * i + 1] = fileBuffer[i * static_cast<std::size_t>(fileChannels) + 1];
            }
        }
    }
    std::size_t inFrames = in.size() / ch;
    if (!resampler) {
        pending.insert(pending.end(), in.begin(), in.end());
        pendingFrames += inFrames;
        return got > 0;
    }
    // At the end, a null input drains what the converter still holds.
    std::size_t outCap = inFrames * rate / fileRate + 1024;
    // Room for the converted chunk plus 1024 spare frames: 2048 frames from 44100 to 48000 Hz give
    // 2229 + 1024 = 3253. While draining there is no input, so each call can yield up to 1024.
    std::vector<float> out(outCap * ch);
    std::size_t used = 0, made = 0;
    soxr_process(soxrOf(resampler), got > 0 ? in.data() : nullptr, inFrames, &used, out.data(),
                 outCap, &made);
    pending.insert(pending.end(), out.begin(),
                   out.begin() + static_cast<std::ptrdiff_t>(made * ch));
    pendingFrames += made;
    // Stays true while draining still produces frames, so feed keeps calling until the converter
    // is empty.
    return got > 0 || made > 0;
}

void FileStreamSource::feed(std::size_t limit) {
    // Loaded once, so that a seek arriving during this call is not marked as done: doneGen then
    // stays behind seekGen, and read stays silent until a later feed handles it.
    std::uint32_t requested = seekGen.load(std::memory_order_acquire);
    if (requested != doneGen.load(std::memory_order_relaxed)) {
        // Seek positions are engine frames and the file needs its own: 48000 at 48000 Hz is frame
        // 44100 of a 44100 Hz file.
        auto target = static_cast<sf_count_t>(
            static_cast<double>(seekTarget.load(std::memory_order_relaxed)) * fileRate / rate);
        sf_seek(sndfile(file), target, SEEK_SET);
        // Drops the audio from the old place that the converter still holds, which would otherwise
        // sound at the new one.
        if (resampler) soxr_clear(soxrOf(resampler));
        pending.clear();
        pendingFrames = 0;
        decoderDone = false;
        eof.store(false, std::memory_order_relaxed);
        // Everything written up to now is stale. This must be stored before doneGen, whose release
        // lets the reader use it, and before any new frame is pushed.
        flushTo.store(writeIndex.load(std::memory_order_relaxed), std::memory_order_relaxed);
        doneGen.store(requested, std::memory_order_release);
    }
    if (decoderDone && looping.load(std::memory_order_relaxed) && pendingFrames == 0) {
        // Looping switched on after the end: go on from the start. The
        // converter was drained at the end and takes no input until cleared.
        sf_seek(sndfile(file), 0, SEEK_SET);
        if (resampler) soxr_clear(soxrOf(resampler));
        decoderDone = false;
        eof.store(false, std::memory_order_release);
    }
    // Leftovers go first to keep the frames in order; nothing is decoded below until they have all
    // fitted.
    pushPending();
    // Fresh frames queued: those after the stale part a seek left behind. The
    // ring is kept at most half full of them, so that after a seek there is
    // always room to decode the new place at once, even before the reader has
    // skipped the stale part.
    auto queued = [this] {
        std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
        std::uint64_t r = std::max(readIndex.load(std::memory_order_acquire),
                                   flushTo.load(std::memory_order_relaxed));
        return w > r ? w - r : 0;
    };
    std::uint64_t start = writeIndex.load(std::memory_order_relaxed);
    // The limit is tested between chunks, so a call may overshoot by part of one. Without
    // conversion, a limit of 8192 stops after four chunks of 2048; the default limit is never
    // reached, as half the ring is full first.
    while (!decoderDone && pendingFrames == 0 && queued() < kCapacity / 2 &&
           writeIndex.load(std::memory_order_relaxed) - start < limit) {
        if (!decodeChunk()) {
            decoderDone = true;
            break;
        }
        pushPending();
    }
    // Waits for `pending` to empty, or ended() could report the end with frames still to come.
    if (decoderDone && pendingFrames == 0) eof.store(true, std::memory_order_release);
}

std::chrono::milliseconds FileStreamSource::slack(std::chrono::steady_clock::time_point now) {
    using std::chrono::milliseconds;
    constexpr milliseconds kShortest{20};
    constexpr milliseconds kLongest{250};
    const std::uint64_t r = readIndex.load(std::memory_order_acquire);
    double perSecond = 2.0 * rate;
    // The first call has no earlier look to measure from and uses twice the normal pace. Later,
    // frames skipped by a seek count as read, which can only shorten the sleep.
    if (lastLook != std::chrono::steady_clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - lastLook).count();
        if (seconds > 0.0) perSecond = std::max(perSecond, 2.0 * (r - readAtLastLook) / seconds);
    }
    lastLook = now;
    readAtLastLook = r;
    const std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
    const std::uint64_t from = std::max(r, flushTo.load(std::memory_order_relaxed));
    const double queued = w > from ? static_cast<double>(w - from) : 0.0;
    // An eighth of the ring, 8192 frames, is held in reserve. At 48000 Hz and the minimum pace of
    // 96000 frames a second, 32768 queued frames leave 24576 spare, or 256 ms, cut to 250; 12288
    // queued leave 4096, or 42 ms.
    const double spare = queued - static_cast<double>(kCapacity / 8);
    if (spare <= 0.0 || perSecond <= 0.0) return kShortest;
    const auto wait = milliseconds(static_cast<std::int64_t>(1000.0 * spare / perSecond));
    return std::clamp(wait, kShortest, kLongest);
}

// The thread starts running at once, so `thread` must stay the last member declared: the mutex,
// conditions and flags that run() uses are then already constructed.
StreamFeeder::StreamFeeder() : thread([this] { run(); }) {
    pthread_setname_np(thread.native_handle(), "qbk-feeder");
}

StreamFeeder::~StreamFeeder() {
    {
        // Setting the flag under the lock keeps run() from missing it between testing its
        // condition and going to sleep.
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    cv.notify_all();
    thread.join();
}

void StreamFeeder::add(FileStreamSource* source) {
    {
        std::lock_guard<std::mutex> guard(lock);
        sources.push_back(source);
    }
    wake();
}

void StreamFeeder::remove(FileStreamSource* source) {
    // run() holds this lock for its whole pass, so this waits for a pass in progress, and the next
    // one no longer finds the source.
    std::lock_guard<std::mutex> guard(lock);
    std::erase(sources, source);
}

void StreamFeeder::feedNow(FileStreamSource* source, std::size_t limit) {
    {
        std::lock_guard<std::mutex> guard(lock);
        source->feed(limit);
    }
    // The feeder's current sleep was computed from the old state of the ring, so it is made to
    // look again.
    wake();
}

void StreamFeeder::settle() {
    std::unique_lock<std::mutex> guard(lock);
    // A pass runs whole under the lock: the next one to end began after this.
    const std::uint64_t wanted = passes + 1;
    // Set directly because wake() would lock the mutex this thread already holds.
    woken = true;
    cv.notify_all();
    fed.wait(guard, [&] { return stopping || passes >= wanted; });
}

void StreamFeeder::wake() {
    {
        std::lock_guard<std::mutex> guard(lock);
        woken = true;
    }
    cv.notify_all();
}

void StreamFeeder::run() {
    // Held for as long as the loop runs, except while waiting below; that is when the other
    // methods get in.
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping) {
        // Each wake-up costs about as much as decoding a period: sleep until
        // the first ring would run low, a quarter of a second at most for
        // music at its normal pace; with no stream, until one comes.
        const auto now = std::chrono::steady_clock::now();
        auto wait = std::chrono::milliseconds::max();
        for (FileStreamSource* s : sources) {
            s->feed();
            wait = std::min(wait, s->slack(now));
        }
        ++passes;
        fed.notify_all();
        auto wanted = [this] { return stopping || woken; };
        // With no stream `wait` is still the largest duration, which would overflow if wait_for
        // added it to the current time.
        if (sources.empty())
            cv.wait(guard, wanted);
        else
            cv.wait_for(guard, wait, wanted);
        woken = false;
    }
}

} // namespace qbk
