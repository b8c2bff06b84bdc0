// The stream keys and the player's events as the Context speaks them, with a
// real player decoding real MP3 from a scripted download.

#include "CoreFixture.h"

#include "stream/FfmpegStreamDecoder.h"
#include "stream/StreamHistory.h"
#include "stream/StreamPlayer.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace qbk::test {
namespace {

std::vector<std::string> streamTexts() {
    auto texts = coreTestTexts();
    texts.insert(texts.end(), {
                                  "stream_title = {name}: {title}",
                                  "stream_no_title = {name}, no title",
                                  "stream_stopped = Stopped",
                                  "stream_playing = Playing {name}",
                                  "stream_unsupported = Unsupported",
                                  "stream_failed = Failed",
                                  "stream_ended = Ended",
                                  "stream_new_title = Song {title}",
                              });
    return texts;
}

// A station sending `mp3` over and over, with the title "A - B" after every
// 4000 bytes (or, with `flood`, a new title after every 256 bytes); or, with
// no bytes, a station that cannot be reached.
class ScriptedDownload : public StreamDownload {
public:
    ScriptedDownload(std::string mp3, std::string name, bool flood_)
        : audio(std::move(mp3)), station(std::move(name)), flood(flood_),
          interval(flood ? 256 : 4000), left(interval) {}
    bool open(const std::string&, Info& info) override {
        if (audio.empty()) return false;
        info.status = 200;
        info.contentType = "audio/mpeg";
        info.icyName = station;
        info.metaint = static_cast<int>(interval);
        return true;
    }
    std::size_t read(char* buffer, std::size_t size) override {
        if (aborted) return 0;
        if (pending.empty()) {
            if (left == 0) {
                const std::string meta =
                    "StreamTitle='" + (flood ? "Ad " + std::to_string(++blocks) : "A - B") + "';";
                pending = std::string(1, 2) + meta + std::string(32 - meta.size(), '\0');
                left = interval;
            } else {
                const std::size_t n = std::min<std::size_t>(left, 1000);
                for (std::size_t i = 0; i < n; ++i)
                    pending += audio[(at + i) % audio.size()];
                at += n;
                left -= n;
            }
        }
        const std::size_t n = std::min(size, pending.size());
        std::copy_n(pending.data(), n, buffer);
        pending.erase(0, n);
        // Paced a little, like a network, so that the test's ticks see each step.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return n;
    }
    void abort() override { aborted = true; }

private:
    std::string audio;
    std::string station;
    bool flood = false;
    std::size_t interval;
    std::string pending;
    std::size_t at = 0;
    std::size_t left;
    int blocks = 0;
    std::atomic<bool> aborted{false};
};

class StreamKeysTest : public CoreFixture {
protected:
    StreamKeysTest() : CoreFixture(streamTexts()) {}

    void SetUp() override {
        CoreFixture::SetUp();
        const auto file = data.path() / "tone.mp3";
        ASSERT_EQ(
            runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=3", "-c:a", "libmp3lame", file.string()}),
            0);
        mp3 = readFile(file);
        ASSERT_FALSE(mp3.empty());
        player = std::make_unique<StreamPlayer>(
            audio,
            [this](bool) {
                return std::make_unique<ScriptedDownload>(reachable ? mp3 : "", station, flood);
            },
            [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
                return FfmpegStreamDecoder::make(codec);
            });
        history.add("http://radio.example.org/live", "");
        ctx.stream = player.get();
        ctx.streamHistory = &history;
    }
    void TearDown() override {
        ctx.stream = nullptr;
        player.reset();
    }

