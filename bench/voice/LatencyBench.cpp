// Voice chat measured from outside, as a listener hears it: Anna and Bert at
// a table of the reference server, each engine on virtual devices that keep
// real time (5 ms periods of 240 frames, like the product's SDL devices).
// Anna's microphone gives speech-like talk: spurts of syllables on changing
// pitches, with pauses of a room's low noise. Bert's card keeps what it
// mixed. Each spurt is found again in Bert's output by cross-correlation.
//
//   mouth to ear = the time Bert's mix reached the spurt's middle
//                  - the time Anna's capture delivered it
//                  + two periods: the capture buffer filled before its call,
//                    and the card plays what was mixed one period before
//
// Scenarios, each with the goal it is held to, printed as figure and ratio:
//   clean     loopback, a conversation (argument: seconds, 180 by default)
//   loss      the server drops 20 % of the voice frames at random
//   jitter    40 +- 20 ms of jitter and a 200 ms stall every 100 messages
//   limiter   four talkers at 200 % on one engine, the voice volume at 200 %
//   idle      two clients at a table, microphones open, nobody talking
// Usage: voice_latency_bench [clean-seconds]; QBK_BENCH_SPURTS=1 prints the
// delay of every spurt heard and what happened around the slowest; QBK_BENCH_ONLY=jitter,clean runs
// only the scenarios named.
#include "../../tests/voice/JitteryRelay.h"
#include "../../tests/voice/VoiceTable.h"

#include "support/LoopbackTransport.h"
#include "voice/OpusCodec.h"
#include "voice/VoiceFrame.h"

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

namespace qbk::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kPeriod = 240;
// The floor of this design: a 10 ms frame, 5 ms capture, 5 ms output, 6.5 ms
// of Opus look-ahead and the relay.
constexpr double kFloorMs = 27.3;

