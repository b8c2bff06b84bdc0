// The stream player on a scripted site: every address answers what the test
// says, and the "codec" is plain 16-bit samples, so that what is heard can be
// counted exactly. Playlists, refusals, titles and stops, on every platform;
// the real downloads and decoders have their own tests.

#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "stream/StreamPlayer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

namespace qbk {
namespace {

using namespace std::chrono_literals;

struct Page {
    int status = 200;
    std::string type = "audio/mpeg";
    std::string icyName;
    int metaint = 0;
    std::string body;
    bool hangs = false;        // after its body, a read blocks until abort()
    double bytesPerSecond = 0; // a live source's pace; 0: all at once
};

// The site every download of a test reads; the worker thread opens it.
struct Site {
    std::map<std::string, Page> pages;
    std::mutex lock;
    std::vector<std::string> opened;
    std::vector<bool> publicOnly;
    bool hanging = false; // a read is blocked in a hanging page
};

class ScriptedDownload : public StreamDownload {
public:
    ScriptedDownload(Site& site_, bool publicOnly) : site(site_) {
        std::lock_guard guard(site.lock);
        site.publicOnly.push_back(publicOnly);
    }

    bool open(const std::string& url, Info& info) override {
        // Asked before the site's lock: read() takes the two the other way.
        const bool stop = stopped();
        std::lock_guard guard(site.lock);
        site.opened.push_back(url);
        auto it = site.pages.find(url);
        if (it == site.pages.end() || stop) return false;
        page = it->second;
        opening = std::chrono::steady_clock::now();
        info.status = page.status;
        info.contentType = page.type;
        info.icyName = page.icyName;
        info.metaint = page.metaint;
        return true;
    }

    std::size_t read(char* buffer, std::size_t size) override {
        std::unique_lock guard(wait);
        if (aborted) return 0;
        if (at == page.body.size()) {
            if (!page.hangs) return 0;
            {
                std::lock_guard siteGuard(site.lock);
                site.hanging = true;
            }
            woken.wait(guard, [&] { return aborted; });
            return 0;
        }
        // Pieces of an odd size: a sample may be cut anywhere.
        const std::size_t n = std::min({size, page.body.size() - at, std::size_t{1001}});
        if (page.bytesPerSecond > 0) {
            const auto due =
                opening + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>((at + n) / page.bytesPerSecond));
            if (woken.wait_until(guard, due, [&] { return aborted; })) return 0;
        }
        std::memcpy(buffer, page.body.data() + at, n);
        at += n;
        return n;
    }

    void abort() override {
        std::lock_guard guard(wait);
        aborted = true;
        woken.notify_all();
    }

private:
    // abort() comes from another thread than open().
    bool stopped() {
        std::lock_guard guard(wait);
        return aborted;
    }

    Site& site;
    Page page;
    std::size_t at = 0;
    std::chrono::steady_clock::time_point opening;
    std::mutex wait;
    std::condition_variable woken;
    bool aborted = false;
};

// Little-endian 16-bit samples; "MP3" stands for 44.1 kHz stereo, "AAC" for
// 24 kHz mono. A stream that begins with "JUNK" cannot be decoded.
class PcmDecoder : public StreamAudioDecoder {
public:
    explicit PcmDecoder(StreamCodec codec)
        : rate(codec == StreamCodec::Mp3 ? 44100 : 24000),
          channels(codec == StreamCodec::Mp3 ? 2 : 1) {}

    bool decode(const unsigned char* data, std::size_t size, std::vector<float>& samples,
                int& sampleRate, int& channelCount) override {
        if (start.size() < 4)
            start.append(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 4));
        if (start.starts_with("JUNK")) return false;
        pending.append(reinterpret_cast<const char*>(data), size);
        const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
        const std::size_t whole = pending.size() / frameBytes * frameBytes;
        for (std::size_t i = 0; i < whole; i += 2) {
            const auto lo = static_cast<unsigned char>(pending[i]);
            const auto hi = static_cast<unsigned char>(pending[i + 1]);
            samples.push_back(static_cast<std::int16_t>(lo | hi << 8) / 32768.0f);
        }
        pending.erase(0, whole);
        sampleRate = rate;
        channelCount = channels;
        return true;
    }

private:
    int rate;
    int channels;
    std::string start;
    std::string pending;
};

// `seconds` of a 440 Hz tone at half scale, in the decoder's format.
std::string tone(StreamCodec codec, double seconds) {
    const int rate = codec == StreamCodec::Mp3 ? 44100 : 24000;
    const int channels = codec == StreamCodec::Mp3 ? 2 : 1;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::string out;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(
            16384 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) {
            out.push_back(static_cast<char>(v & 0xff));
            out.push_back(static_cast<char>((v >> 8) & 0xff));
        }
    }
    return out;
}