    // Ticks until a line holds `text`; the guard only ends a broken case.
    bool heard(const std::string& text) {
        for (int i = 0; i < 3000; ++i) {
            ctx.update(0.01);
            for (const std::string& line : lines())
                if (line.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Ticks until `text` was handed to the speech output, now or before.
    bool said(const std::string& text) {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> spoken = out.texts("speak");
            if (std::find(spoken.begin(), spoken.end(), text) != spoken.end()) return true;
            ctx.update(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string mp3;
    bool reachable = true;
    std::string station = "Scripted FM";
    bool flood = false;
    StreamHistory history{data.path() / "streams.json"};
    std::unique_ptr<StreamPlayer> player;
};

TEST_F(StreamKeysTest, PlayingTitleAndStop) {
    int opened = 0;
    ctx.openStream = [&] { ++opened; };
    tap(Action::StreamInfo);
    EXPECT_TRUE(heard("No stream"));
    tap(Action::Stream);
    EXPECT_EQ(opened, 1);

    player->play("http://radio.example.org/live");
    ASSERT_TRUE(heard("Playing Scripted FM"));
    // The station's name is remembered with its address.
    EXPECT_EQ(history.entries().front().name, "Scripted FM");
    // Once its sound plays, a stream asks for no quick ticks.
    EXPECT_TRUE([&] {
        for (int i = 0; i < 3000 && !(ctx.restful() && player->running()); ++i) {
            ctx.update(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return ctx.restful() && player->running();
    }());
    ASSERT_TRUE([&] {
        for (int i = 0; i < 3000 && player->title().empty(); ++i) {
            ctx.update(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !player->title().empty();
    }());
    tap(Action::StreamInfo);
    EXPECT_TRUE(heard("Scripted FM: A - B"));
    // The new title is said once, though the station sends it again and again.
    EXPECT_TRUE(said("Song A - B"));
    for (int i = 0; i < 3000 && !lines().empty(); ++i) {
        ctx.update(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> said = out.texts("speak");
    EXPECT_EQ(std::count(said.begin(), said.end(), "Song A - B"), 1);

    ctx.tableStream = true; // not at a table: the player itself stops
    tap(Action::Stream);
    EXPECT_TRUE(heard("Stopped"));
    EXPECT_FALSE(player->running());
    EXPECT_FALSE(ctx.tableStream);
    EXPECT_EQ(opened, 1);
}

// A station's name as a hostile server may send it: said, logged and
// remembered cut to 200 characters, without its control characters.
TEST_F(StreamKeysTest, AHugeStationNameIsCutAndCleaned) {
    station = "Big\x1b[31m \x07Radio" + std::string(90000, 'x');
    player->play("http://radio.example.org/live");
    ASSERT_TRUE(heard("Playing Big[31m Radioxxx"));
    const std::string name = history.entries().front().name;
    EXPECT_EQ(name, "Big[31m Radio" + std::string(187, 'x'));
    EXPECT_EQ(player->station(), name);
    EXPECT_TRUE(data.logged("stream: playing (MP3, 44100 Hz, 1 channels) \"" + name + "\""));
}

// A title every 256 bytes: a few are logged, then one line says so, and
// none is said while they keep changing.
TEST_F(StreamKeysTest, AFloodOfTitlesIsLoggedOnceAndNotSaid) {
    flood = true;
    player->play("http://radio.example.org/live");
    ASSERT_TRUE(heard("Playing Scripted FM"));
    ASSERT_TRUE([&] {
        for (int i = 0; i < 3000 && !data.logged("stream: the title changes too often"); ++i) {
            ctx.update(0.01);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return data.logged("stream: the title changes too often");
    }());
    // Well past the point where the flood began.
    for (int i = 0; i < 400; ++i) {
        ctx.update(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int titles = 0;
    int notes = 0;
    for (const std::string& line : data.logLines()) {
        titles += line.rfind("stream: title ", 0) == 0;
        notes += line.rfind("stream: the title changes too often", 0) == 0;
    }
    EXPECT_EQ(titles, 8);
    EXPECT_EQ(notes, 1);
    for (const std::string& line : out.texts("speak"))
        EXPECT_EQ(line.find("Song"), std::string::npos) << line;
}

TEST_F(StreamKeysTest, FailureIsSpokenAndATableStreamIsDroppedAwayFromTheTable) {
    reachable = false;
    player->play("http://radio.example.org/live");
    EXPECT_TRUE(heard("Failed"));
    EXPECT_FALSE(player->running());

    // A stream the table shared stops once the user is no longer at a table.
    reachable = true;
    player->play("http://radio.example.org/live");
    ctx.tableStream = true;
    ctx.update(0.01);
    EXPECT_FALSE(player->running());
    EXPECT_FALSE(ctx.tableStream);
}

} // namespace
} // namespace qbk::test