// Talk: spurts of 4 to 9 syllables of 150 ms, each on a pitch of its own,
// then 0.4 to 1.2 s of a room's noise at -66 dBFS. `spurts` gets the first
// and last sample of every spurt.
std::vector<float> talk(double seconds, std::vector<std::pair<long, long>>& spurts) {
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    std::uint32_t seed = 5;
    auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    long at = kRate; // a second of quiet first
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(0.0005 * (2.0 * random() - 1.0));
    while (true) {
        const int syllables = 4 + static_cast<int>(random() * 6);
        const long length = syllables * 7200L;
        if (at + length + kRate >= static_cast<long>(out.size())) break;
        for (long i = 0; i < length; ++i) {
            const long s = i / 7200, in = i % 7200;
            const double f0 = 100.0 + 120.0 * std::fmod(static_cast<double>(s) * 0.618 + at, 1.0);
            const double t = static_cast<double>(in) / kRate;
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
                v += std::sin(2 * M_PI * f0 * h * t + h * s) / h;
            const double envelope =
                std::min(1.0, std::min(static_cast<double>(in), 7200.0 - in) / 480.0);
            out[static_cast<std::size_t>(at + i)] += static_cast<float>(0.2 * envelope * v);
        }
        spurts.push_back({at, at + length});
        at += length + static_cast<long>((0.4 + 0.8 * random()) * kRate);
    }
    return out;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A thread that calls `step` every period at absolute deadlines.
class Pacer {
public:
    template <class F> Pacer(const char* name, F step) {
        thread = std::thread([this, step, name]() mutable {
            pthread_setname_np(pthread_self(), name);
            auto next = Clock::now();
            while (!stop.load()) {
                step(next);
                next += std::chrono::microseconds(1000000L * kPeriod / kRate);
                std::this_thread::sleep_until(next);
            }
        });
    }
    ~Pacer() {
        stop.store(true);
        thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

// What the devices saw: the microphone's calls and the card's mix, each
// period with its time.
struct Tape {
    std::mutex lock;
    std::vector<float> mic;
    std::size_t micAt = 0;
    std::vector<Clock::time_point> micCalls; // one per period
    std::vector<float> heard;                // Bert's left channel
    std::vector<Clock::time_point> mixCalls;
    bool recordMix = false;
    // Device calls that came more than a period after their time: the
    // machine, not the program, held them up.
    std::vector<std::pair<Clock::time_point, double>> lateCalls;
    float loudest = 0.0f;
    long overFullScale = 0;
};

class PacedDevices : public DeviceLayer {
public:
    explicit PacedDevices(Tape& t) : tape(t) {}
    bool available() const override { return true; }
    std::vector<OutputDevice> outputs() const override { return {{"Paced", hexId("Paced")}}; }
    std::vector<InputDevice> inputs() const override { return {{"Paced", hexId("Paced"), 1}}; }
    unsigned defaultOutputRate() const override { return kRate; }
    int defaultInputChannels() const override { return 1; }

    struct Playback : PlaybackDevice {
        PlaybackInfo details{"Paced", "paced", kRate, kPeriod, 2, 0.0};
        std::unique_ptr<Pacer> pacer;
        const PlaybackInfo& info() const override { return details; }
    };
    std::unique_ptr<PlaybackDevice> openPlayback(const OutputDevice*, unsigned, MixFunction mix,
                                                 void* user) override {
        auto p = std::make_unique<Playback>();
        p->pacer = std::make_unique<Pacer>(
            "card",
            [this, mix, user, out = std::vector<float>(kPeriod * 2)](Clock::time_point at) mutable {
                std::fill(out.begin(), out.end(), 0.0f);
                mix(user, out.data(), kPeriod);
                if (!tape.recordMix) return;
                const double late = seconds(Clock::now() - at);
                std::lock_guard hold(tape.lock);
                if (late > 0.005) tape.lateCalls.push_back({at, late});
                tape.mixCalls.push_back(at);
                for (int i = 0; i < kPeriod; ++i) {
                    tape.heard.push_back(out[2 * i]);
                    for (int c = 0; c < 2; ++c) {
                        const float level = std::fabs(out[2 * i + c]);
                        tape.loudest = std::max(tape.loudest, level);
                        if (level > 1.0f) ++tape.overFullScale;
                    }
                }
            });
        return p;
    }

    struct Capture : CaptureDevice {
        std::unique_ptr<Pacer> pacer;
        unsigned rate() const override { return kRate; }
        int channels() const override { return 1; }
        unsigned periodFrames() const override { return kPeriod; }
    };
    std::unique_ptr<CaptureDevice> openCapture(const std::string&, unsigned, int,
                                               CaptureFunction capture, void* user) override {
        auto c = std::make_unique<Capture>();
        c->pacer = std::make_unique<Pacer>(
            "microphone",
            [this, capture, user, in = std::vector<float>(kPeriod)](Clock::time_point at) mutable {
                {
                    const double late = seconds(Clock::now() - at);
                    std::lock_guard hold(tape.lock);
                    if (late > 0.005) tape.lateCalls.push_back({at, late});
                    for (int i = 0; i < kPeriod; ++i, ++tape.micAt)
                        in[static_cast<std::size_t>(i)] =
                            tape.micAt < tape.mic.size() ? tape.mic[tape.micAt] : 0.0f;
                    tape.micCalls.push_back(at);
                }
                capture(user, in.data(), kPeriod);
            });
        return c;
    }

private:
    Tape& tape;
};

struct Heard {
    double delayMs = 0.0;       // mouth to ear at the spurt's middle
    double correlation = 0;     // of the whole spurt, at that lag
    double holeMs = 0.0;        // the longest near-silence inside it
    long holes = 0;             // near-silences of 20 ms or more inside it
    Clock::time_point spoken{}; // when the piece measured was said
};

// Finds every spurt of Anna's microphone (`said`) in Bert's output (`tape`).
std::vector<Heard> listen(Tape& said, Tape& tape,
                          const std::vector<std::pair<long, long>>& spurts) {
    std::scoped_lock hold(said.lock, tape.lock);
    std::vector<Heard> out;
    if (said.micCalls.empty() || tape.mixCalls.empty()) return out;
    const auto mixStart = tape.mixCalls.front();
    for (const auto& [from, to] : spurts) {
        // The capture call that delivered `from` + a quarter: the middle piece.
        const long piece = from + (to - from) / 4;
        const std::size_t call = static_cast<std::size_t>(piece / kPeriod);
        if (call >= said.micCalls.size()) break;
        const Clock::time_point spoken =
            said.micCalls[call] - std::chrono::microseconds(1000000L * kPeriod / kRate) +
            std::chrono::microseconds(1000000L * (piece % kPeriod) / kRate);
        // Where in Bert's tape that moment is, then 0 to 400 ms later.
        const long base = static_cast<long>(seconds(spoken - mixStart) * kRate);
        const long length = std::min(to - piece, 9600L);
        double refEnergy = 0.0;
        for (long i = 0; i < length; ++i)
            refEnergy += static_cast<double>(said.mic[static_cast<std::size_t>(piece + i)]) *
                         said.mic[static_cast<std::size_t>(piece + i)];
        long bestLag = -1;
        double best = 0.0;
        for (long lag = std::max(0L, base); lag < base + kRate * 4 / 10; lag += 2) {
            if (lag + length > static_cast<long>(tape.heard.size())) break;
            double dot = 0.0, energy = 0.0;
            for (long i = 0; i < length; i += 2) {
                const double h = tape.heard[static_cast<std::size_t>(lag + i)];
                dot += h * said.mic[static_cast<std::size_t>(piece + i)];
                energy += h * h;
            }
            const double c = energy > 0.0 ? dot / std::sqrt(refEnergy / 2 * energy) : 0.0;
            if (c > best) {
                best = c;
                bestLag = lag;
            }
        }
        if (bestLag < 0) continue;
        Heard h;
        const std::size_t mixCall = static_cast<std::size_t>(bestLag / kPeriod);
        if (mixCall >= tape.mixCalls.size()) continue;
        const Clock::time_point mixed =
            tape.mixCalls[mixCall] +
            std::chrono::microseconds(1000000L * (bestLag % kPeriod) / kRate);
        h.delayMs = 1000.0 * seconds(mixed - spoken) + 10.0;
        h.spoken = spoken;
        // The spurt in windows of 50 ms, each found again within 12 ms of
        // where the one before was (time compression moves the voice), the
        // correlations weighted by the windows' energy.
        long shift = bestLag - piece;
        double weighted = 0.0, energyAll = 0.0;
        long quiet = 0;
        for (long w = from; w + 2400 <= to; w += 2400) {
            double bestC = -1.0, bestE = 0.0;
            long bestD = 0;
            for (long d = -576; d <= 576; d += 4) {
                const long j0 = w + shift + d;
                if (j0 < 0 || j0 + 2400 > static_cast<long>(tape.heard.size())) continue;
                double dot = 0.0, a = 0.0, b = 0.0;
                for (long i = 0; i < 2400; i += 2) {
                    const double m = said.mic[static_cast<std::size_t>(w + i)];
                    const double x = tape.heard[static_cast<std::size_t>(j0 + i)];
                    dot += m * x;
                    a += m * m;
                    b += x * x;
                }
                const double c = a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0.0;
                if (c > bestC) {
                    bestC = c;
                    bestD = d;
                    bestE = a;
                }
            }
            if (bestC < 0) break;
            shift += bestD;
            weighted += bestC * bestE;
            energyAll += bestE;
            for (long i = 0; i < 2400; ++i) {
                const long j = w + shift + i;
                const double x = j >= 0 && j < static_cast<long>(tape.heard.size())
                                     ? tape.heard[static_cast<std::size_t>(j)]
                                     : 0.0;
                quiet = std::fabs(x) < 1e-3 ? quiet + 1 : 0;
                if (quiet == 960) ++h.holes;
                h.holeMs = std::max(h.holeMs, 1000.0 * quiet / kRate);
            }
        }
        h.correlation = energyAll > 0 ? weighted / energyAll : 0.0;
        out.push_back(h);
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Run {
    std::vector<Heard> heard;
    int stalls = 0;
    VoiceChat::Figures figures;
    double worstRecovery = 0.0; // s from a stall's hole to the target again
    double bufferedSum = 0.0;   // what the buffer held while playing, ms
    long bufferedCount = 0;
    // Why the slowest spurts were slow, one line each.
    std::vector<std::string> slow;
};

// The listener's figures as they went, to tell what happened around a spurt.
struct Trail {
    Clock::time_point at;
    std::uint64_t underruns, concealed, compressed;
};

// For each spurt heard more than 1.25 times later than the median: the late
// packets and concealed frames around the piece measured (from 100 ms before
// it was said to 400 ms after), and how late the devices' threads ran then.
void explain(Run& run, const std::vector<Trail>& trail, const Tape& talker, const Tape& listener) {
    std::vector<double> delays;
    for (const Heard& h : run.heard)
        delays.push_back(h.delayMs);
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) return;
    const double median = delays[delays.size() / 2];
    for (std::size_t i = 0; i < run.heard.size(); ++i) {
        const Heard& h = run.heard[i];
        if (h.delayMs <= 1.25 * median) continue;
        const auto from = h.spoken - std::chrono::milliseconds(100);
        const auto to = h.spoken + std::chrono::milliseconds(400);
        const Trail* first = nullptr;
        const Trail* last = nullptr;
        for (const Trail& t : trail)
            if (t.at >= from && t.at <= to) {
                if (!first) first = &t;
                last = &t;
            }
        auto worst = [&](const Tape& tape) {
            double w = 0.0;
            for (const auto& [at, late] : tape.lateCalls)
                if (at >= from && at <= to) w = std::max(w, late);
            return 1000.0 * w;
        };
        char line[300];
        std::snprintf(
            line, sizeof line,
            "spurt %zu, %.0f ms: %llu late packets, %llu frames concealed, %.0f ms cut; "
            "the talker's microphone thread up to %.0f ms late, the listener's card "
            "thread %.0f ms",
            i + 1, h.delayMs,
            first ? static_cast<unsigned long long>(last->underruns - first->underruns) : 0ull,
            first ? static_cast<unsigned long long>(last->concealed - first->concealed) : 0ull,
            first ? static_cast<double>(last->compressed - first->compressed) / 48.0 : 0.0,
            worst(talker), worst(listener));
        run.slow.push_back(line);
    }
}

// One conversation across the server (or a relay): Anna talks, Bert listens.
bool converse(double length, double drop, int stallEvery, Run& run) {
    TempDataFolder data;
    ReferenceServer server;
    server.setVoiceDrop(drop);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return false;
    }
    std::unique_ptr<JitteryRelay> relay;
    if (stallEvery > 0) {
        relay = std::make_unique<JitteryRelay>(server.port(), stallEvery);
        if (!relay->start()) return false;
    }
    Tape annaTape, bertTape;
    std::vector<std::pair<long, long>> spurts;
    annaTape.mic = talk(length, spurts);
    VoiceTable table(server);
    if (!table.seat(table.anna, "Anna", server.port(), false,
                    std::make_unique<PacedDevices>(annaTape)) ||
        !table.seat(table.bert, "Bert", relay ? relay->port() : server.port(), true,
                    std::make_unique<PacedDevices>(bertTape)) ||
        !table.sitTogether()) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        return false;
    }
    table.bert.engine->applyVolumes(100, 100, 100, 100, 100, false);
    {
        std::lock_guard hold(bertTape.lock);
        bertTape.recordMix = true;
    }
    table.anna.voice->setMicOpen(true);
    const auto end = Clock::now() + std::chrono::duration<double>(length + 0.5);
    // After a stall's burst (50 ms over the target): how long until the
    // buffer is at its target again.
    bool afterHole = false;
    Clock::time_point holeAt{};
    std::vector<Trail> trail;
    table.until(
        [&] {
            VoiceChat::Figures f;
            if (table.bert.voice->figures("Anna", f)) {
                trail.push_back({Clock::now(), f.underruns, f.concealed, f.compressed});
                if (f.buffered > 0) {
                    run.bufferedSum += static_cast<double>(f.buffered) / 48.0;
                    ++run.bufferedCount;
                }
                if (!afterHole && f.buffered > f.target + 2400) {
                    afterHole = true;
                    holeAt = Clock::now();
                }
                if (afterHole && f.buffered <= f.target + 480) {
                    afterHole = false;
                    run.worstRecovery = std::max(run.worstRecovery, seconds(Clock::now() - holeAt));
                }
            }
            return Clock::now() > end;
        },
        length + 60.0);
    table.anna.voice->setMicOpen(false);
    table.bert.voice->figures("Anna", run.figures);
    run.stalls = relay ? relay->stalls() : 0;
    table.anna.voice.reset();
    table.bert.voice.reset();
    table.anna.engine.reset();
    table.bert.engine.reset();
    run.heard = listen(annaTape, bertTape, spurts);
    explain(run, trail, annaTape, bertTape);
    return !run.heard.empty();
}

void printRun(const char* what, const Run& run) {
    std::vector<double> delays, correlations;
    double worst = 0.0, hole = 0.0;
    long holes = 0;
    for (const Heard& h : run.heard) {
        delays.push_back(h.delayMs);
        correlations.push_back(h.correlation);
        worst = std::max(worst, h.delayMs);
        hole = std::max(hole, h.holeMs);
        holes += h.holes;
    }
    double meanCorrelation = 0.0;
    for (double c : correlations)
        meanCorrelation += c / static_cast<double>(correlations.size());
    const auto& f = run.figures;
    if (std::getenv("QBK_BENCH_SPURTS")) {
        std::printf("  spurts (ms):");
        for (double d : delays)
            std::printf(" %.0f", d);
        std::printf("\n");
        for (const std::string& s : run.slow)
            std::printf("  %s\n", s.c_str());
    }
    std::printf("voice %s: %zu spurts; mouth to ear median %.1f ms, worst %.1f ms "
                "(%.2fx / %.2fx the %.1f ms floor); correlation %.3f; longest hole %.0f ms, "
                "%ld holes of 20 ms or more\n",
                what, run.heard.size(), median(delays), worst, median(delays) / kFloorMs,
                worst / kFloorMs, kFloorMs, meanCorrelation, hole, holes);
    std::printf(
        "  buffer: %llu packets, %llu decoded, %llu rebuilt from the next, %llu concealed, "
        "%llu late, %llu stops, %.1f ms cut; target %.1f ms at the end; it held %.1f ms on "
        "average while playing\n",
        static_cast<unsigned long long>(f.packets), static_cast<unsigned long long>(f.decoded),
        static_cast<unsigned long long>(f.recovered), static_cast<unsigned long long>(f.concealed),
        static_cast<unsigned long long>(f.underruns), static_cast<unsigned long long>(f.gaps),
        static_cast<double>(f.compressed) / 48.0, f.target / 48.0,
        run.bufferedCount ? run.bufferedSum / static_cast<double>(run.bufferedCount) : 0.0);
    if (std::string(what) == "clean")
        std::printf("  goal: median <= 38 ms (%.2f), worst <= 50 ms (%.2f)\n",
                    median(delays) / 38.0, worst / 50.0);
    else if (std::string(what) == "loss")
        std::printf("  goal: correlation >= 0.84 (%.2f), no hole over 60 ms (%.2f)\n",
                    meanCorrelation / 0.84, hole / 60.0);
    else
        std::printf(
            "  goal: <= 1 hole per stall (%ld holes, %d stalls: %.2f), median <= 100 ms "
            "(%.2f), at the target within 2 s of a hole (worst %.2f s after a burst: %.2f)\n",
            holes, run.stalls, run.stalls ? static_cast<double>(holes) / run.stalls : 0.0,
            median(delays) / 100.0, run.worstRecovery, run.worstRecovery / 2.0);
}

// Four talkers at 200 % on one engine at real time, the voice volume at 200 %.
void limiter() {
    Tape tape;
    AudioEngine engine(std::make_unique<PacedDevices>(tape));
    engine.start({"", "", "", "", ""});
    engine.applyVolumes(100, 100, 100, 100, 200, true);
    LoopbackTransport transport;
    VoiceChat voice(engine, transport);
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    voice.setSpeakers({{"A", -0.8f}, {"B", -0.3f}, {"C", 0.3f}, {"D", 0.8f}});
    for (const auto& n : names)
        voice.setVolume(n, 2.0f);
    std::vector<std::pair<long, long>> spurts;
    const std::vector<float> said = talk(22.0, spurts);
    std::vector<std::unique_ptr<VoiceEncoder>> encoders;
    for (std::size_t i = 0; i < names.size(); ++i)
        encoders.push_back(VoiceEncoder::make());
    {
        std::lock_guard hold(tape.lock);
        tape.recordMix = true;
    }
    auto next = Clock::now();
    std::vector<std::uint16_t> sequence(names.size(), 0);
    for (std::size_t at = 0; at + 480 <= said.size(); at += 480) {
        for (std::size_t t = 0; t < names.size(); ++t) {
            // Each talker a little later in the talk than the one before.
            const std::size_t from = (at + t * 48000 * 3) % (said.size() - 480);
            unsigned char packet[1000];
            const int n = encoders[t]->encode(said.data() + from, packet, 1000);
            if (n <= 2) continue;
            std::string sent = buildVoiceFrame(
                sequence[t]++, {reinterpret_cast<char*>(packet), static_cast<std::size_t>(n)});
            transport.receiveBinary("\x01\x01" + names[t] + sent.substr(1));
        }
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
    std::lock_guard hold(tape.lock);
    std::printf("voice limiter: four talkers at 200 %%, voice volume 200 %%, binaural on, %.0f s: "
                "%ld samples above full scale, peak %.3f (goal: none above, %.3f)\n",
                static_cast<double>(tape.heard.size()) / kRate, tape.overFullScale, tape.loudest,
                tape.loudest / 1.0);
}

// CPU per thread of this process: {tid: (name, seconds)}.
std::map<int, std::pair<std::string, double>> threadTimes() {
    std::map<int, std::pair<std::string, double>> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream stat(base + "/schedstat"), comm(base + "/comm");
        double ns = 0;
        std::string name;
        if (!(stat >> ns)) continue;
        std::getline(comm, name);
        out[std::atoi(e->d_name)] = {name, ns / 1e9};
    }
    closedir(dir);
    return out;
}

// Two clients at a table, microphones open on a quiet room, the window ticks
// resting (every 250 ms) as the program's do when nothing is under way.
void idle() {
    TempDataFolder data;
    ReferenceServer server;
    if (!server.start()) return;
    Tape annaTape, bertTape;
    annaTape.mic.assign(static_cast<std::size_t>(40 * kRate), 0.0f);
    bertTape.mic = annaTape.mic;
    std::uint32_t seed = 3;
    for (auto* m : {&annaTape.mic, &bertTape.mic})
        for (float& s : *m) {
            seed = seed * 1664525u + 1013904223u;
            s = 0.0005f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
    VoiceTable table(server);
    if (!table.seat(table.anna, "Anna", server.port(), true,
                    std::make_unique<PacedDevices>(annaTape)) ||
        !table.seat(table.bert, "Bert", server.port(), true,
                    std::make_unique<PacedDevices>(bertTape)) ||
        !table.sitTogether())
        return;
    table.anna.engine->applyVolumes(100, 100, 100, 100, 100, true);
    table.bert.engine->applyVolumes(100, 100, 100, 100, 100, true);
    table.anna.voice->setMicOpen(true);
    table.bert.voice->setMicOpen(true);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    auto before = threadTimes();
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(20)) {
        table.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double elapsed = seconds(Clock::now() - start);
    auto after = threadTimes();
    std::vector<std::pair<double, std::string>> used;
    double total = 0.0;
    for (const auto& [tid, t] : after) {
        const double was = before.count(tid) ? before[tid].second : 0.0;
        used.push_back({100.0 * (t.second - was) / elapsed, t.first + "/" + std::to_string(tid)});
        total += used.back().first;
    }
    std::sort(used.rbegin(), used.rend());
    std::printf("voice idle: two clients at a table, microphones open, nobody talking: %.2f %% of "
                "a core for both, %.2f %% each (goal: under 2 %%, %.2f)\n",
                total, total / 2, total / 2 / 2.0);
    std::printf("  by thread:");
    for (std::size_t i = 0; i < std::min<std::size_t>(used.size(), 10); ++i)
        std::printf(" %s %.2f %%;", used[i].second.c_str(), used[i].first);
    std::printf("\n");
    VoiceChat::Figures f;
    if (table.bert.voice->figures("Anna", f))
        std::printf("  frames sent by Anna meanwhile: %llu\n",
                    static_cast<unsigned long long>(table.anna.voice->framesSent()));
}

} // namespace
} // namespace qbk::test

int main(int argc, char** argv) {
    using namespace qbk::test;
    const double cleanSeconds = argc > 1 ? std::atof(argv[1]) : 180.0;
    const double otherSeconds = std::min(60.0, std::max(cleanSeconds, 20.0));
    const char* only = std::getenv("QBK_BENCH_ONLY");
    const auto wanted = [only](const char* name) {
        return !only || std::string(",").append(only).append(",").find(
                            std::string(",").append(name).append(",")) != std::string::npos;
    };
    Run clean, lossy, jittery;
    if (wanted("clean")) {
        if (!converse(cleanSeconds, 0.0, 0, clean)) return 1;
        printRun("clean", clean);
    }
    if (wanted("loss")) {
        if (!converse(otherSeconds, 0.2, 0, lossy)) return 1;
        printRun("loss", lossy);
    }
    if (wanted("jitter")) {
        if (!converse(otherSeconds, 0.0, 100, jittery)) return 1;
        printRun("jitter", jittery);
    }
    if (wanted("limiter")) limiter();
    if (wanted("idle")) idle();
    return 0;
}
