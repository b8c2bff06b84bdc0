// The stream player against real servers: Icecast fed by ffmpeg (MP3 and AAC
// with changing titles) and the HTTPS test server (playlists, HLS, redirects,
// errors, files). What is heard is checked in the mix of a virtual card.

#include "stream/StreamPlayer.h"
#include "audio/AudioEngine.h"
#include "audio/FakeDevices.h"
#include "stream/CurlStreamDownload.h"
#include "stream/FfmpegStreamDecoder.h"
#include "support/ChildProcess.h"
#include "support/HttpsTestServer.h"
#include "support/IcecastServer.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace qbk {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;

// Shared by every case: starting Icecast and its sources costs seconds. They
// are stopped when the cases are done, so no server outlives the run.
struct Servers {
    IcecastServer icecast;
    test::HttpsTestServer https;
    std::string error;
    bool ok = false;
};

Servers* shared = nullptr;

class ServersEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete shared;
        shared = nullptr;
    }
};

[[maybe_unused]] const auto* const serversEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

Servers& servers() {
    if (!shared) {
        shared = new Servers;
        if (!shared->icecast.start()) {
            shared->error = shared->icecast.error();
        } else if (!shared->icecast.startSource("/tone.mp3", IcecastServer::Codec::Mp3, 440,
                                                "Tone MP3") ||
                   !shared->icecast.startSource("/tone.aac", IcecastServer::Codec::Aac, 1000,
                                                "Tone AAC")) {
            shared->error = shared->icecast.error();
        } else if (!shared->https.start()) {
            shared->error = shared->https.error();
        } else {
            shared->ok = true;
        }
    }
    return *shared;
}

class StreamPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servers().ok) << servers().error;
        engine = std::make_unique<AudioEngine>(std::make_unique<test::FakeDevices>(state),
                                               AudioEngine::BinauralFactory{});
        ASSERT_TRUE(engine->start({}));
        player = makePlayer(servers().https.caFile().string());
    }
    void TearDown() override {
        player.reset();
        engine.reset();
    }

    std::unique_ptr<StreamPlayer> makePlayer(const std::string& caFile,
                                             StreamTimeouts timeouts = {}) {
        return std::make_unique<StreamPlayer>(
            *engine,
            [caFile, timeouts](bool publicOnly) {
                return std::make_unique<CurlStreamDownload>(caFile, timeouts, publicOnly);
            },
            [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
                return FfmpegStreamDecoder::make(codec);
            });
    }

    // One round of the window thread and the audio thread: the player's
    // tick, then a piece of the stream card's mix, kept when not silent.
    void round(StreamPlayer& p) {
        p.update();
        StreamPlayer::Event e;
        while (p.pollEvent(e))
            events.push_back(e);
        if (test::FakeCard* card = state->card("")) {
            const std::vector<float> mixed = card->mix(480);
            for (std::size_t i = 0; i < mixed.size(); i += 2)
                if (std::fabs(mixed[i]) > 1e-3f) heard.push_back(mixed[i]);
        }
        std::this_thread::sleep_for(5ms);
    }

    // Rounds until `done` holds; false after a generous guard (never a
    // measure of speed: only so that a broken case ends).
    template <class Done> bool until(StreamPlayer& p, Done done, double guardSeconds = 60) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(guardSeconds * 1000));
        while (std::chrono::steady_clock::now() < end) {
            round(p);
            if (done()) return true;
        }
        return false;
    }

    bool hasEvent(StreamPlayer::Event::Kind kind) const {
        for (const auto& e : events)
            if (e.kind == kind) return true;
        return false;
    }

    // The first event of the stream, waiting for it.
    StreamPlayer::Event firstEvent(StreamPlayer& p) {
        until(p, [&] { return !events.empty(); });
        return events.empty() ? StreamPlayer::Event{StreamPlayer::Event::Ended, "none"}
                              : events.front();
    }

    // The tone's frequency in what was heard, from its rising zero crossings.
    double heardFrequency() const {
        int crossings = 0;
        for (std::size_t i = 1; i < heard.size(); ++i)
            if (heard[i - 1] < 0.0f && heard[i] >= 0.0f) ++crossings;
        return heard.empty() ? 0.0 : crossings * 48000.0 / static_cast<double>(heard.size());
    }

    std::string site(const std::string& name, const std::string& text) {
        std::ofstream(servers().https.site() / name, std::ios::binary) << text;
        return servers().https.url("/" + name);
    }

    std::shared_ptr<test::FakeState> state = std::make_shared<test::FakeState>();
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<StreamPlayer> player;
    std::vector<StreamPlayer::Event> events;
    std::vector<float> heard;
    test::TempDataFolder data;
};

