#include "AllocationCounter.h"
#include "EngineFixture.h"

#include "audio/AudioDataSource.h"
#include "audio/FileStream.h"
#include "audio/SoftLimiter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qbk::test {
namespace {

const std::vector<std::string> kDefaults = {"", "", "", "", ""};

float left(const std::vector<float>& out, std::size_t frame) {
    return out[2 * frame];
}
float right(const std::vector<float>& out, std::size_t frame) {
    return out[2 * frame + 1];
}
// The first frame with any sound, or -1.
long firstSound(const std::vector<float>& out) {
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f) return static_cast<long>(i / 2);
    return -1;
}

TEST(VolumeLaw, PercentToGain) {
    struct Case {
        int percent;
        float gain;
    };
    const Case cases[] = {{100, 1.0f},  {80, 0.501f}, {50, 0.178f}, {20, 0.063f},
                          {1, 0.0327f}, {150, 1.0f},  {-5, 0.0f},   {0, 0.0f}};
    for (Case c : cases)
        EXPECT_NEAR(volumeGain(c.percent), c.gain, 5e-4) << c.percent;
}

TEST(VolumeLaw, AmbienceFollowsEffects) {
    struct Case {
        int effects;
        int ambience;
    };
    for (Case c : {Case{100, 80}, Case{30, 10}, Case{22, 5}, Case{10, 5}, Case{1, 5}, Case{0, 0}})
        EXPECT_EQ(ambiencePercent(c.effects), c.ambience) << c.effects;
}

using Mixing = EngineFixture;

TEST_F(Mixing, KindGainsReachTheSamples) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto file = monoFile("half.wav", constant(4800, 1, 0.5f));
    e.applyVolumes(10, 50, 80, 20, 150, false);
    struct Case {
        SoundKind kind;
        float gain;
    };
    const Case cases[] = {
        {SoundKind::Plain, 1.0f},
        {SoundKind::Effect, volumeGain(10)},
        {SoundKind::Ambience, volumeGain(5)},
        {SoundKind::Notification, volumeGain(50)},
        {SoundKind::Music, volumeGain(80)},
        {SoundKind::Stream, volumeGain(20)},
        {SoundKind::VoiceChat, 1.5f},
    };
    for (Case c : cases) {
        auto s = e.makeSound(file, c.kind, false);
        ASSERT_TRUE(s);
        s->start();
        auto out = mix("", 64);
        EXPECT_NEAR(left(out, 10), 0.5f * c.gain, 1e-6) << static_cast<int>(c.kind);
        EXPECT_NEAR(right(out, 10), 0.5f * c.gain, 1e-6) << static_cast<int>(c.kind);
    }
    // Effects at 0 silence ambience too; a negative linear gain is silence.
    e.applyVolumes(0, 100, 100, 100, 100, false);
    e.setVolume(SoundKind::Plain, -2.0f);
    for (SoundKind kind : {SoundKind::Ambience, SoundKind::Plain}) {
        auto s = e.makeSound(file, kind, false);
        s->start();
        EXPECT_EQ(firstSound(mix("", 64)), -1);
    }
}

TEST_F(Mixing, BalancePanLaw) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    e.setBinaural(false);
    // As long as one mix, so each case ends within it.
    auto file = monoFile("one.wav", constant(240, 1, 1.0f));
    struct Case {
        float pan;
        float left, right;
    };
    const Case cases[] = {{0.5f, 0.5f, 1.0f},    {-1.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f},
                          {-0.25f, 1.0f, 0.75f}, {3.0f, 0.0f, 1.0f},  {-7.0f, 1.0f, 0.0f},
                          {0.0f, 1.0f, 1.0f}};
    for (Case c : cases) {
        // A one-shot with a pan goes through its own node...
        e.play(file, SoundKind::Effect, c.pan);
        auto out = mix("", 240);
        EXPECT_FLOAT_EQ(left(out, 100), c.left) << "play " << c.pan;
        EXPECT_FLOAT_EQ(right(out, 100), c.right) << "play " << c.pan;
        e.reap();
        EXPECT_EQ(e.oneShotCount(), 0u);
        // ...an ordinary sound uses the same law on its own.
        auto s = e.makeSound(file, SoundKind::Effect, false);
        s->setPan(c.pan);
        s->start();
        out = mix("", 240);
        EXPECT_FLOAT_EQ(left(out, 100), c.left) << "setPan " << c.pan;
        EXPECT_FLOAT_EQ(right(out, 100), c.right) << "setPan " << c.pan;
    }
}

