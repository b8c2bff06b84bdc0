#pragma once
// A sound file decoded while it plays: the feeder thread decodes ahead
// (libsndfile), converts to the engine rate (libsoxr) and fills a lock-free
// single-producer single-consumer ring that the audio thread reads. The
// audio thread never decodes, waits or touches the file.

#include "audio/AudioDataSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qbk {

class StreamFeeder;

class FileStreamSource : public AudioDataSource {
public:
    // Window thread: opens the file and decodes its first part; nothing when
    // the file cannot be read.
    static std::unique_ptr<FileStreamSource> open(const std::filesystem::path& path,
                                                  unsigned engineRate, StreamFeeder* feeder);
    ~FileStreamSource() override;

    int channels() const override { return channelCount; }
    unsigned sampleRate() const override { return rate; }
    std::size_t read(float* out, std::size_t frames) override; // audio thread
    bool ended() const override;
    bool seek(std::uint64_t frame) override; // window thread
    void setLooping(bool on) override;
    std::uint64_t lengthFrames() const override { return length; }

    // Feeder thread, or the window thread holding the feeder's lock: carries
    // out a pending seek, then tops the ring up, decoding at most about
    // `limit` frames.
    void feed(std::size_t limit = kCapacity);
    // Feeder thread, after feed(): how long the frames queued last before the
    // ring runs low, at twice the pace they were read at lately (and never
    // less than twice the normal pace), kept between 20 and 250 ms.
    std::chrono::milliseconds slack(std::chrono::steady_clock::time_point now);

private:
    FileStreamSource() = default;
    bool decodeChunk();
    void pushPending();

    // Fixed once open() returns.
    void* file = nullptr;      // SNDFILE*
    void* resampler = nullptr; // soxr_t, null when the file is at the engine rate
    int fileChannels = 0;
    int channelCount = 0;
    unsigned fileRate = 0;
    unsigned rate = 0;
    std::uint64_t length = 0;
    StreamFeeder* feeder = nullptr;

public:
    // Frames, a power of two; at most half of it is filled ahead.
    static constexpr std::size_t kCapacity = 65536;

private:
    std::unique_ptr<float[]> ring;
    std::atomic<std::uint64_t> writeIndex{0};
    std::atomic<std::uint64_t> readIndex{0};
    std::atomic<bool> eof{false};
    std::atomic<bool> looping{false};
    // Seeks: the window thread writes seekTarget and bumps seekGen; the
    // feeder repositions, stores flushTo (the write index before which the
    // ring is stale) and then doneGen; the reader skips to flushTo.
    std::atomic<std::uint64_t> seekTarget{0};
    std::atomic<std::uint32_t> seekGen{0};
    std::atomic<std::uint32_t> doneGen{0};
    std::atomic<std::uint64_t> flushTo{0};
    std::uint32_t readerGen = 0; // audio thread

    // Feeder only.
    bool decoderDone = false;
    std::chrono::steady_clock::time_point lastLook{};
    std::uint64_t readAtLastLook = 0;
    std::vector<float> fileBuffer;
    std::vector<float> pending;
    std::size_t pendingFrames = 0;
};

// The one background thread that feeds every streamed sound of an engine.
class StreamFeeder {
public:
    StreamFeeder();
    ~StreamFeeder();
    StreamFeeder(const StreamFeeder&) = delete;
    StreamFeeder& operator=(const StreamFeeder&) = delete;

    // Window thread. After remove() returns the feeder no longer touches it.
    void add(FileStreamSource* source);
    void remove(FileStreamSource* source);
    void wake();
    // Window thread: feeds `source` now, while the feeder thread waits.
    void feedNow(FileStreamSource* source, std::size_t limit);
    // Window thread: returns once the feeder has topped up every stream as it
    // stands now.
    void settle();

private:
    void run();

    std::mutex lock;
    std::condition_variable cv;
    std::condition_variable fed;
    std::vector<FileStreamSource*> sources;
    bool stopping = false;
    bool woken = false;
    std::uint64_t passes = 0;
    std::thread thread;
};

} // namespace qbk