TEST_F(StreamPlayerTest, PlaysMp3AndAacWithStationAndTitles) {
    struct Case {
        const char* mount;
        const char* station;
        double hertz;
    } cases[] = {{"/tone.mp3", "Tone MP3", 440.0}, {"/tone.aac", "Tone AAC", 1000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        events.clear();
        heard.clear();
        player->play(servers().icecast.url(c.mount));
        const StreamPlayer::Event first = firstEvent(*player);
        ASSERT_EQ(first.kind, StreamPlayer::Event::Playing) << first.text;
        EXPECT_EQ(first.text, c.station);
        EXPECT_EQ(player->station(), c.station);
        ASSERT_TRUE(until(*player, [&] { return heard.size() >= 24000; }));
        EXPECT_NEAR(heardFrequency(), c.hertz, c.hertz * 0.03);

        for (const std::string title : {"First Artist - One", "Second Artist - Two"}) {
            ASSERT_TRUE(servers().icecast.setTitle(c.mount, title));
            EXPECT_TRUE(until(*player, [&] { return player->title() == title; }))
                << player->title();
        }
        EXPECT_TRUE(player->running());
    }
    // Playing another stream stopped the first without an Ended.
    EXPECT_FALSE(hasEvent(StreamPlayer::Event::Ended));
    player->stop();
    EXPECT_FALSE(player->running());
    EXPECT_EQ(player->title(), "");
}

TEST_F(StreamPlayerTest, EndsWhenTheSourceStopsOrTheServerGoes) {
    IcecastServer own;
    ASSERT_TRUE(own.start()) << own.error();
    ASSERT_TRUE(own.startSource("/a.mp3", IcecastServer::Codec::Mp3, 440, "A")) << own.error();
    ASSERT_TRUE(own.startSource("/b.aac", IcecastServer::Codec::Aac, 440, "B")) << own.error();

    player->play(own.url("/a.mp3"));
    ASSERT_EQ(firstEvent(*player).kind, StreamPlayer::Event::Playing);
    own.stopSource("/a.mp3");
    ASSERT_TRUE(until(*player, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1].kind, StreamPlayer::Event::Ended);
    EXPECT_TRUE(until(*player, [&] { return !player->running(); }));

    events.clear();
    player->play(own.url("/b.aac"));
    ASSERT_EQ(firstEvent(*player).kind, StreamPlayer::Event::Playing);
    const std::uint16_t port = own.port();
    own.stop();
    ASSERT_TRUE(until(*player, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1].kind, StreamPlayer::Event::Ended);

    // Nobody listens there any more: the stream cannot open.
    events.clear();
    player->play("http://127.0.0.1:" + std::to_string(port) + "/b.aac");
    const StreamPlayer::Event failed = firstEvent(*player);
    EXPECT_EQ(failed.kind, StreamPlayer::Event::Failed);
    EXPECT_EQ(failed.text, "open");
}

TEST_F(StreamPlayerTest, PlaylistsAndRefusals) {
    test::HttpsTestServer& https = servers().https;
    const std::string stream = servers().icecast.url("/tone.mp3");
    site("c.m3u", "#EXTM3U\n#EXTINF:-1,Tone\n" + stream + "\n");
    site("b.pls", "[playlist]\nNumberOfEntries=1\nFile1=/c.m3u\nTitle1=Tone\n");
    site("a.m3u", "b.pls\n");
    site("d.m3u", https.url("/a.m3u") + "\n");
    site("hls.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n");
    site("page.html", "<html><body>Not a radio</body></html>\n");
    site("junk.bin", std::string(100000, 'x'));
    site("short.bin", "just a few bytes that are not audio");
    site("radio.ogg", "OggS");
    site("nothing.m3u", "# an empty list\n");
    // Dead entries first: the next ones are tried in order, ten at most.
    site("dead.pls", "[playlist]\nFile1=" + https.url("/gone.mp3") +
                         "\nFile2=http://127.0.0.1:1/refused\nFile3=hls.m3u8\nFile4=" + stream +
                         "\n");
    std::string eleven;
    for (int i = 0; i < 10; ++i)
        eleven += https.url("/gone.mp3") + "\n";
    site("eleven.m3u", eleven + stream + "\n");
    https.setRule("/loop", R"({"redirect":"/loop"})");
    https.setRule("/page.html", R"({"type":"text/html"})");
    https.setRule("/radio.ogg", R"({"type":"application/ogg"})");
    https.setRule("/gone.mp3", R"({"status":404})");

    struct Case {
        std::string address;
        StreamPlayer::Event::Kind kind;
        std::string text;
    } cases[] = {
        {https.url("/a.m3u"), StreamPlayer::Event::Playing, "Tone MP3"},
        {https.url("/dead.pls"), StreamPlayer::Event::Playing, "Tone MP3"},
        {https.url("/eleven.m3u"), StreamPlayer::Event::Failed, "open"},
        {https.url("/d.m3u"), StreamPlayer::Event::Failed, "open"},
        {https.url("/hls.m3u8"), StreamPlayer::Event::Failed, "hls"},
        {https.url("/loop"), StreamPlayer::Event::Failed, "open"},
        {https.url("/gone.mp3"), StreamPlayer::Event::Failed, "open"},
        {https.url("/page.html"), StreamPlayer::Event::Failed, "open"},
        {https.url("/nothing.m3u"), StreamPlayer::Event::Failed, "open"},
        {https.url("/junk.bin"), StreamPlayer::Event::Failed, "unsupported"},
        {https.url("/short.bin"), StreamPlayer::Event::Failed, "unsupported"},
        {https.url("/radio.ogg"), StreamPlayer::Event::Failed, "unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        events.clear();
        player->play(c.address);
        const StreamPlayer::Event e = firstEvent(*player);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.text, c.text);
        player->stop();
    }

    // The test server's certificate is not trusted without its CA.
    auto untrusting = makePlayer("");
    events.clear();
    untrusting->play(https.url("/a.m3u"));
    const StreamPlayer::Event e = firstEvent(*untrusting);
    EXPECT_EQ(e.kind, StreamPlayer::Event::Failed);
    EXPECT_EQ(e.text, "open");

    // A table's stream never connects into the local network, whatever name
    // leads there: "localhost" is 127.0.0.1 once resolved.
    events.clear();
    player->play(https.url("/a.m3u"), true);
    const StreamPlayer::Event local = firstEvent(*player);
    EXPECT_EQ(local.kind, StreamPlayer::Event::Failed);
    EXPECT_EQ(local.text, "open");
    EXPECT_TRUE(data.logged("stream: refused to connect to the local address 127.0.0.1"));
}

TEST_F(StreamPlayerTest, AacFileOverHttpsPlaysToItsEnd) {
    const auto file = servers().https.site() / "tone.aac";
    ASSERT_EQ(test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "sine=frequency=660:sample_rate=48000:duration=4", "-ac", "1",
                                "-c:a", "aac", "-f", "adts", file.string()}),
              0);
    servers().https.setRule("/tone.aac", R"({"type":"audio/aacp"})");
    player->play(servers().https.url("/tone.aac"));
    ASSERT_EQ(firstEvent(*player).kind, StreamPlayer::Event::Playing);
    // The station is named after the host when the server gives no name.
    EXPECT_EQ(events.front().text, "localhost");
    // The file is downloaded at once; its four seconds are heard before the end,
    // although they are more than the two seconds playback waits for.
    ASSERT_TRUE(until(*player, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1].kind, StreamPlayer::Event::Ended);
    EXPECT_GT(heard.size(), 48000u * 3);
    EXPECT_NEAR(heardFrequency(), 660.0, 20.0);
}