TEST_F(Mixing, PitchIsAPlaybackRate) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto file = monoFile("ramp.wav", ramp(4800));
    struct Case {
        float pitch;
        float rate; // source frames per output frame
    };
    for (Case c : {Case{2.0f, 2.0f}, Case{0.5f, 0.5f}, Case{0.0f, 0.01f}, Case{-3.0f, 0.01f}}) {
        auto s = e.makeSound(file, SoundKind::Plain, false);
        s->setPitch(c.pitch);
        s->start();
        auto out = mix("", 512);
        for (std::size_t k : {0u, 1u, 100u, 301u, 511u}) {
            // Linear interpolation between the frames around k * rate.
            float expected = (1.0f + static_cast<float>(k) * c.rate) / 65536.0f;
            EXPECT_NEAR(left(out, k), expected, 1e-6) << c.pitch << " at " << k;
        }
        s.reset();
    }
}

TEST_F(Mixing, StartAfterIsSampleExact) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto s = e.makeSound(monoFile("ramp.wav", ramp(4800)), SoundKind::Effect, false);
    mix("", 1000);
    ASSERT_EQ(e.frameTime(Bus::Effects), 1000u);
    s->startAfter(0.5);
    EXPECT_TRUE(s->playing());
    auto out = mix("", 30000);
    EXPECT_EQ(firstSound(out), 24000);
    EXPECT_FLOAT_EQ(left(out, 24000), 1.0f / 65536.0f);
    EXPECT_FLOAT_EQ(left(out, 24001), 2.0f / 65536.0f);
    // Zero or less starts at once.
    auto now = e.makeSound(dir / "ramp.wav", SoundKind::Music, false);
    now->startAfter(0.0);
    EXPECT_EQ(firstSound(mix("", 10)), 0);
}

TEST_F(Mixing, LoopStopSeekAndEnd) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto s = e.makeSound(monoFile("ramp.wav", ramp(100)), SoundKind::Plain, false);
    EXPECT_DOUBLE_EQ(s->length(), 100.0 / 48000.0);
    s->setLooping(true);
    s->start();
    auto out = mix("", 350);
    for (std::size_t i = 0; i < 350; ++i)
        ASSERT_EQ(left(out, i), ramp(100)[i % 100]) << i;
    // Not looping: it ends, is no longer playing, and start() begins again.
    s->setLooping(false);
    out = mix("", 100);
    EXPECT_EQ(left(out, 49), ramp(100)[99]);
    EXPECT_EQ(left(out, 50), 0.0f);
    EXPECT_TRUE(s->atEnd());
    EXPECT_FALSE(s->playing());
    s->start();
    EXPECT_FALSE(s->atEnd());
    EXPECT_EQ(left(mix("", 1), 0), ramp(100)[0]);
    // Stop rewinds; seek moves in seconds of the sound.
    s->stop();
    EXPECT_FALSE(s->playing());
    EXPECT_EQ(firstSound(mix("", 10)), -1);
    s->seek(20.0 / 48000.0);
    s->start();
    EXPECT_EQ(left(mix("", 1), 0), ramp(100)[20]);
    s->seek(-1.0);
    EXPECT_EQ(left(mix("", 1), 0), ramp(100)[0]);
}

TEST_F(Mixing, FadeIsLinearOverTheGivenTime) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto s = e.makeSound(monoFile("half.wav", constant(48000, 1, 0.5f)), SoundKind::Plain, false);
    s->setVolume(0.8f);
    EXPECT_FLOAT_EQ(s->volume(), 0.8f);
    s->start();
    s->fadeTo(0.0f, 0.01); // 480 frames
    auto out = mix("", 960);
    EXPECT_NEAR(left(out, 0), 0.4f * (1.0f - 1.0f / 480), 1e-5);
    EXPECT_NEAR(left(out, 239), 0.4f * 0.5f, 1e-5);
    EXPECT_NEAR(left(out, 479), 0.0f, 1e-6);
    EXPECT_EQ(left(out, 700), 0.0f);
    for (std::size_t i = 1; i < 480; ++i)
        ASSERT_LT(left(out, i), left(out, i - 1));
    // From the current level (0) back up to 1 at once, then volume applies.
    s->fadeTo(1.0f, 0.0);
    EXPECT_NEAR(left(mix("", 1), 0), 0.4f, 1e-6);
    s->setVolume(-1.0f);
    EXPECT_EQ(s->volume(), 0.0f);
}