// `audio` with an ICY metadata block carrying `title` after every `metaint` bytes.
std::string withTitles(const std::string& audio, int metaint, const std::string& title) {
    std::string block = "StreamTitle='" + title + "';";
    block.resize((block.size() + 15) / 16 * 16, '\0');
    std::string out;
    for (std::size_t at = 0; at < audio.size(); at += static_cast<std::size_t>(metaint)) {
        out += audio.substr(at, static_cast<std::size_t>(metaint));
        if (at + static_cast<std::size_t>(metaint) <= audio.size())
            out += static_cast<char>(block.size() / 16) + block;
    }
    return out;
}

class StreamPlayerScriptedTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<AudioEngine>(std::make_unique<test::FakeDevices>(state),
                                               AudioEngine::BinauralFactory{});
        ASSERT_TRUE(engine->start({}));
        player = std::make_unique<StreamPlayer>(
            *engine,
            [this](bool publicOnly) {
                return std::make_unique<ScriptedDownload>(site, publicOnly);
            },
            [](StreamCodec codec) { return std::make_unique<PcmDecoder>(codec); });
    }
    void TearDown() override {
        player.reset();
        engine.reset();
    }

    // The window thread's tick, then two of the card's periods of mix.
    void round() {
        // Read before the tick, which lets go of an ended play's ring.
        played = std::max(played, player->framesPlayed());
        player->update();
        StreamPlayer::Event e;
        while (player->pollEvent(e))
            events.push_back(e);
        if (test::FakeCard* card = state->card("")) {
            const std::vector<float> mixed = card->mix(960);
            for (std::size_t i = 0; i < mixed.size(); i += 2)
                heard.push_back(mixed[i]);
        }
        std::this_thread::sleep_for(5ms);
    }

    // Rounds until `done` holds; false after a generous guard, there only
    // so that a broken case ends.
    template <class Done> bool until(Done done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            round();
            if (done()) return true;
        }
        return false;
    }

    bool has(StreamPlayer::Event::Kind kind) const {
        for (const auto& e : events)
            if (e.kind == kind) return true;
        return false;
    }

    std::vector<std::string> opened() {
        std::lock_guard guard(site.lock);
        return site.opened;
    }

    Site site;
    std::shared_ptr<test::FakeState> state = std::make_shared<test::FakeState>();
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<StreamPlayer> player;
    std::vector<StreamPlayer::Event> events;
    std::vector<float> heard;
    std::uint64_t played = 0; // the most frames the current play handed out
    test::TempDataFolder data;
};

TEST_F(StreamPlayerScriptedTest, EverySampleIsHeardWithTheStationAndTheTitle) {
    // A live source, in real time: the title, held for a second, is said
    // once the audio it came with is heard.
    constexpr double kSeconds = 3;
    site.pages["http://radio.test/live"] = {
        200,
        "audio/mpeg",
        "Radio Test",
        16000,
        withTitles(tone(StreamCodec::Mp3, kSeconds), 16000, "Song A"),
        false,
        44100 * 4};
    player->play("http://radio.test/live");
    ASSERT_TRUE(until([&] { return has(StreamPlayer::Event::Ended); }));

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, StreamPlayer::Event::Playing);
    EXPECT_EQ(events.front().text, "Radio Test");
    EXPECT_EQ(player->station(), "Radio Test");
    // Said once, though every metadata block repeats it.
    std::vector<std::string> titles;
    for (const auto& e : events)
        if (e.kind == StreamPlayer::Event::Title) titles.push_back(e.text);
    EXPECT_EQ(titles, std::vector<std::string>{"Song A"});
    EXPECT_EQ(events.back().kind, StreamPlayer::Event::Ended);

    // Resampled to the card's 48 kHz: every frame of the stream reaches the
    // mix, the resampler's tail included, and nothing more.
    const auto expected = static_cast<std::uint64_t>(kSeconds * 48000);
    EXPECT_NEAR(static_cast<double>(played), static_cast<double>(expected), 2.0);
    std::size_t loud = 0;
    int crossings = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > 0.05f) ++loud;
        if (i > 0 && heard[i - 1] < 0.0f && heard[i] >= 0.0f) ++crossings;
    }
    // Half scale on the stream bus: heard for the whole tone, at its pitch.
    EXPECT_GT(loud, expected * 9 / 10);
    EXPECT_NEAR(crossings, 440 * kSeconds, 440 * kSeconds * 0.01);
}