// A station that sends three seconds and pauses is heard: playback starts
// after two seconds of stream, whatever its rate.
TEST_F(StreamPlayerTest, StartsAfterTwoSecondsOfStream) {
    const auto file = servers().https.site() / "burst.mp3";
    ASSERT_EQ(test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "2",
                                "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", file.string()}),
              0);
    servers().https.setRule("/burst.mp3", R"({"noLength":true,"hold":600,"type":"audio/mpeg"})");
    player->play(servers().https.url("/burst.mp3"));
    ASSERT_EQ(firstEvent(*player).kind, StreamPlayer::Event::Playing);
    EXPECT_TRUE(until(*player, [&] { return heard.size() >= 48000u * 5 / 2; }))
        << heard.size() << " frames heard";
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(player->running());
}

// SHOUTcast v1: "ICY 200 OK" instead of an HTTP status line.
TEST_F(StreamPlayerTest, PlaysAShoutcastV1Answer) {
    const auto file = servers().https.site() / "icy.mp3";
    ASSERT_EQ(test::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "2",
                                "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", file.string()}),
              0);
    servers().https.setRule("/icy.mp3", R"({"icy":"Old Station"})");
    player->play(servers().https.url("/icy.mp3"));
    const StreamPlayer::Event first = firstEvent(*player);
    ASSERT_EQ(first.kind, StreamPlayer::Event::Playing) << first.text;
    EXPECT_EQ(first.text, "Old Station");
    ASSERT_TRUE(until(*player, [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[1].kind, StreamPlayer::Event::Ended);
    EXPECT_GT(heard.size(), 48000u * 5 / 2);
}

// What a play decided before a stop, or before the next play, is never
// taken after it: its events are dropped.
TEST_F(StreamPlayerTest, EventsOfAnEarlierPlayAreDropped) {
    servers().https.setRule("/gone.mp3", R"({"status":404})");
    const auto failedUntaken = [&] {
        events.clear();
        player->play(servers().https.url("/gone.mp3"));
        // The worker queues its failure and ends; nobody takes the event yet.
        const auto guard = std::chrono::steady_clock::now() + 60s;
        while (player->running() && std::chrono::steady_clock::now() < guard)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(player->running());
    };
    failedUntaken();
    player->stop();
    round(*player);
    EXPECT_TRUE(events.empty()) << events.front().text;

    failedUntaken();
    player->play(servers().icecast.url("/tone.mp3"));
    const StreamPlayer::Event e = firstEvent(*player);
    EXPECT_EQ(e.kind, StreamPlayer::Event::Playing) << e.text;
    EXPECT_EQ(e.text, "Tone MP3");

    // A failure the player reaps by itself is still heard.
    failedUntaken();
    const StreamPlayer::Event reaped = firstEvent(*player);
    EXPECT_EQ(reaped.kind, StreamPlayer::Event::Failed);
    EXPECT_EQ(reaped.text, "open");
}

TEST_F(StreamPlayerTest, StopCutsABlockedReadAndQueuesNothing) {
    site("stall.mp3", std::string(1000, '\0'));
    servers().https.setRule("/stall.mp3", R"({"stall":600})");
    // Without the abort, the read would wait for the server's ten minutes.
    auto patient = makePlayer(servers().https.caFile().string(), {10'000, 900'000});
    patient->play(servers().https.url("/stall.mp3"));
    ASSERT_TRUE(until(*patient, [&] {
        return servers().https.log().find("GET /stall.mp3") != std::string::npos;
    }));
    std::this_thread::sleep_for(200ms);
    patient->stop();
    EXPECT_FALSE(patient->running());
    round(*patient);
    EXPECT_TRUE(events.empty());
}

// Every rate a station may send, mono and stereo, MP3 and AAC: a tone of
// exactly four seconds between silences, streamed by Icecast in real time,
// must come out of the mix whole and with its phase running on across the
// converter's blocks. (LAME has no 96 kHz.)
struct RateCase {
    IcecastServer::Codec codec;
    int rate;
    int channels;
};

std::string rateCaseName(const ::testing::TestParamInfo<RateCase>& info) {
    const RateCase& c = info.param;
    return std::string(c.codec == IcecastServer::Codec::Mp3 ? "Mp3" : "Aac") +
           std::to_string(c.rate) + (c.channels == 1 ? "Mono" : "Stereo");
}

class StreamRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(StreamRateTest, PlaysTheWholeToneWithoutADiscontinuity) {
    const RateCase c = GetParam();
    constexpr double kHertz = 440.0;
    constexpr double kToneSeconds = 4.0;
    test::TempDataFolder data;
    IcecastServer icecast;
    ASSERT_TRUE(icecast.start()) << icecast.error();
    auto state = std::make_shared<test::FakeState>();
    AudioEngine engine(std::make_unique<test::FakeDevices>(state), AudioEngine::BinauralFactory{});
    ASSERT_TRUE(engine.start({}));
    StreamPlayer player(
        engine,
        [](bool publicOnly) {
            return std::make_unique<CurlStreamDownload>("", StreamTimeouts{}, publicOnly);
        },
        [](StreamCodec codec) -> std::unique_ptr<StreamAudioDecoder> {
            return FfmpegStreamDecoder::make(codec);
        });

    IcecastServer::Source source;
    source.codec = c.codec;
    source.sampleRate = c.rate;
    source.channels = c.channels;
    source.bitrate = c.rate <= 16000 ? "32k" : c.rate <= 32000 ? "64k" : "128k";
    // The tone starts at a zero crossing one second in; the same tone 22 dB
    // lower comes one second before and two after it, so that the ends of the
    // stream are heard too. Icecast queues in blocks of 4 KiB (a second at
    // 32 kb/s) and drops the last one when the source hangs up.
    source.lavfi = "aevalsrc=exprs=if(between(t\\,1\\,5)\\,0.25\\,0.02)*sin(2*PI*440*t):s=" +
                   std::to_string(c.rate) + ":d=7";
    ASSERT_TRUE(icecast.startSource("/rate", source, "Rate")) << icecast.error();
    player.play(icecast.url("/rate"));

    // The mix is pulled faster than real time; whenever the ring has nothing
    // the mix is exact silence, which is cut out, so what is left is every
    // frame the ring delivered, in order.
    std::vector<float> heard;
    std::size_t zeros = 0;
    std::vector<StreamPlayer::Event> events;
    const auto guard = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < guard &&
           (events.empty() || events.back().kind == StreamPlayer::Event::Playing)) {
        player.update();
        StreamPlayer::Event e;
        while (player.pollEvent(e))
            events.push_back(e);
        if (test::FakeCard* card = state->card("")) {
            const std::vector<float> mixed = card->mix(480);
            for (std::size_t i = 0; i < mixed.size(); i += 2) {
                if (mixed[i] == 0.0f) {
                    ++zeros;
                    continue;
                }
                if (zeros < 8) heard.insert(heard.end(), zeros, 0.0f);
                zeros = 0;
                heard.push_back(mixed[i]);
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, StreamPlayer::Event::Playing);
    EXPECT_EQ(events[1].kind, StreamPlayer::Event::Ended);

    float peak = 0.0f;
    for (float v : heard)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.01f);
    std::size_t onset = heard.size();
    std::size_t offset = 0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::fabs(heard[i]) > peak * 0.3f) {
            onset = std::min(onset, i);
            offset = i;
        }
    ASSERT_LT(onset, offset);
    // The quiet seconds after the tone came through (less what the source's
    // hang-up cuts), and so did most of the one before it.
    EXPECT_GT(heard.size() - offset, 24000u);
    EXPECT_GT(onset, 24000u);
    const double toneFrames = static_cast<double>(offset - onset);
    EXPECT_NEAR(toneFrames, kToneSeconds * 48000, kToneSeconds * 48000 * 0.01);

    // Rising zero crossings follow one another by exactly one period through
    // the loud tone, and lie on the same grid in the quiet parts around it:
    // a lost or doubled piece anywhere moves every crossing after it. The
    // codec's own smear is left out: two codec frames (at least 50 ms) at the
    // start and around each change of level.
    const double period = 48000 / kHertz;
    const double smear = std::max(2400.0, 2 * 1152 * 48000.0 / c.rate);
    std::vector<double> crossings;
    for (std::size_t i = 1; i < heard.size(); ++i)
        if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) +
                                heard[i - 1] / (heard[i - 1] - heard[i]));
    const auto near = [smear](double at, std::size_t edge) {
        return std::fabs(at - static_cast<double>(edge)) < smear;
    };
    const auto loud = [&](double at) { return at > onset + smear && at < offset - smear; };
    double anchor = -1.0;
    double step = 0.0;
    double grid = 0.0;
    std::size_t loudCrossings = 0;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        const double at = crossings[k];
        if (loud(at)) {
            if (anchor < 0.0) anchor = at;
            if (k > 0 && loud(crossings[k - 1]))
                step = std::max(step, std::fabs(at - crossings[k - 1] - period));
            ++loudCrossings;
        }
    }
    ASSERT_GE(anchor, 0.0);
    for (const double at : crossings) {
        if (at < smear || near(at, onset) || near(at, offset) || at > heard.size() - 2400.0)
            continue;
        const double d = at - anchor;
        grid = std::max(grid, std::fabs(d - period * std::round(d / period)));
    }
    EXPECT_GT(loudCrossings, static_cast<std::size_t>((kToneSeconds - 0.6) * kHertz));
    EXPECT_LT(step, 0.5) << "a crossing of the tone moved by " << step << " frames";
    EXPECT_LT(grid, 3.0) << "a crossing before or after the tone moved by " << grid << " frames";
    player.stop();
}