TEST_F(Mixing, StreamedSoundsMatchDecodedOnes) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    std::vector<float> stereo(2 * 9000);
    for (std::size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = static_cast<float>(i % 977) / 2048.0f;
    auto path = dir / "music.wav";
    ASSERT_TRUE(writeSound(path, stereo, 2, 48000));
    auto streamed = e.makeSound(path, SoundKind::Music, true);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(e.cacheBytes(), 0u); // streams do not go through the cache
    EXPECT_DOUBLE_EQ(streamed->length(), 9000.0 / 48000.0);
    streamed->start();
    std::vector<float> got;
    // Mixed faster than real time: each period waits for the feeder, as the
    // real pace would.
    for (int i = 0; i < 60 && !streamed->atEnd(); ++i) {
        e.settleStreams();
        auto out = mix("", 240);
        got.insert(got.end(), out.begin(), out.end());
    }
    EXPECT_TRUE(streamed->atEnd());
    ASSERT_GE(got.size(), stereo.size());
    for (std::size_t i = 0; i < stereo.size(); ++i)
        ASSERT_EQ(got[i], stereo[i]) << i;
    for (std::size_t i = stereo.size(); i < got.size(); ++i)
        ASSERT_EQ(got[i], 0.0f) << i;

    // Looping goes round without a gap; seek jumps.
    streamed->setLooping(true);
    streamed->start();
    std::vector<float> looped;
    for (int i = 0; i < 50; ++i) {
        e.settleStreams();
        auto out = mix("", 240);
        looped.insert(looped.end(), out.begin(), out.end());
    }
    for (std::size_t i = 0; i < looped.size(); ++i)
        ASSERT_EQ(looped[i], stereo[i % stereo.size()]) << i;
    streamed->seek(1000.0 / 48000.0);
    auto out = mix("", 10);
    EXPECT_EQ(out[0], stereo[2000]);
    EXPECT_EQ(out[19], stereo[2019]);
}

// A feeder that falls behind on a busy machine: the sound starts whole, since
// its first part is decoded when it opens; where the ring runs dry it pauses
// and then goes on from the next frame, losing none, and it ends only after
// its last frame.
TEST_F(Mixing, AStreamWhoseFeederIsLatePausesAndLosesNothing) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto path = monoFile("ramp.wav", ramp(20000));
    auto source = FileStreamSource::open(path, 48000, nullptr); // fed by the test alone
    ASSERT_TRUE(source);
    auto s = e.makeStreamSound(*source, SoundKind::Plain);
    s->start();
    std::vector<float> heard;
    auto take = [&](int frames) {
        auto out = mix("", frames);
        for (int i = 0; i < frames; ++i)
            heard.push_back(left(out, static_cast<std::size_t>(i)));
    };
    take(12000); // the first part runs out within it
    EXPECT_FALSE(s->atEnd());
    source->feed();
    take(16000);
    EXPECT_TRUE(s->atEnd());
    std::vector<float> sound;
    for (float v : heard)
        if (v != 0.0f) sound.push_back(v);
    EXPECT_EQ(sound, ramp(20000)) << "every frame once, in order";
    EXPECT_NE(heard[0], 0.0f) << "no hole at the start";
}

// A resampled stream decoded to its end, looping switched on before it was
// all read: it goes on from its start instead of stopping at the end.
TEST_F(Mixing, LoopingSwitchedOnAtTheEndOfAResampledStreamGoesRound) {
    auto path = monoFile("short.wav", constant(4410, 1, 0.5f), 44100);
    auto source = FileStreamSource::open(path, 48000, nullptr);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->lengthFrames(), 4800u);
    std::vector<float> buffer(1000);
    std::size_t first = source->read(buffer.data(), 1000);
    ASSERT_GT(first, 0u);
    source->setLooping(true);
    std::size_t total = first;
    for (int i = 0; i < 20; ++i) {
        source->feed();
        total += source->read(buffer.data(), 1000);
    }
    EXPECT_GT(total, 2 * 4800u) << "went round at least once more";
    EXPECT_FALSE(source->ended());
}

