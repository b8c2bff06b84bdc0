// CPU of voice chat at 48 kHz: the encoder per 10 ms frame, and one active
// speaker per 10 ms (a relayed frame decoded into its jitter buffer, then
// its sound mixed through its binaural node on a virtual card). Divide by
// 10 ms for the share of a core.
#include "audio/FakeDevices.h"

#include "audio/AudioEngine.h"
#include "support/LoopbackTransport.h"
#include "voice/OpusCodec.h"
#include "voice/VoiceChat.h"
#include "voice/VoiceFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace qbk::test {
namespace {

// Ten seconds of a voice-like signal: a chirp with a slow tremolo.
std::vector<float> speech() {
    std::vector<float> out(480000);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double t = static_cast<double>(i) / 48000.0;
        phase += 2.0 * M_PI * (150.0 + 100.0 * std::sin(2.0 * M_PI * 0.7 * t)) / 48000.0;
        out[i] =
            static_cast<float>(0.3 * std::sin(phase) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                               0.1 * std::sin(3.0 * phase));
    }
    return out;
}

void BM_Encoder10ms(benchmark::State& st) {
    auto encoder = VoiceEncoder::make();
    auto samples = speech();
    unsigned char packet[1000];
    std::size_t at = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(encoder->encode(samples.data() + at, packet, 1000));
        at = (at + 480) % (samples.size() - 480);
    }
}
BENCHMARK(BM_Encoder10ms);

// The encoder on a quiet room's microphone, low noise: resting (argument 0,
// as at a table), or coded as DTX at the lowest complexity (1, hearing
// yourself).
void BM_EncoderQuiet10ms(benchmark::State& st) {
    const bool rest = st.range(0) == 0;
    auto encoder = VoiceEncoder::make();
    std::vector<float> samples(48000);
    std::uint32_t seed = 1;
    for (float& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = 0.0005f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    unsigned char packet[1000];
    std::size_t at = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(encoder->encode(samples.data() + at, packet, 1000, rest));
        at = (at + 480) % (samples.size() - 480);
    }
}
BENCHMARK(BM_EncoderQuiet10ms)->Arg(0)->Arg(1);

// Argument 1: through the product's binaural renderer (KEMAR), switched on
// and loaded; 0: the plain pan law.
void BM_ActiveSpeaker10ms(benchmark::State& st) {
    const bool binaural = st.range(0) != 0;
    auto state = std::make_shared<FakeState>();
    auto engine =
        binaural ? std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state))
                 : std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state), nullptr);
    engine->start({"", "", "", "", ""});
    engine->applyVolumes(100, 100, 100, 100, 100, binaural);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (binaural && !engine->binauralReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    LoopbackTransport transport;
    VoiceChat voice(*engine, transport);
    voice.setSpeakers({{"Bob", -0.8f}});
    // The frames Bob's client would send, relayed as the server does.
    auto encoder = VoiceEncoder::make();
    auto samples = speech();
    std::vector<std::string> frames;
    unsigned char packet[1000];
    for (std::size_t at = 0; at + 480 <= samples.size(); at += 480) {
        int n = encoder->encode(samples.data() + at, packet, 1000);
        if (n <= 2) continue;
        std::string sent =
            buildVoiceFrame(static_cast<std::uint16_t>(frames.size()),
                            {reinterpret_cast<char*>(packet), static_cast<std::size_t>(n)});
        frames.push_back(std::string("\x01\x03") + "Bob" + sent.substr(1));
    }
    FakeCard* card = state->card("");
    std::vector<float> out(480 * 2);
    std::size_t i = 0;
    for (auto _ : st) {
        transport.receiveBinary(frames[i++ % frames.size()]);
        card->mixFunction(card->user, out.data(), 240);
        card->mixFunction(card->user, out.data(), 240);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ActiveSpeaker10ms)->Arg(0)->Arg(1);

// A speaker at the table who says nothing: what a quiet table costs per
// member. Argument as above.
void BM_SilentSpeaker10ms(benchmark::State& st) {
    const bool binaural = st.range(0) != 0;
    auto state = std::make_shared<FakeState>();
    auto engine =
        binaural ? std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state))
                 : std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state), nullptr);
    engine->start({"", "", "", "", ""});
    engine->applyVolumes(100, 100, 100, 100, 100, binaural);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (binaural && !engine->binauralReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    LoopbackTransport transport;
    VoiceChat voice(*engine, transport);
    voice.setSpeakers({{"Bob", -0.8f}});
    FakeCard* card = state->card("");
    std::vector<float> out(480 * 2);
    for (auto _ : st) {
        card->mixFunction(card->user, out.data(), 240);
        card->mixFunction(card->user, out.data(), 240);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SilentSpeaker10ms)->Arg(0)->Arg(1);

// The same card with no speaker: what the mix costs without voices.
void BM_IdleMix10ms(benchmark::State& st) {
    auto state = std::make_shared<FakeState>();
    AudioEngine engine(std::make_unique<FakeDevices>(state), nullptr);
    engine.start({"", "", "", "", ""});
    FakeCard* card = state->card("");
    std::vector<float> out(480 * 2);
    for (auto _ : st) {
        card->mixFunction(card->user, out.data(), 240);
        card->mixFunction(card->user, out.data(), 240);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_IdleMix10ms);

} // namespace
} // namespace qbk::test
