// Mixing cost at 48 kHz in 240-frame periods (5 ms), measured on a virtual
// card mixed on the benchmark's thread as a device's audio thread would:
// plain decoded voices, pitched voices, binaural voices, and the mix of
// 64 plain and 16 binaural voices against the budget of 10 % of a core.
// Also the binaural renderer's start-up delay and the memory of a cache
// holding the archery sounds.
#include "audio/FakeDevices.h"
#include "audio/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/BinauralNode.h"
#include "audio/Sound.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace qbk::test {
namespace {

constexpr int kPeriod = 240;

template <class F> void measure(benchmark::State& st, int voices, F period);

struct Bench {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::unique_ptr<AudioEngine> engine;
    TempDir dir;
    std::filesystem::path tone;
    std::vector<std::unique_ptr<Sound>> sounds;

    // `renderer`: the product's binaural renderer, waited for until ready.
    explicit Bench(bool renderer) {
        if (renderer)
            engine = std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state));
        else
            engine = std::make_unique<AudioEngine>(std::make_unique<FakeDevices>(state), nullptr);
        engine->start({"", "", "", "", ""});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (renderer && !engine->binauralReady() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        tone = dir / "tone.wav";
        writeSound(tone, sine(48000, 440, 48000, 0.1f), 1, 48000);
    }
    void add(int count, SoundKind kind, float pitch, bool positional) {
        for (int i = 0; i < count; ++i) {
            auto s = positional ? engine->makePositional(tone, kind)
                                : engine->makeSound(tone, kind, false);
            s->setLooping(true);
            s->setPitch(pitch);
            // Spread over the field, as game sounds are.
            s->setPan(positional ? -0.9f + 1.8f * static_cast<float>(i) / std::max(1, count - 1)
                                 : 0.0f);
            s->seek(0.001 * i);
            s->start();
            sounds.push_back(std::move(s));
        }
    }
    void run(benchmark::State& st, int voices) {
        FakeCard* card = state->card("");
        std::vector<float> out(kPeriod * 2);
        measure(st, voices, [&] { card->mixFunction(card->user, out.data(), kPeriod); });
        benchmark::DoNotOptimize(out.data());
        st.SetLabel(engine->binauralName().empty() ? "plain pan" : engine->binauralName());
    }
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs one 240-frame period per iteration and reports, from this thread's
// CPU time: microseconds per period, per voice, and the percentage of one
// core that mixing in real time takes (a period every 5 ms).
template <class F> void measure(benchmark::State& st, int voices, F period) {
    double t0 = threadSeconds();
    std::int64_t n = 0;
    for (auto _ : st) {
        period();
        ++n;
    }
    double perPeriod = (threadSeconds() - t0) / static_cast<double>(std::max<std::int64_t>(n, 1));
    st.counters["period_us"] = perPeriod * 1e6;
    if (voices > 0) st.counters["voice_us"] = perPeriod * 1e6 / voices;
    st.counters["core_pct"] = perPeriod / 0.005 * 100.0;
}

// From engine start until the binaural renderer has its data; first, so
// that the first iteration shows a cold start in this process.
void binauralStartup(benchmark::State& st) {
    std::vector<double> delays;
    for (auto _ : st) {
        auto state = std::make_shared<FakeState>();
        AudioEngine engine(std::make_unique<FakeDevices>(state));
        auto t0 = std::chrono::steady_clock::now();
        engine.start({"", "", "", "", ""});
        auto started = std::chrono::steady_clock::now();
        while (!engine.binauralName().empty() && !engine.binauralReady() &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto ready = std::chrono::steady_clock::now();
        delays.push_back(std::chrono::duration<double, std::milli>(ready - t0).count());
        st.SetIterationTime(std::chrono::duration<double>(ready - t0).count());
        st.counters["start_call_ms"] =
            std::chrono::duration<double, std::milli>(started - t0).count();
        st.SetLabel(engine.binauralName().empty() ? "no renderer" : engine.binauralName());
    }
    st.counters["cold_ms"] = delays.front();
    st.counters["warm_ms"] = delays.back();
}
BENCHMARK(binauralStartup)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Plain kind: decoded voices straight into their group.
void plainVoices(benchmark::State& st) {
    Bench b(false);
    b.add(static_cast<int>(st.range(0)), SoundKind::Plain, 1.0f, false);
    b.run(st, static_cast<int>(st.range(0)));
}
BENCHMARK(plainVoices)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

void pitchedVoices(benchmark::State& st) {
    Bench b(false);
    b.add(static_cast<int>(st.range(0)), SoundKind::Plain, 1.3f, false);
    b.run(st, static_cast<int>(st.range(0)));
}
BENCHMARK(pitchedVoices)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// Positional voices, each with its own binaural node, resting in place.
void binauralVoices(benchmark::State& st) {
    Bench b(true);
    b.add(static_cast<int>(st.range(0)), SoundKind::Effect, 1.0f, true);
    b.run(st, static_cast<int>(st.range(0)));
}
BENCHMARK(binauralVoices)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

// The same while every source moves each period (crossfaded directions).
void movingBinauralVoices(benchmark::State& st) {
    Bench b(true);
    int n = static_cast<int>(st.range(0));
    b.add(n, SoundKind::Effect, 1.0f, true);
    FakeCard* card = b.state->card("");
    std::vector<float> out(kPeriod * 2);
    float pan = -1.0f;
    measure(st, n, [&] {
        pan = pan > 0.99f ? -1.0f : pan + 0.01f;
        for (auto& s : b.sounds)
            s->setPan(pan);
        card->mixFunction(card->user, out.data(), kPeriod);
    });
    benchmark::DoNotOptimize(out.data());
    st.SetLabel(b.engine->binauralName().empty() ? "plain pan" : b.engine->binauralName());
}
BENCHMARK(movingBinauralVoices)->Arg(16)->Unit(benchmark::kMicrosecond);

// The budget: 64 plain effect voices (through the shared stereo node of
// their kind, as the program plays them) and 16 positional voices.
void budget(benchmark::State& st) {
    Bench b(true);
    b.add(64, SoundKind::Effect, 1.0f, false);
    b.add(16, SoundKind::Effect, 1.0f, true);
    b.run(st, 80);
}
BENCHMARK(budget)->Unit(benchmark::kMicrosecond);

// Nothing playing: the period an idle program mixes all the time, with the
// shared binaural nodes of every kind in the graph.
void silentPeriod(benchmark::State& st) {
    Bench b(true);
    b.run(st, 0);
}
BENCHMARK(silentPeriod)->Unit(benchmark::kMicrosecond);

// The main menu at rest: one stereo music file streamed from disk through the
// shared stereo node of its kind, looping. The period the program mixes
// whenever the user only listens to the menu.
void menuMusic(benchmark::State& st) {
    Bench b(true);
    auto music = b.dir / "music.wav";
    std::vector<float> left = sine(10 * 48000, 220, 48000, 0.2f);
    std::vector<float> right = sine(10 * 48000, 330, 48000, 0.2f);
    std::vector<float> both(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        both[2 * i] = left[i];
        both[2 * i + 1] = right[i];
    }
    writeSound(music, both, 2, 48000);
    auto sound = b.engine->makeSound(music, SoundKind::Music, true);
    sound->setLooping(true);
    sound->start();
    b.run(st, 1);
}
BENCHMARK(menuMusic)->Unit(benchmark::kMicrosecond);

// Decoded samples kept by a cache holding the archery folder, as the game
// preloads it (files up to 3 MiB).
void archeryCache(benchmark::State& st) {
    auto folder = std::filesystem::path(QBK_SOURCE_DIR) / "Sounds" / "Archery";
    std::size_t bytes = 0, files = 0;
    for (auto _ : st) {
        auto state = std::make_shared<FakeState>();
        AudioEngine engine(std::make_unique<FakeDevices>(state), nullptr);
        engine.start({"", "", "", "", ""});
        engine.preload(folder, 3145728);
        bytes = engine.cacheBytes();
    }
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(folder, ec))
        files += e.is_regular_file();
    st.counters["cache_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    st.counters["files"] = static_cast<double>(files);
}
BENCHMARK(archeryCache)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace qbk::test