// The feeder sleeps as long as the queued frames last at twice the pace they
// are read, within 20 to 250 ms.
TEST_F(Mixing, FeederSleepsWhileTheRingLasts) {
    auto path = monoFile("long.wav", constant(10 * 48000, 1, 0.5f), 48000);
    auto source = FileStreamSource::open(path, 48000, nullptr);
    ASSERT_TRUE(source);
    auto t = std::chrono::steady_clock::now();
    source->feed();
    // Full and not read: the longest sleep.
    EXPECT_EQ(source->slack(t), std::chrono::milliseconds(250));
    // Nearly all of it read in 0.1 s: too little left for more than the
    // shortest sleep.
    std::vector<float> buffer(30000);
    ASSERT_EQ(source->read(buffer.data(), 30000), 30000u);
    t += std::chrono::milliseconds(100);
    EXPECT_EQ(source->slack(t), std::chrono::milliseconds(20));
    // Topped up, then read at eight times the normal pace: the sleep lasts
    // what the ring holds at twice that pace, tens of milliseconds.
    source->feed();
    ASSERT_EQ(source->read(buffer.data(), 3840), 3840u);
    t += std::chrono::milliseconds(10);
    const auto fast = source->slack(t);
    EXPECT_GT(fast, std::chrono::milliseconds(20));
    EXPECT_LT(fast, std::chrono::milliseconds(50));
}

TEST_F(Mixing, OtherRatesAreConvertedOnDecoding) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto path = monoFile("tone.flac", sine(44100, 1000, 44100, 0.5f), 44100);
    EXPECT_NEAR(e.soundLength(path), 1.0, 1e-3);
    auto s = e.makeSound(path, SoundKind::Plain, false);
    s->start();
    auto out = mix("", 4800);
    // A 1 kHz tone at 48 kHz: 48 frames per period, level 0.5 (16-bit file).
    float peak = 0.0f;
    for (std::size_t i = 1000; i < 4800; ++i)
        peak = std::max(peak, std::fabs(left(out, i)));
    EXPECT_NEAR(peak, 0.5f, 0.01f);
    for (std::size_t i = 1000; i < 4700; i += 97)
        EXPECT_NEAR(left(out, i), left(out, i + 48), 2e-3) << i;
    EXPECT_FALSE(e.makeSound(dir / "missing.wav", SoundKind::Effect, false));
    EXPECT_FALSE(e.makeSound(dir / "missing.wav", SoundKind::Effect, true));
    EXPECT_EQ(e.soundLength(dir / "missing.wav"), 0.0);
}

TEST_F(Mixing, BufferSoundsPlayAtTheirOwnRate) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto samples = std::make_shared<std::vector<std::int16_t>>();
    for (int i = 0; i < 1000; ++i)
        samples->push_back(static_cast<std::int16_t>(i * 16));
    EXPECT_FALSE(
        e.makeBufferSound(std::make_shared<std::vector<std::int16_t>>(), 24000, SoundKind::Effect));
    auto s = e.makeBufferSound(samples, 24000, SoundKind::Plain);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->length(), 1000.0 / 24000.0);
    s->start();
    auto out = mix("", 2100);
    EXPECT_FLOAT_EQ(left(out, 10), 5 * 16 / 32768.0f);
    EXPECT_FLOAT_EQ(left(out, 11), 5.5f * 16 / 32768.0f);
    EXPECT_EQ(left(out, 2050), 0.0f);
    EXPECT_TRUE(s->atEnd());
}

// A data source counting up in thousandths at 24 kHz, read by the audio
// thread; quiet enough that the voice bus's limiter leaves it alone.
class CountingSource : public AudioDataSource {
public:
    int channels() const override { return 1; }
    unsigned sampleRate() const override { return 24000; }
    std::size_t read(float* out, std::size_t frames) override {
        std::size_t n = std::min<std::size_t>(frames, limit - made);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(++made) / 1000.0f;
        return n;
    }
    bool ended() const override { return finished && made == limit; }
    std::size_t made = 0;
    std::size_t limit = 100;
    bool finished = false;
};

