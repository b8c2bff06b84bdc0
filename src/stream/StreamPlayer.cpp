#include "stream/StreamPlayer.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"
#include "res/Paths.h"
#include "stream/IcyReader.h"
#include "stream/StreamRing.h"
#include "stream/StreamText.h"

#include <soxr.h>

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

namespace qbk {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReadBytes = 4096;

// Interleaved samples of any channel count to stereo at the stream's rate,
// then to the engine rate. Every input frame is used: soxr takes only what
// fits the output it is given, so it is called until the input is spent, and
// flush() hands out what its filter still holds. Worker thread.
class Converter {
public:
    ~Converter() {
        if (resampler) soxr_delete(resampler);
    }

    // Appends to `out`. False when the resampler cannot be made for these rates.
    bool convert(const std::vector<float>& in, int rate, int channels, unsigned engineRate,
                 std::vector<float>& out) {
        if (channels <= 0 || rate <= 0) return true;
        if (rate != inRate) {
            // A rate change mid-stream: the old filter's tail first.
            flush(out);
            if (resampler) soxr_delete(resampler);
            resampler = nullptr;
            inRate = rate;
            outRate = engineRate;
            if (static_cast<unsigned>(rate) != engineRate) {
                soxr_error_t error = nullptr;
                const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
                const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
                resampler = soxr_create(rate, engineRate, 2, &error, &io, &quality, nullptr);
                if (error || !resampler) {
                    resampler = nullptr;
                    return false;
                }
            }
        }
        const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
        if (frames == 0) return true;
        stereo.resize(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const float* f = in.data() + i * static_cast<std::size_t>(channels);
            // Mono is doubled; beyond two channels the front pair is kept.
            stereo[i * 2] = f[0];
            stereo[i * 2 + 1] = channels > 1 ? f[1] : f[0];
        }
        if (!resampler) {
            out.insert(out.end(), stereo.begin(), stereo.end());
            return true;
        }
        std::size_t done = 0;
        for (;;) {
            const std::size_t left = frames - done;
            const std::size_t room =
                static_cast<std::size_t>(static_cast<double>(left) * outRate / inRate) + 64;
            const std::size_t at = out.size();
            out.resize(at + room * 2);
            std::size_t used = 0;
            std::size_t made = 0;
            if (soxr_process(resampler, stereo.data() + done * 2, left, &used, out.data() + at,
                             room, &made)) {
                out.resize(at);
                return false;
            }
            out.resize(at + made * 2);
            done += used;
            if (done >= frames && made < room) return true;
            if (used == 0 && made == 0) return true; // nothing moves: never spin
        }
    }

    // The end of the stream: what the filter still holds, appended to `out`.
    void flush(std::vector<float>& out) {
        if (!resampler) return;
        for (;;) {
            constexpr std::size_t room = 4096;
            const std::size_t at = out.size();
            out.resize(at + room * 2);
            std::size_t made = 0;
            if (soxr_process(resampler, nullptr, 0, nullptr, out.data() + at, room, &made))
                made = 0;
            out.resize(at + made * 2);
            if (made < room) break;
        }
        // The filter is spent; a later convert() starts a fresh one.
        soxr_delete(resampler);
        resampler = nullptr;
        inRate = 0;
    }

private:
    soxr_t resampler = nullptr;
    int inRate = 0;
    unsigned outRate = 0;
    std::vector<float> stereo;
};

// Which song titles are said and logged. A title is said when the audio it
// came with is heard, once it has held for a second and five seconds after
// the one before, so a station that
// sends a new title every few hundred bytes floods neither the speech nor
// the log; one that repeats its title is not heard again. Worker thread.
class TitleWatch {
public:
    using Clock = std::chrono::steady_clock;

    // `at`: the ring position the title came with.
    void seen(const std::string& title, Clock::time_point now, std::uint64_t at) {
        if (title == candidate) return;
        candidate = title;
        changedAt = now;
        position = at;
        if (title.empty() || flooded) return;
        changes.push_back(now);
        while (!changes.empty() && now - changes.front() > 10s)
            changes.pop_front();
        if (changes.size() > kFloodChanges) {
            flooded = true;
            log("stream: the title changes too often; no more titles are logged");
        } else {
            log("stream: title \"" + title + "\"");
        }
    }

    // The title to say now; "" when none is due.
    // `heard`: the frames of the ring played so far.
    std::string due(Clock::time_point now, std::uint64_t heard) {
        if (candidate.empty() || candidate == said || now - changedAt < 1s) return {};
        // Nobody mixing the stream (its output off) must not keep titles back.
        if (heard < position && now - changedAt < std::chrono::seconds(kLateSeconds)) return {};
        if (saidAt && now - *saidAt < 5s) return {};
        said = candidate;
        saidAt = now;
        return said;
    }

private:
    static constexpr std::size_t kFloodChanges = 8; // in ten seconds
    // Past this, the audio a title came with has been heard in any case.
    static constexpr int kLateSeconds = StreamPlayer::kAheadSeconds + 2;
    std::string candidate;
    Clock::time_point changedAt;
    std::uint64_t position = 0;
    std::string said;
    std::optional<Clock::time_point> saidAt;
    std::deque<Clock::time_point> changes;
    bool flooded = false;
};

} // namespace