TEST_F(StreamPlayerScriptedTest, PlaylistsAndRefusals) {
    const std::string audio = tone(StreamCodec::Aac, 2.5);
    site.pages = {
        {"http://radio.test/aac", {200, "audio/aacp", "", 0, audio, false}},
        {"http://radio.test/list.m3u",
         {200, "audio/x-mpegurl", "", 0, "#EXTM3U\nhttp://dead.test/a\nhttp://radio.test/aac\n",
          false}},
        {"http://radio.test/list.pls",
         {200, "audio/x-scpls", "", 0, "[playlist]\nFile1=http://radio.test/list.m3u\n", false}},
        {"http://radio.test/hls.m3u8",
         {200, "application/vnd.apple.mpegurl", "", 0, "#EXTM3U\n#EXT-X-VERSION:3\n", false}},
        {"http://radio.test/loop.m3u",
         {200, "audio/x-mpegurl", "", 0, "http://radio.test/loop.m3u\n", false}},
        {"http://radio.test/gone", {404, "text/html", "", 0, "not here", false}},
        {"http://radio.test/ogg", {200, "audio/ogg", "", 0, audio, false}},
        {"http://radio.test/junk", {200, "audio/mpeg", "", 0, "JUNK" + audio, false}},
        {"http://radio.test/empty", {200, "audio/mpeg", "", 0, "", false}},
    };
    struct Case {
        const char* url;
        StreamPlayer::Event::Kind kind;
        const char* text;
        std::vector<std::string> opens;
    };
    const Case cases[] = {
        {"http://radio.test/list.pls",
         StreamPlayer::Event::Playing,
         "radio.test",
         {"http://radio.test/list.pls", "http://radio.test/list.m3u", "http://dead.test/a",
          "http://radio.test/aac"}},
        {"http://radio.test/hls.m3u8", StreamPlayer::Event::Failed, "hls", {}},
        {"http://radio.test/loop.m3u", StreamPlayer::Event::Failed, "open",
         std::vector<std::string>(StreamPlayer::kMaxPlaylistHops + 1,
                                  "http://radio.test/loop.m3u")},
        {"http://radio.test/gone", StreamPlayer::Event::Failed, "open", {}},
        {"http://nowhere.test/", StreamPlayer::Event::Failed, "open", {}},
        {"http://radio.test/ogg", StreamPlayer::Event::Failed, "unsupported", {}},
        {"http://radio.test/junk", StreamPlayer::Event::Failed, "unsupported", {}},
        {"http://radio.test/empty", StreamPlayer::Event::Failed, "unsupported", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        {
            std::lock_guard guard(site.lock);
            site.opened.clear();
        }
        events.clear();
        played = 0;
        player->play(c.url);
        ASSERT_TRUE(until([&] { return !events.empty(); }));
        EXPECT_EQ(events.front().kind, c.kind);
        EXPECT_EQ(events.front().text, c.text);
        if (!c.opens.empty()) {
            EXPECT_EQ(opened(), c.opens);
        }
        if (c.kind == StreamPlayer::Event::Playing) {
            ASSERT_TRUE(until([&] { return has(StreamPlayer::Event::Ended); }));
            // Mono 24 kHz: doubled to both sides and resampled, all of it.
            EXPECT_NEAR(static_cast<double>(played), 2.5 * 48000, 2.0);
        } else {
            ASSERT_TRUE(until([&] { return !player->running(); }));
            EXPECT_EQ(events.size(), 1u);
        }
        player->stop();
    }
}

TEST_F(StreamPlayerScriptedTest, EveryDownloadOfATableStreamIsPublicOnly) {
    site.pages["http://radio.test/list.m3u"] = {200, "audio/x-mpegurl",          "",
                                                0,   "http://radio.test/live\n", false};
    site.pages["http://radio.test/live"] = {200,  "audio/mpeg", "", 0, tone(StreamCodec::Mp3, 2.5),
                                            false};
    for (bool publicOnly : {true, false}) {
        SCOPED_TRACE(publicOnly);
        {
            std::lock_guard guard(site.lock);
            site.publicOnly.clear();
        }
        player->play("http://radio.test/list.m3u", publicOnly);
        ASSERT_TRUE(until([&] { return !player->running(); }));
        std::lock_guard guard(site.lock);
        EXPECT_EQ(site.publicOnly, std::vector<bool>(2, publicOnly));
    }
}

TEST_F(StreamPlayerScriptedTest, StopCutsABlockedReadAndTheNextPlayHearsOnlyItsOwnEvents) {
    // Past the two seconds the player waits for, then the server goes quiet.
    site.pages["http://radio.test/quiet"] = {
        200, "audio/mpeg", "Quiet", 0, tone(StreamCodec::Mp3, 2.5), true};
    site.pages["http://radio.test/gone"] = {404, "text/html", "", 0, "", false};
    player->play("http://radio.test/quiet");
    ASSERT_TRUE(until([&] {
        std::lock_guard guard(site.lock);
        return has(StreamPlayer::Event::Playing) && site.hanging;
    }));
    player->stop();
    EXPECT_FALSE(player->running());

    events.clear();
    player->play("http://radio.test/quiet");
    player->play("http://radio.test/gone");
    ASSERT_TRUE(until([&] { return !player->running(); }));
    for (int i = 0; i < 20; ++i)
        round();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, StreamPlayer::Event::Failed);
    EXPECT_EQ(events[0].text, "open");
}

} // namespace
} // namespace qbk
