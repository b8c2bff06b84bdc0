// Binaural rendering side by side with OpenAL Soft: N looping mono sources
// at 48 kHz in 240-frame periods, at rest and moving every period, rendered
// through our engine (a virtual card mixed on this thread, as a device's
// audio thread would) and through OpenAL Soft's HRTF on its loopback device.
// Cost is this thread's CPU time per period: the best of several runs, as
// other work on the machine only ever adds to it. Then the case of 256
// plain voices and 64 binaural voices moving every period, against a
// quarter of one core.
#include "audio/FakeDevices.h"
#include "audio/TestFiles.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <numbers>
#include <thread>
#include <vector>

namespace qbk::test {
namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 240;
constexpr int kPeriods = 1000; // 5 s of sound per run
constexpr int kRuns = 7;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Microseconds of CPU per period, best of kRuns; `period(k)` renders period k.
double measure(const std::function<void(int)>& period) {
    for (int k = 0; k < 200; ++k) // warm: caches, first moves, lazy set-up
        period(k);
    double best = 1e30;
    int k = 200;
    for (int r = 0; r < kRuns; ++r) {
        double t0 = threadSeconds();
        for (int i = 0; i < kPeriods; ++i)
            period(k++);
        best = std::min(best, (threadSeconds() - t0) / kPeriods);
    }
    return best * 1e6;
}

// Source i of n at rest: spread from -81 to +81 degrees. Moving: every
// source turns a little each period.
float panOf(int i, int n, int period, bool moving) {
    float base = n > 1 ? -0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(n - 1) : 0.3f;
    if (!moving) return base;
    float p = base + 0.01f * static_cast<float>(period % 200);
    return p > 1.0f ? p - 2.0f : p;
}

struct Ours {
    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    AudioEngine engine{std::make_unique<FakeDevices>(state)};
    std::vector<std::unique_ptr<Sound>> sounds;
    std::vector<float> out = std::vector<float>(kPeriod * 2);
    bool ok = false;

    explicit Ours(const std::filesystem::path& tone) {
        engine.start({"", "", "", "", ""});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!engine.binauralReady() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ok = engine.binauralReady();
        (void)tone;
    }
    void add(const std::filesystem::path& tone, int count, bool positional) {
        for (int i = 0; i < count; ++i) {
            auto s = positional ? engine.makePositional(tone, SoundKind::Effect)
                                : engine.makeSound(tone, SoundKind::Effect, false);
            s->setLooping(true);
            s->seek(0.001 * i);
            s->start();
            sounds.push_back(std::move(s));
        }
    }
    // Positional sounds are the last `n` added.
    double run(int n, bool moving) {
        FakeCard* card = state->card("");
        std::size_t first = sounds.size() - static_cast<std::size_t>(n);
        return measure([&](int k) {
            if (moving || k == 0)
                for (int i = 0; i < n; ++i)
                    sounds[first + i]->setPan(panOf(i, n, k, moving));
            card->mixFunction(card->user, out.data(), kPeriod);
        });
    }
};

struct OpenAl {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    ALuint buffer = 0;
    std::vector<ALuint> sources;
    std::vector<float> out = std::vector<float>(kPeriod * 2);
    bool hrtf = false;

    OpenAl(const std::vector<float>& tone, int count) {
        device = alcLoopbackOpenDeviceSOFT(nullptr);
        if (!device) return;
        ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT,
                          ALC_STEREO_SOFT,
                          ALC_FORMAT_TYPE_SOFT,
                          ALC_FLOAT_SOFT,
                          ALC_FREQUENCY,
                          kRate,
                          ALC_HRTF_SOFT,
                          ALC_TRUE,
                          ALC_MONO_SOURCES,
                          count,
                          0};
        context = alcCreateContext(device, attrs);
        if (!context) return;
        alcMakeContextCurrent(context);
        ALCint status = 0;
        alcGetIntegerv(device, ALC_HRTF_STATUS_SOFT, 1, &status);
        hrtf = status == ALC_HRTF_ENABLED_SOFT || status == ALC_HRTF_REQUIRED_SOFT;
        alDistanceModel(AL_NONE);
        alGenBuffers(1, &buffer);
        alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, tone.data(),
                     static_cast<ALsizei>(tone.size() * sizeof(float)), kRate);
        sources.resize(static_cast<std::size_t>(count));
        alGenSources(count, sources.data());
        for (int i = 0; i < count; ++i) {
            ALuint s = sources[i];
            alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcef(s, AL_SEC_OFFSET, 0.001f * static_cast<float>(i));
            place(s, panOf(i, count, 0, false));
            alSourcePlay(s);
        }
    }
    ~OpenAl() {
        if (!sources.empty()) alDeleteSources(static_cast<ALsizei>(sources.size()), sources.data());
        if (buffer) alDeleteBuffers(1, &buffer);
        alcMakeContextCurrent(nullptr);
        if (context) alcDestroyContext(context);
        if (device) alcCloseDevice(device);
    }
    // The same direction our pan gives: pan * 90 degrees, right positive.
    static void place(ALuint s, float pan) {
        double a = pan * std::numbers::pi / 2.0;
        alSource3f(s, AL_POSITION, static_cast<float>(std::sin(a)), 0.0f,
                   static_cast<float>(-std::cos(a)));
    }
    double run(bool moving) {
        int n = static_cast<int>(sources.size());
        return measure([&](int k) {
            if (moving)
                for (int i = 0; i < n; ++i)
                    place(sources[i], panOf(i, n, k, true));
            alcRenderSamplesSOFT(device, out.data(), kPeriod);
        });
    }
};

int run() {
    TempDir dir;
    auto tone = dir / "tone.wav";
    std::vector<float> samples = sine(kRate, 440, kRate, 0.1f);
    writeSound(tone, samples, 1, kRate);

    std::printf("binaural sources, 48 kHz, 240-frame periods; CPU per period, best of %d runs of "
                "%d periods\n",
                kRuns, kPeriods);
    std::printf("%-8s %-7s %12s %12s %8s\n", "sources", "motion", "ours_us", "openal_us", "ratio");
    for (int n : {1, 16, 64}) {
        for (bool moving : {false, true}) {
            Ours ours(tone);
            if (!ours.ok) {
                std::printf("our binaural renderer is not ready\n");
                return 1;
            }
            ours.add(tone, n, true);
            double a = ours.run(n, moving);
            OpenAl al(samples, n);
            if (!al.context || !al.hrtf) {
                std::printf("OpenAL Soft: no loopback device with HRTF\n");
                return 1;
            }
            double b = al.run(moving);
            std::printf("%-8d %-7s %12.2f %12.2f %8.2f\n", n, moving ? "moving" : "rest", a, b,
                        a / b);
        }
    }
    Ours mix(tone);
    mix.add(tone, 256, false);
    mix.add(tone, 64, true);
    double us = mix.run(64, true);
    std::printf("256 plain + 64 binaural moving: %.1f us per period, %.1f %% of a core\n", us,
                us / 5000.0 * 100.0);
    std::fflush(stdout);
    return 0;
}

} // namespace
} // namespace qbk::test

int main() {
    return qbk::test::run();
}