StreamPlayer::StreamPlayer(AudioEngine& audio_, DownloadFactory downloads, DecoderFactory decoders)
    : audio(audio_), makeDownload(std::move(downloads)), makeDecoder(std::move(decoders)) {}

StreamPlayer::~StreamPlayer() {
    stop();
}

std::string StreamPlayer::url() const {
    std::lock_guard guard(lock);
    return currentUrl;
}

std::string StreamPlayer::station() const {
    std::lock_guard guard(lock);
    return currentStation;
}

std::string StreamPlayer::title() const {
    std::lock_guard guard(lock);
    return currentTitle;
}

std::uint64_t StreamPlayer::framesPlayed() const {
    return ring ? ring->delivered() : 0;
}

bool StreamPlayer::pollEvent(Event& event) {
    std::lock_guard guard(lock);
    while (!events.empty()) {
        event = std::move(events.front());
        events.pop_front();
        if (event.play == generationCounter) return true;
    }
    return false;
}

void StreamPlayer::queue(Event::Kind kind, std::string text, std::uint64_t generation) {
    std::lock_guard guard(lock);
    if (stopRequested || generation != generationCounter) return;
    events.push_back({kind, std::move(text), generation});
}

void StreamPlayer::play(const std::string& address, bool publicOnly) {
    stop();
    {
        std::lock_guard guard(lock);
        currentUrl = address;
        currentStation = heardText(stationFromAddress(address));
        currentTitle.clear();
    }
    const unsigned rate = audio.sampleRate() > 0 ? audio.sampleRate() : 48000;
    ring = std::make_unique<StreamRing>(rate, std::size_t{rate} * kRingSeconds,
                                        std::size_t{rate} * kPrimeSeconds);
    isRunning = true;
    const std::uint64_t generation = ++generationCounter;
    log("stream: opening " + addressForLog(address));
    worker = std::thread(
        [this, address, generation, publicOnly] { run(address, generation, publicOnly); });
}

void StreamPlayer::stop() {
    halt();
    std::lock_guard guard(lock);
    events.clear();
}

void StreamPlayer::halt() {
    stopRequested = true;
    {
        std::lock_guard guard(lock);
        if (currentDownload) currentDownload->abort();
    }
    if (worker.joinable()) worker.join();
    sound.reset();
    ring.reset();
    isRunning = false;
    audioReady = false;
    stopRequested = false;
    std::lock_guard guard(lock);
    currentTitle.clear();
}

void StreamPlayer::update() {
    if (audioReady && !sound && ring) {
        sound = audio.makeStreamSound(*ring, SoundKind::Stream);
        if (sound) sound->start();
    }
    if (!isRunning && worker.joinable()) halt();
}

bool StreamPlayer::stopping(std::uint64_t generation) const {
    return stopRequested || generationCounter != generation;
}

void StreamPlayer::publish(StreamDownload* download) {
    std::lock_guard guard(lock);
    currentDownload = download;
    // A stop that came while no download was published still counts.
    if (download && stopRequested) download->abort();
}

void StreamPlayer::fail(const std::string& reason, const std::string& address,
                        std::uint64_t generation) {
    publish(nullptr);
    if (!stopRequested) {
        log("stream: failed (" + reason + ") " + addressForLog(address));
        queue(Event::Failed, reason, generation);
    }
    isRunning = false;
}

