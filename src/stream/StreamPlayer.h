#pragma once
// Plays one internet radio stream at a time on the stream bus.
//
// Threads. The window thread calls everything public. One worker thread per
// playing stream resolves playlists, reads the download, decodes and
// converts to the engine rate, and writes the ring; it takes `lock` only to
// publish the download, the station, the title and events. The audio thread
// reads the ring (lock-free, see StreamRing). stop() aborts the download
// under the lock, so a worker blocked in the network returns at once, then
// joins it; it must never be called from the worker. Every event carries
// its play, and a stop drops what the stopped play left queued.

#include "stream/StreamAudioDecoder.h"
#include "stream/StreamDownload.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace qbk {

class AudioEngine;
class Sound;
class StreamRing;

class StreamPlayer {
public:
    // `publicOnly`: the download must refuse to connect to a local or
    // private address, whatever name, redirect or playlist leads there.
    using DownloadFactory = std::function<std::unique_ptr<StreamDownload>(bool publicOnly)>;
    // Nothing for a codec it cannot decode.
    using DecoderFactory = std::function<std::unique_ptr<StreamAudioDecoder>(StreamCodec)>;

    struct Event {
        enum Kind { Playing = 0, Failed = 1, Ended = 2, Title = 3 };
        Kind kind = Playing;
        // Playing: the station name; Failed: "open", "hls" or "unsupported";
        // Title: a new song title, to be said (each at most once in a row).
        std::string text;
        // The play() it belongs to; pollEvent() hands out only the current one's.
        std::uint64_t play = 0;
    };

    StreamPlayer(AudioEngine& audio, DownloadFactory downloads, DecoderFactory decoders);
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // `publicOnly` for an address another member chose (a table's stream).
    void play(const std::string& url, bool publicOnly = false);
    // Back to idle; nothing is queued for what the stop cut short, and what
    // the stopped play queued before and was not taken yet is dropped.
    void stop();
    // Each tick: makes the sound once audio is ready, reaps an ended worker.
    void update();
    bool pollEvent(Event& event);
    bool running() const { return isRunning.load(); }
    // Playing with its sound made: the audio thread and the worker carry it,
    // and update() is needed only for events, which may wait a slow tick.
    bool settled() const { return isRunning.load() && sound != nullptr; }
    std::string url() const;
    std::string station() const;
    std::string title() const;
    // Frames the ring has handed to the mix since play() (0 when idle).
    std::uint64_t framesPlayed() const;

    // Seconds of audio: the ring's size, how far the worker decodes ahead,
    // and what is buffered before playback starts.
    static constexpr int kRingSeconds = 10;
    static constexpr int kAheadSeconds = 6;
    static constexpr int kPrimeSeconds = 2;
    static constexpr int kMaxPlaylistHops = 3;
    // Entries of one playlist tried, and addresses opened for one play.
    static constexpr std::size_t kMaxPlaylistEntries = 10;
    static constexpr int kMaxOpens = 16;
    static constexpr std::size_t kPlaylistLimit = 65536;

private:
    struct Resolution {
        std::uint64_t generation = 0;
        bool publicOnly = false;
        int opens = 0;
        // Filled when an address answered with audio:
        std::unique_ptr<StreamDownload> download;
        StreamDownload::Info info;
        std::string address;
        StreamCodec codec = StreamCodec::Mp3;
    };
    void run(std::string address, std::uint64_t generation, bool publicOnly);
    // Opens `address`, following playlists; "" once `out` holds an audio
    // response, else the reason of the last failure.
    std::string resolve(std::string address, int hops, Resolution& out);
    void fail(const std::string& reason, const std::string& address, std::uint64_t generation);
    // Queues an event of play `generation`, unless that play is over.
    void queue(Event::Kind kind, std::string text, std::uint64_t generation);
    // stop() without dropping events: reaps a worker that ended by itself.
    void halt();
    void publish(StreamDownload* download);
    bool stopping(std::uint64_t generation) const;
    // Waits while the ring holds more than kAheadSeconds, then writes every
    // frame, waiting for room; false when stopped meanwhile.
    bool writeRing(const float* frames, std::size_t count, std::uint64_t generation);
    // After the end of the stream: waits until what the ring holds was played.
    void drainRing(std::uint64_t generation);

    AudioEngine& audio;
    DownloadFactory makeDownload;
    DecoderFactory makeDecoder;

    std::thread worker;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> isRunning{false};
    std::atomic<std::uint64_t> generationCounter{0};
    std::atomic<bool> audioReady{false};

    mutable std::mutex lock;
    std::string currentUrl;
    std::string currentStation;
    std::string currentTitle;
    std::deque<Event> events;
    StreamDownload* currentDownload = nullptr;

    // Window thread; the worker writes into `ring` while it runs.
    std::unique_ptr<StreamRing> ring;
    std::unique_ptr<Sound> sound;
};

} // namespace qbk
