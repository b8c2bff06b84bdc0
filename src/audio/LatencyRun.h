#pragma once
// One run of the latency test, without its screen: four low count-in clicks
// and eight high beat clicks 0.6 s apart, each handed to the audio engine
// 100 ms ahead so that it starts sample-exactly on its beat whatever the tick
// rate; the user's presses stamped on the same clock; and the analysis that
// matches presses to beats. Times are seconds of the run's own clock, which
// advances only with the ticks it is given. Window thread only.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qbk {

class AudioEngine;
class Sound;

struct LatencyResult {
    int count = 0;       // beats with a matched press
    double median = 0.0; // seconds; negative when the user pressed early
    double spread = 0.0; // seconds, median absolute deviation of the offsets
};

// A 30 ms click at 48 kHz: a `hz` sine under a 6 ms exponential decay,
// 0.7 of full scale.
std::vector<std::int16_t> latencyClick(double hz);

// Matches each press, in order, to its nearest beat (the earlier one on a
// tie); a press more than 0.3 s away, or whose beat already has a press, is
// ignored. The result describes the offsets (press - beat) of matched beats.
LatencyResult analyseLatency(std::span<const double> beats, std::span<const double> presses);

class LatencyRun {
public:
    static constexpr int kBeats = 12;
    static constexpr int kCountIn = 4;        // low clicks, not analysed
    static constexpr double kFirstBeat = 1.0; // seconds after start
    static constexpr double kInterval = 0.6;  // 100 beats per minute
    static constexpr double kLead = 0.1;      // clicks reach the engine this early
    static constexpr double kAfterLast = 0.6; // the run ends this long after the last beat
    static constexpr double kMaxStamp = 0.05; // a press is at most this far past the tick
    static constexpr unsigned kClickRate = 48000;

    // `audio` must outlive the run. The click buffers are made once here.
    explicit LatencyRun(AudioEngine& audio);
    ~LatencyRun();
    LatencyRun(const LatencyRun&) = delete;
    LatencyRun& operator=(const LatencyRun&) = delete;

    // Schedules twelve beats from the current clock and starts collecting.
    void start();
    // Advances the clock by `seconds`, hands due clicks to the engine, and
    // returns true on the tick the run finishes (`running` is then false).
    bool update(double seconds);
    // A press `sinceTick` seconds after the last tick (clamped to 0..0.05);
    // ignored unless running.
    void press(double sinceTick);
    // Stops collecting and silences every click at once.
    void stop();
    // The presses against the eight beats after the count-in.
    LatencyResult analyse() const;

    bool running = false;
    std::vector<double> beats;
    std::vector<std::unique_ptr<Sound>> clicks; // one per beat; null without audio
    std::size_t nextBeat = 0;
    std::vector<double> presses;
    double clock = 0.0;

private:
    AudioEngine& audio;
    std::shared_ptr<const std::vector<std::int16_t>> countInClick;
    std::shared_ptr<const std::vector<std::int16_t>> beatClick;
};

} // namespace qbk