bool StreamPlayer::writeRing(const float* frames, std::size_t count, std::uint64_t generation) {
    const std::size_t ahead = std::size_t{ring->sampleRate()} * kAheadSeconds;
    while (ring->buffered() > ahead) {
        if (stopping(generation)) return false;
        std::this_thread::sleep_for(20ms);
    }
    while (count > 0) {
        const std::size_t n = ring->write(frames, count);
        frames += n * 2;
        count -= n;
        if (count == 0) break;
        if (stopping(generation)) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void StreamPlayer::drainRing(std::uint64_t generation) {
    // The last seconds decoded are heard before the stream is over; a bus
    // nobody mixes (its output off) stops draining, and then the wait ends.
    ring->finish();
    std::uint64_t last = ring->delivered();
    int still = 0;
    while (ring->buffered() > 0 && !stopping(generation) && still < 50) {
        std::this_thread::sleep_for(20ms);
        const std::uint64_t now = ring->delivered();
        still = now == last ? still + 1 : 0;
        last = now;
    }
}

std::string StreamPlayer::resolve(std::string address, int hops, Resolution& out) {
    if (stopping(out.generation) || ++out.opens > kMaxOpens) return "open";
    std::unique_ptr<StreamDownload> download =
        makeDownload ? makeDownload(out.publicOnly) : nullptr;
    if (!download) return "open";
    publish(download.get());
    // Unpublished before the download goes, whichever way this returns.
    struct Unpublish {
        StreamPlayer& player;
        std::unique_ptr<StreamDownload>& download;
        ~Unpublish() {
            if (download) player.publish(nullptr);
        }
    } unpublish{*this, download};
    StreamDownload::Info info;
    if (!download->open(address, info) || info.status >= 400) return "open";
    if (!isPlaylistResponse(info.contentType, address)) {
        const std::string type = asciiLower(info.contentType);
        if (type.find("ogg") != std::string::npos || type.find("opus") != std::string::npos ||
            type.find("flac") != std::string::npos)
            return "unsupported";
        out.codec = type.find("aac") != std::string::npos ? StreamCodec::Aac : StreamCodec::Mp3;
        out.info = info;
        out.address = address;
        out.download = std::move(download); // stays published: it is the stream
        return {};
    }
    if (hops >= kMaxPlaylistHops) return "open";
    std::string body;
    char piece[kReadBytes];
    while (body.size() < kPlaylistLimit) {
        const std::size_t n =
            download->read(piece, std::min(kReadBytes, kPlaylistLimit - body.size()));
        if (n == 0) break;
        body.append(piece, n);
    }
    body = toUtf8(body);
    if (body.find("#EXT-X-") != std::string::npos) return "hls";
    // A dead first entry is common: the next ones are tried in order.
    std::string reason = "open";
    for (const std::string& entry : playlistAddresses(body, address, kMaxPlaylistEntries)) {
        if (!isHttpAddress(entry)) continue;
        if (stopping(out.generation)) return "open";
        log("stream: playlist " + addressForLog(address) + " leads to " + addressForLog(entry));
        reason = resolve(trimText(entry), hops + 1, out);
        if (reason.empty()) return reason;
    }
    return reason;
}

void StreamPlayer::run(std::string requested, std::uint64_t generation, bool publicOnly) {
    Resolution found;
    found.generation = generation;
    found.publicOnly = publicOnly;
    if (const std::string reason = resolve(requested, 0, found); !reason.empty())
        return fail(reason, requested, generation);
    const std::string address = found.address;
    const StreamDownload::Info info = found.info;
    const StreamCodec codec = found.codec;
    std::unique_ptr<StreamDownload> download = std::move(found.download);
    std::unique_ptr<StreamAudioDecoder> decoder = makeDecoder ? makeDecoder(codec) : nullptr;
    if (!decoder) return fail("unsupported", address, generation);

    StreamDownload* source = download.get();
    TitleWatch titles;
    IcyReader reader(
        [source](char* buffer, std::size_t size) { return source->read(buffer, size); },
        info.metaint,
        [this, &titles](const std::string& raw) {
            const std::string title = heardText(raw);
            titles.seen(title, TitleWatch::Clock::now(), ring->writtenFrames());
            std::lock_guard guard(lock);
            currentTitle = title;
        });
    Converter converter;
    const unsigned engineRate = ring->sampleRate();
    std::vector<float> decoded;
    std::vector<float> converted;
    bool announced = false;
    bool endedByItself = false;
    char bytes[kReadBytes];
    while (!stopping(generation)) {
        const std::size_t n = reader.read(bytes, sizeof bytes);
        if (announced)
            if (std::string title = titles.due(TitleWatch::Clock::now(), ring->delivered());
                !title.empty())
                queue(Event::Title, std::move(title), generation);
        if (n == 0) {
            endedByItself = true;
            break;
        }
        decoded.clear();
        int rate = 0;
        int channels = 0;
        if (!decoder->decode(reinterpret_cast<const unsigned char*>(bytes), n, decoded, rate,
                             channels))
            return fail("unsupported", address, generation);
        if (decoded.empty() || rate <= 0 || channels <= 0) continue;
        converted.clear();
        if (!converter.convert(decoded, rate, channels, engineRate, converted))
            return fail("unsupported", address, generation);
        if (!announced) {
            announced = true;
            std::string station;
            {
                std::lock_guard guard(lock);
                if (const std::string name = heardText(info.icyName); !name.empty())
                    currentStation = name;
                station = currentStation;
            }
            queue(Event::Playing, station, generation);
            log(std::string("stream: playing (") + (codec == StreamCodec::Aac ? "AAC" : "MP3") +
                ", " + std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels) \"" +
                station + "\" " + addressForLog(address));
            audioReady = true;
        }
        if (!writeRing(converted.data(), converted.size() / 2, generation)) break;
    }
    publish(nullptr);
    if (endedByItself && announced) {
        converted.clear();
        converter.flush(converted);
        if (writeRing(converted.data(), converted.size() / 2, generation)) drainRing(generation);
    }
    if (endedByItself && !stopRequested) {
        if (!announced) {
            // The body ended before one frame decoded: not audio we can play.
            log("stream: failed (unsupported) " + addressForLog(address));
            queue(Event::Failed, "unsupported", generation);
        } else {
            log("stream: ended " + addressForLog(address));
            queue(Event::Ended, {}, generation);
        }
    }
    isRunning = false;
}

} // namespace qbk