TEST_F(Mixing, DataSourcesAreReadAtTheirRateAndUnderrunsAreSilence) {
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start(kDefaults));
    e.setBinaural(false);
    CountingSource source;
    auto s = e.makeStreamSound(source, SoundKind::VoiceChat);
    ASSERT_TRUE(s);
    s->start();
    auto out = mix("", 300);
    EXPECT_NEAR(left(out, 0), 0.001f, 1e-7);
    EXPECT_NEAR(left(out, 1), 0.0015f, 1e-7);
    EXPECT_NEAR(left(out, 2), 0.002f, 1e-7);
    EXPECT_NEAR(left(out, 198), 0.1f, 1e-7);
    EXPECT_EQ(left(out, 250), 0.0f); // nothing more yet: silence, still playing
    EXPECT_TRUE(s->playing());
    source.finished = true;
    mix("", 10);
    EXPECT_TRUE(s->atEnd());

    // Through a voice chat node, panned to the right.
    auto node = e.makeBinauralNode(SoundKind::VoiceChat);
    ASSERT_TRUE(node);
    node->setPan(0.5f);
    CountingSource second;
    second.limit = 1000;
    auto voice = e.makeStreamSound(second, *node);
    voice->start();
    out = mix("", 100);
    EXPECT_NEAR(left(out, 50), 0.5f * 0.026f, 1e-7);
    EXPECT_NEAR(right(out, 50), 0.026f, 1e-7);
    voice.reset();
    node.reset();
}

// A 48 kHz tone of its own pitch and level, for ever.
class ToneSource : public AudioDataSource {
public:
    ToneSource(double hz_, float level_) : hz(hz_), level(level_) {}
    int channels() const override { return 1; }
    unsigned sampleRate() const override { return 48000; }
    std::size_t read(float* out, std::size_t frames) override {
        for (std::size_t i = 0; i < frames; ++i, ++made)
            out[i] =
                level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * made / 48000.0));
        return frames;
    }
    double hz;
    float level;
    long made = 0;
};

TEST_F(Mixing, TheVoiceBusStaysUnderFullScaleAndLeavesOneVoiceAlone) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    e.setBinaural(false);
    float peak = 0.0f;
    // Four talkers at 200 %, the voice chat volume at 200 % too: eight times
    // full scale before the limiter.
    {
        e.setVolume(SoundKind::VoiceChat, 2.0f);
        std::vector<std::unique_ptr<ToneSource>> tones;
        std::vector<std::unique_ptr<Sound>> talkers;
        for (double hz : {180.0, 220.0, 270.0, 330.0}) {
            tones.push_back(std::make_unique<ToneSource>(hz, 0.5f));
            talkers.push_back(e.makeStreamSound(*tones.back(), SoundKind::VoiceChat));
            ASSERT_TRUE(talkers.back());
            talkers.back()->setVolume(2.0f);
            talkers.back()->start();
        }
        for (int second = 0; second < 3; ++second)
            for (float s : mix("", 48000))
                peak = std::max(peak, std::fabs(s));
    }
    EXPECT_LT(peak, 1.0f);
    EXPECT_GT(peak, SoftLimiter::kKnee);
    // Half a second of quiet: the limiter lets go.
    mix("", 24000);
    // One talker at 100 %, below the knee: the very samples the effects bus
    // gives for the same tone.
    e.setVolume(SoundKind::VoiceChat, 1.0f);
    ToneSource voiceTone(200.0, 0.5f), plainTone(200.0, 0.5f);
    auto voice = e.makeStreamSound(voiceTone, SoundKind::VoiceChat);
    voice->start();
    auto voiceOut = mix("", 4800);
    voice.reset();
    auto plain = e.makeStreamSound(plainTone, SoundKind::Plain);
    plain->start();
    auto plainOut = mix("", 4800);
    EXPECT_EQ(voiceOut, plainOut);
    EXPECT_GT(*std::max_element(voiceOut.begin(), voiceOut.end()), 0.3f);
}

