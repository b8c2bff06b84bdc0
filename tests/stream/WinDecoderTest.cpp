// The decoders of Windows (Media Foundation's AAC decoder, the system's MP3
// decoder) on tones that ffmpeg encoded before the test: every frame must
// come out, in order, whatever the cuts the bytes arrive in.

#include "stream/FrameSplitter.h"
#include "stream/WinAacDecoder.h"
#include "stream/WinMp3Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace qbk {
namespace {

std::vector<unsigned char> readTone(const std::string& name) {
    std::ifstream in(std::string(QBK_WIN_TONES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<StreamAudioDecoder> makeDecoder(StreamCodec codec) {
    if (codec == StreamCodec::Aac) return std::make_unique<win::WinAacDecoder>();
    return std::make_unique<win::WinMp3Decoder>();
}

// Bytes that are no frames, yet hold sync-like bytes now and then.
std::vector<unsigned char> garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& b : bytes)
        b = static_cast<unsigned char>(random() % 7 == 0 ? 0xFF : random());
    return bytes;
}

struct Decoded {
    std::vector<float> samples;
    int sampleRate = 0;
    int channels = 0;
    bool ok = true;
};

// Feeds everything in cuts of 1 to 6000 bytes.
Decoded decodeInCuts(StreamCodec codec, const std::vector<unsigned char>& bytes, unsigned seed) {
    auto decoder = makeDecoder(codec);
    std::mt19937 random(seed);
    Decoded d;
    for (std::size_t at = 0; at < bytes.size() && d.ok;) {
        const std::size_t cut = std::min<std::size_t>(bytes.size() - at, 1 + random() % 6000);
        d.ok = decoder->decode(bytes.data() + at, cut, d.samples, d.sampleRate, d.channels);
        at += cut;
    }
    return d;
}

struct ToneCase {
    StreamCodec codec;
    int rate;
    int channels;
};

std::string toneName(const ToneCase& c) {
    return std::string(c.codec == StreamCodec::Aac ? "aac" : "mp3") + "-" + std::to_string(c.rate) +
           "-" + std::to_string(c.channels);
}

void PrintTo(const ToneCase& c, std::ostream* out) {
    *out << toneName(c);
}

class WinDecoderTone : public ::testing::TestWithParam<ToneCase> {};

// Garbage first, then a tone of exactly four seconds between quieter parts:
// the whole tone comes out at the stream's rate, with its phase running on
// across every frame and cut.
TEST_P(WinDecoderTone, DecodesEveryFrameInOrder) {
    const ToneCase c = GetParam();
    const std::vector<unsigned char> tone = readTone(toneName(c));
    ASSERT_GT(tone.size(), 10000u) << "no tone " << toneName(c);
    std::vector<unsigned char> bytes = garbage(5000, static_cast<unsigned>(c.rate + c.channels));
    bytes.insert(bytes.end(), tone.begin(), tone.end());

    const Decoded d = decodeInCuts(c.codec, bytes, static_cast<unsigned>(c.rate));
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.sampleRate, c.rate);
    ASSERT_EQ(d.channels, c.channels);
    ASSERT_EQ(d.samples.size() % static_cast<std::size_t>(c.channels), 0u);
    const std::size_t frames = d.samples.size() / static_cast<std::size_t>(c.channels);
    // Seven seconds, plus the encoder's priming and the last frame's padding
    // (at most two codec frames), less nothing.
    const double seconds = 7.0 * c.rate;
    EXPECT_GE(static_cast<double>(frames), seconds);
    EXPECT_LE(static_cast<double>(frames), seconds * 1.01 + 2 * 1152);

    std::vector<float> left(frames);
    double crossTalk = 0.0;
    double power = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] = d.samples[i * static_cast<std::size_t>(c.channels)];
        if (c.channels == 2) {
            const float right = d.samples[i * 2 + 1];
            crossTalk += left[i] * right;
            power += left[i] * left[i];
        }
    }
    if (c.channels == 2) {
        EXPECT_LT(crossTalk, -0.9 * power) << "the right channel is not the left inverted";
    }

    float peak = 0.0f;
    for (float v : left)
        peak = std::max(peak, std::fabs(v));
    ASSERT_GT(peak, 0.2f);
    std::size_t onset = frames;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < frames; ++i)
        if (std::fabs(left[i]) > peak * 0.3f) {
            onset = std::min(onset, i);
            offset = i;
        }
    const double toneFrames = static_cast<double>(offset - onset);
    EXPECT_NEAR(toneFrames, 4.0 * c.rate, 4.0 * c.rate * 0.01);
    EXPECT_GT(onset, static_cast<std::size_t>(0.9 * c.rate));
    EXPECT_GT(frames - offset, static_cast<std::size_t>(1.9 * c.rate));

    // Rising zero crossings lie one period apart through the loud tone and on
    // the same grid in the quiet parts: a lost or doubled piece anywhere
    // moves every crossing after it. The codec's smear at the start and
    // around the changes of level is left out.
    const double period = c.rate / 440.0;
    const double smear = 2 * 1152;
    std::vector<double> crossings;
    for (std::size_t i = 1; i < frames; ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            crossings.push_back(static_cast<double>(i - 1) + left[i - 1] / (left[i - 1] - left[i]));
    const auto loud = [&](double at) { return at > onset + smear && at < offset - smear; };
    const auto near = [&](double at, std::size_t edge) {
        return std::fabs(at - static_cast<double>(edge)) < smear;
    };
    double anchor = -1.0;
    double step = 0.0;
    std::size_t loudCrossings = 0;
    for (std::size_t k = 0; k < crossings.size(); ++k) {
        if (!loud(crossings[k])) continue;
        if (anchor < 0.0) anchor = crossings[k];
        if (k > 0 && loud(crossings[k - 1]))
            step = std::max(step, std::fabs(crossings[k] - crossings[k - 1] - period));
        ++loudCrossings;
    }
    ASSERT_GE(anchor, 0.0);
    double grid = 0.0;
    for (const double at : crossings) {
        if (at < smear || near(at, onset) || near(at, offset) || at > frames - smear) continue;
        const double dt = at - anchor;
        grid = std::max(grid, std::fabs(dt - period * std::round(dt / period)));
    }
    EXPECT_GT(loudCrossings, static_cast<std::size_t>((4.0 - 2 * smear / c.rate - 0.1) * 440));
    EXPECT_LT(step, 0.5) << "a crossing of the tone moved by " << step << " frames";
    EXPECT_LT(grid, 3.0) << "a crossing before or after the tone moved by " << grid << " frames";
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, WinDecoderTone,
    ::testing::Values(ToneCase{StreamCodec::Aac, 44100, 1}, ToneCase{StreamCodec::Aac, 44100, 2},
                      ToneCase{StreamCodec::Aac, 48000, 1}, ToneCase{StreamCodec::Aac, 48000, 2},
                      ToneCase{StreamCodec::Aac, 22050, 1}, ToneCase{StreamCodec::Aac, 22050, 2},
                      ToneCase{StreamCodec::Aac, 32000, 1}, ToneCase{StreamCodec::Aac, 11025, 2},
                      ToneCase{StreamCodec::Mp3, 44100, 1}, ToneCase{StreamCodec::Mp3, 44100, 2},
                      ToneCase{StreamCodec::Mp3, 48000, 1}, ToneCase{StreamCodec::Mp3, 48000, 2},
                      ToneCase{StreamCodec::Mp3, 22050, 1}, ToneCase{StreamCodec::Mp3, 22050, 2},
                      ToneCase{StreamCodec::Mp3, 32000, 1}, ToneCase{StreamCodec::Mp3, 11025, 2},
                      ToneCase{StreamCodec::Mp3, 8000, 1}),
    [](const ::testing::TestParamInfo<ToneCase>& info) {
        std::string name = toneName(info.param);
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A stream that is not of the codec is refused once the search limit has
// gone by without a frame, and stays refused.
TEST(WinDecoder, RefusesWhatIsNotItsCodec) {
    struct Case {
        StreamCodec codec;
        std::vector<unsigned char> bytes;
        const char* what;
    };
    const std::vector<Case> cases = {
        {StreamCodec::Aac, garbage(70000, 1), "garbage as AAC"},
        {StreamCodec::Mp3, garbage(70000, 2), "garbage as MP3"},
        {StreamCodec::Aac, readTone("mp3-44100-2"), "MP3 as AAC"},
        {StreamCodec::Mp3, readTone("aac-48000-2"), "AAC as MP3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(c.bytes.size(), 70000u);
        auto decoder = makeDecoder(c.codec);
        std::vector<float> samples;
        int rate = 0;
        int channels = 0;
        std::size_t fed = 0;
        bool ok = true;
        while (ok && fed < 70000) {
            ok = decoder->decode(c.bytes.data() + fed, 1000, samples, rate, channels);
            fed += 1000;
        }
        EXPECT_FALSE(ok);
        EXPECT_GT(fed, FrameSplitter::kSearchLimit);
        EXPECT_TRUE(samples.empty());
        EXPECT_FALSE(decoder->decode(c.bytes.data(), 1000, samples, rate, channels));
    }
}

TEST(WinDecoder, AudioSpecificConfigFromTheAdtsHeader) {
    // Object type 2 (profile 1), 48 kHz (index 3), two channels.
    const unsigned char header[7] = {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC};
    unsigned char config[2] = {};
    win::WinAacDecoder::audioSpecificConfig(header, config);
    EXPECT_EQ(config[0], 0x11);
    EXPECT_EQ(config[1], 0x90);
}

} // namespace
} // namespace qbk