INSTANTIATE_TEST_SUITE_P(EveryRate, StreamRateTest,
                         ::testing::Values(RateCase{IcecastServer::Codec::Mp3, 8000, 1},
                                           RateCase{IcecastServer::Codec::Mp3, 11025, 2},
                                           RateCase{IcecastServer::Codec::Mp3, 16000, 1},
                                           RateCase{IcecastServer::Codec::Mp3, 22050, 2},
                                           RateCase{IcecastServer::Codec::Mp3, 32000, 1},
                                           RateCase{IcecastServer::Codec::Mp3, 44100, 2},
                                           RateCase{IcecastServer::Codec::Mp3, 44100, 1},
                                           RateCase{IcecastServer::Codec::Mp3, 48000, 2},
                                           RateCase{IcecastServer::Codec::Aac, 8000, 2},
                                           RateCase{IcecastServer::Codec::Aac, 11025, 1},
                                           RateCase{IcecastServer::Codec::Aac, 16000, 2},
                                           RateCase{IcecastServer::Codec::Aac, 22050, 1},
                                           RateCase{IcecastServer::Codec::Aac, 32000, 2},
                                           RateCase{IcecastServer::Codec::Aac, 44100, 2},
                                           RateCase{IcecastServer::Codec::Aac, 48000, 1},
                                           RateCase{IcecastServer::Codec::Aac, 96000, 2}),
                         rateCaseName);

} // namespace
} // namespace qbk