TEST_F(Mixing, TheCacheDecodesEachFileOnce) {
    AudioEngine& e = makeEngine();
    ASSERT_TRUE(e.start(kDefaults));
    auto file = monoFile("a.wav", constant(1000, 1, 0.1f));
    e.makePositional(file, SoundKind::Effect);
    EXPECT_EQ(e.cacheBytes(), 0u); // positional sounds do not add to the cache
    e.play(file, SoundKind::Effect);
    EXPECT_EQ(e.cacheBytes(), 4000u);
    e.play(file, SoundKind::Effect);
    e.soundLength(file);
    EXPECT_EQ(e.cacheBytes(), 4000u);

    // preload: regular .flac and .wav files up to the size, not recursive.
    auto folder = dir / "pack";
    std::filesystem::create_directories(folder / "inner");
    ASSERT_TRUE(writeSound(folder / "b.flac", constant(1000, 1, 0.1f), 1, 48000));
    ASSERT_TRUE(writeSound(folder / "c.wav", constant(1000, 2, 0.1f), 2, 48000));
    ASSERT_TRUE(writeSound(folder / "big.wav", constant(100000, 1, 0.1f), 1, 48000));
    ASSERT_TRUE(writeSound(folder / "inner" / "d.wav", constant(1000, 1, 0.1f), 1, 48000));
    ASSERT_TRUE(writeSound(folder / "e.WAV", constant(1000, 1, 0.1f), 1, 48000));
    e.preload(folder, 64 * 1024);
    EXPECT_EQ(e.cacheBytes(), 4000u + 4000u + 8000u);
    e.preload(dir / "no such folder", 1 << 20);
    EXPECT_EQ(e.cacheBytes(), 16000u);
}

TEST_F(Mixing, SoundNamesFindTheirFiles) {
    initPaths();
    auto own = soundsFolder() / ("test-" + dir.path.filename().string());
    std::filesystem::create_directories(own);
    ASSERT_TRUE(writeSound(own / "both.flac", constant(10, 1, 0), 1, 48000));
    ASSERT_TRUE(writeSound(own / "both.wav", constant(10, 1, 0), 1, 48000));
    ASSERT_TRUE(writeSound(own / "wav.wav", constant(10, 1, 0), 1, 48000));
    std::string base = "test-" + dir.path.filename().string() + "/";
    EXPECT_EQ(soundPath(base + "both"), own / "both.flac");
    EXPECT_EQ(soundPath(base + "wav"), own / "wav.wav");
    EXPECT_EQ(soundPath(base + "none"), own / "none");
    EXPECT_EQ(soundPath("../secret"), std::filesystem::path());
    EXPECT_EQ(soundPath("Menus/../../secret"), std::filesystem::path());
    EXPECT_EQ(soundPath("/etc/passwd"), std::filesystem::path());
    // Names that leave the folder on one system or the other: refused, or a
    // plain name inside it where the system reads them so.
    for (const char* name : {"\\\\host\\share\\x", "C:x", "C:/x", "..\\secret", "\\x"}) {
        auto found = soundPath(name);
        SCOPED_TRACE(name);
        if (found.empty()) continue;
        auto inside = found.lexically_relative(soundsFolder());
        EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << found;
    }
    std::filesystem::remove_all(own);
}

TEST_F(Mixing, MixingAllocatesNothing) {
    AudioEngine& e = makeEngine(true);
    ASSERT_TRUE(e.start({"", "", "", "", "off"}));
    auto file = monoFile("tone.wav", sine(48000, 440, 48000, 0.2f));
    CountingSource source;
    source.limit = 1 << 30;
    std::vector<std::unique_ptr<Sound>> sounds;
    sounds.push_back(e.makeSound(file, SoundKind::Effect, false));
    sounds.push_back(e.makeSound(file, SoundKind::Music, true));
    sounds.push_back(e.makePositional(file, SoundKind::Ambience));
    sounds.push_back(e.makeStreamSound(source, SoundKind::VoiceChat));
    for (auto& s : sounds) {
        ASSERT_TRUE(s);
        s->setLooping(true);
        s->setPitch(1.3f);
        s->setPan(0.2f);
        s->start();
    }
    sounds[0]->fadeTo(0.1f, 0.5);
    {
        CountAllocations counter; // the counter itself sees allocations
        auto* volatile made = new std::vector<int>(1000);
        delete made;
        EXPECT_GE(counter.count(), 1);
    }
    FakeCard* card = state->card("");
    std::vector<float> out(4096 * 2);
    int allocations = 0;
    for (int i = 0; i < 40; ++i) {
        sounds[2]->setPan(static_cast<float>(i % 7) / 7.0f); // moving: crossfades
        e.setBinaural(i < 30);
        CountAllocations counter;
        card->mixFunction(card->user, out.data(), i % 2 ? 240 : 4096);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0);
}

} // namespace
} // namespace qbk::test
