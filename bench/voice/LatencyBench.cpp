// Mouth-to-ear latency of voice chat on loopback: Anna and Bert at a table of
// the reference server, each engine on virtual devices that keep real time
// (5 ms periods of 240 frames, like the product's SDL devices). Anna's
// microphone gives a 200 ms tone burst every second; Bert's card notes when
// each burst's first sample comes out of his mix.
//
//   capture to mix = (Bert's mix call + the sample's place in it)
//                    - Anna's capture call that delivered the burst's first sample
//   mouth to ear   = capture to mix + two device periods: the capture buffer
//                    filled before its call, the card plays what was mixed
//                    one period before
#include "../../tests/voice/VoiceTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace qbk::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPeriod = 240;
constexpr int kBurstEvery = 48000;
constexpr int kBurstLength = 9600;

// A thread that calls `step` every period at absolute deadlines.
class Pacer {
public:
    template <class F> explicit Pacer(F step) {
        thread = std::thread([this, step]() mutable {
            auto next = Clock::now();
            while (!stop.load()) {
                step(next);
                next += std::chrono::microseconds(5000);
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

struct Figures {
    std::mutex lock;
    std::vector<Clock::time_point> spoken; // the capture calls that delivered a burst's start
    std::vector<Clock::time_point> heard;  // when it came out of Bert's mix
};

class PacedDevices : public DeviceLayer {
public:
    explicit PacedDevices(Figures& f) : figures(f) {}
    bool available() const override { return true; }
    std::vector<OutputDevice> outputs() const override { return {{"Paced", hexId("Paced")}}; }
    std::vector<InputDevice> inputs() const override { return {{"Paced", hexId("Paced"), 1}}; }
    unsigned defaultOutputRate() const override { return 48000; }
    int defaultInputChannels() const override { return 1; }

    struct Playback : PlaybackDevice {
        PlaybackInfo details{"Paced", "paced", 48000, kPeriod, 2, 0.0};
        std::unique_ptr<Pacer> pacer;
        const PlaybackInfo& info() const override { return details; }
    };
    std::unique_ptr<PlaybackDevice> openPlayback(const OutputDevice*, unsigned, MixFunction mix,
                                                 void* user) override {
        auto p = std::make_unique<Playback>();
        p->pacer = std::make_unique<Pacer>([this, mix, user, out = std::vector<float>(kPeriod * 2),
                                            quiet = 0L](Clock::time_point at) mutable {
            std::fill(out.begin(), out.end(), 0.0f);
            mix(user, out.data(), kPeriod);
            for (int i = 0; i < kPeriod; ++i) {
                const float level = std::max(std::fabs(out[2 * i]), std::fabs(out[2 * i + 1]));
                if (level > 0.02f && quiet > 14400) {
                    std::lock_guard hold(figures.lock);
                    figures.heard.push_back(at + std::chrono::microseconds(i * 1000000L / 48000));
                }
                quiet = level > 0.02f ? 0 : quiet + 1;
            }
        });
        return p;
    }

    struct Capture : CaptureDevice {
        std::unique_ptr<Pacer> pacer;
        unsigned rate() const override { return 48000; }
        int channels() const override { return 1; }
        unsigned periodFrames() const override { return kPeriod; }
    };
    std::unique_ptr<CaptureDevice> openCapture(const std::string&, unsigned, int,
                                               CaptureFunction capture, void* user) override {
        auto c = std::make_unique<Capture>();
        c->pacer = std::make_unique<Pacer>([this, capture, user, in = std::vector<float>(kPeriod),
                                            n = 0L](Clock::time_point at) mutable {
            for (int i = 0; i < kPeriod; ++i, ++n) {
                const long inBurst = n % kBurstEvery;
                in[static_cast<std::size_t>(i)] =
                    inBurst < kBurstLength
                        ? static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * inBurst / 48000.0))
                        : 0.0f;
            }
            // The first sample of a burst opens this period's buffer.
            if ((n - kPeriod) % kBurstEvery == 0) {
                std::lock_guard hold(figures.lock);
                figures.spoken.push_back(at);
            }
            capture(user, in.data(), kPeriod);
        });
        return c;
    }

private:
    Figures& figures;
};

int run() {
    TempDataFolder data;
    ReferenceServer server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    Figures figures;
    VoiceTable table(server);
    if (!table.seat(table.anna, "Anna", server.port(), false,
                    std::make_unique<PacedDevices>(figures)) ||
        !table.seat(table.bert, "Bert", server.port(), true,
                    std::make_unique<PacedDevices>(figures)) ||
        !table.sitTogether()) {
        std::fprintf(stderr, "%s\n", table.error().c_str());
        return 1;
    }
    table.bert.engine->applyVolumes(100, 100, 100, 100, 100, true);
    table.anna.voice->setMicOpen(true);
    const auto end = Clock::now() + std::chrono::seconds(21);
    table.until([&] { return Clock::now() > end; }, 30.0);
    table.anna.voice->setMicOpen(false);
    std::vector<double> delays;
    {
        std::lock_guard hold(figures.lock);
        for (const auto& heard : figures.heard) {
            // The latest burst spoken before it was heard.
            Clock::time_point best{};
            for (const auto& spoken : figures.spoken)
                if (spoken <= heard) best = spoken;
            if (best != Clock::time_point{})
                delays.push_back(std::chrono::duration<double, std::milli>(heard - best).count());
        }
    }
    if (delays.size() < 5) {
        std::fprintf(stderr, "only %zu bursts heard\n", delays.size());
        return 1;
    }
    delays.erase(delays.begin()); // the first burst primes everything
    std::sort(delays.begin(), delays.end());
    const double median = delays[delays.size() / 2];
    std::printf("voice: %zu bursts; capture to mix: median %.1f ms, min %.1f, max %.1f\n",
                delays.size(), median, delays.front(), delays.back());
    std::printf("voice: mouth to ear (plus two periods of 5 ms): median %.1f ms\n", median + 10.0);
    VoiceChat::Figures f;
    if (table.bert.voice->figures("Anna", f))
        std::printf("voice: jitter target at the end %u samples (%.0f ms), %llu underruns\n",
                    f.target, f.target / 48.0, static_cast<unsigned long long>(f.underruns));
    return 0;
}

} // namespace
} // namespace qbk::test

int main() {
    return qbk::test::run();
}
