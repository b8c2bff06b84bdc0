/*
 * Plays a row of timed clicks and measures how far the user's presses fall from them. start lays
 * out the beats, update advances the clock and hands over clicks that are nearly due, and press
 * records times on that clock. analyse then passes the beats after the count-in, with all presses,
 * to analyseLatency, which reduces them to a median and a spread.
 */
#include "audio/LatencyRun.h"

#include "audio/AudioEngine.h"
#include "audio/Sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qbk {
namespace {

constexpr double kMaxDistance = 0.3; // seconds between a press and its beat
constexpr double kCountInHz = 660.0;
constexpr double kBeatHz = 1320.0;
constexpr int kClickSamples = 1440; // 30 ms at 48 kHz

// Needs at least one value; analyseLatency returns before calling it when no beat was matched. An
// even count averages the middle two.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

} // namespace

std::vector<std::int16_t> latencyClick(double hz) {
    std::vector<std::int16_t> samples(kClickSamples);
    for (int i = 0; i < kClickSamples; ++i) {
        const double t = i / 48000.0;
        const double v =
            std::exp(-t / 0.006) * std::sin(2.0 * std::numbers::pi * hz * t) * 0.7 * 32767.0;
        samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(v); // truncates
    }
    return samples;
}

LatencyResult analyseLatency(std::span<const double> beats, std::span<const double> presses) {
    std::vector<bool> matched(beats.size(), false);
    std::vector<double> offset(beats.size(), 0.0);
    for (double p : presses) {
        // beats.size() stands for "none yet", and remains so when there are no beats.
        std::size_t best = beats.size();
        double bestDistance = 0.0;
        for (std::size_t b = 0; b < beats.size(); ++b) {
            const double d = std::fabs(p - beats[b]);
            if (best == beats.size() || d < bestDistance) { // strict: ties keep the earlier beat
                best = b;
                bestDistance = d;
            }
        }
        // The first press to reach a beat keeps it, even if a later one is closer: for a beat at
        // 2.0, presses at 1.85 and 2.02 give an offset of -0.15. The later press is not tried on
        // another beat.
        if (best == beats.size() || bestDistance > kMaxDistance || matched[best]) continue;
        matched[best] = true;
        offset[best] = p - beats[best];
    }
    std::vector<double> sample;
    for (std::size_t b = 0; b < beats.size(); ++b)
        if (matched[b]) sample.push_back(offset[b]);
    LatencyResult r;
    r.count = static_cast<int>(sample.size());
    if (sample.empty()) return r;
    r.median = medianOf(sample);
    std::vector<double> deviations;
    for (double o : sample)
        deviations.push_back(std::fabs(o - r.median));
    // Offsets 0.02, 0.03 and 0.10 have median 0.03 and deviations 0.01, 0 and 0.07, so the spread
    // is 0.01; one stray press hardly moves it.
    r.spread = medianOf(std::move(deviations));
    return r;
}

LatencyRun::LatencyRun(AudioEngine& audio)
    : audio(audio),
      countInClick(std::make_shared<const std::vector<std::int16_t>>(latencyClick(kCountInHz))),
      beatClick(std::make_shared<const std::vector<std::int16_t>>(latencyClick(kBeatHz))) {}

LatencyRun::~LatencyRun() = default;

void LatencyRun::start() {
    beats.clear();
    clicks.clear();
    presses.clear();
    for (int i = 0; i < kBeats; ++i) {
        // The clock is not reset between runs: started at 5.0, the beats run from 6.0 to 12.6.
        beats.push_back(clock + kFirstBeat + kInterval * i);
        clicks.push_back(audio.makeBufferSound(i < kCountIn ? countInClick : beatClick, kClickRate,
                                               SoundKind::Effect));
    }
    nextBeat = 0;
    running = true;
}

bool LatencyRun::update(double seconds) {
    clock += seconds;
    if (!running) return false;
    // A long tick can make several clicks due at once. One whose beat has already passed starts
    // without delay, and a null click is still counted off so the run goes on without sound.
    while (nextBeat < beats.size() && beats[nextBeat] - clock < kLead) {
        if (const auto& click = clicks[nextBeat])
            click->startAfter(std::max(beats[nextBeat] - clock, 0.0));
        ++nextBeat;
    }
    if (!beats.empty() && clock > beats.back() + kAfterLast) {
        // Clearing the flag makes the next call return early, so the finish is reported once per
        // run.
        running = false;
        return true;
    }
    return false;
}

void LatencyRun::press(double sinceTick) {
    if (!running) return;
    // NaN counts as 0 too: the comparison fails.
    const double stamp = sinceTick > 0.0 ? std::min(sinceTick, kMaxStamp) : 0.0;
    presses.push_back(clock + stamp);
}

// Beats and presses are kept, so analyse still works on what was collected.
void LatencyRun::stop() {
    running = false;
    for (const auto& click : clicks)
        if (click) click->stop();
}

LatencyResult LatencyRun::analyse() const {
    const std::span<const double> all(beats);
    // With too few beats this is an empty span, since a subspan offset beyond the size is
    // undefined. A press on the last count-in beat lies 0.6 s from the first counted one and is
    // ignored as too far.
    const auto counted = all.size() > static_cast<std::size_t>(kCountIn) ? all.subspan(kCountIn)
                                                                         : all.subspan(all.size());
    return analyseLatency(counted, presses);
}

} // namespace qbk
