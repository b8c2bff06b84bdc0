/*
 * Scores arrows and moves the aim across the target. Aim::begin resets one draw, Aim::step adds
 * sweep, wobble and a history sample, Aim::advanceTo repeats it in fixed steps, and Aim::heard
 * looks back through that history by the latency.
 */
#include "games/ArcheryRules.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qbk::archery {

int points(double distance) {
    // Written so that NaN misses.
    if (!(distance <= kOuterEdge)) return 0;
    // A distance exactly on a ring line gets the better ring: 16 gives 10, 16.1 gives 9, 144 gives
    // 2, and 150 falls through to 1.
    for (int k = 1; k <= 9; ++k)
        if (distance <= kRingWidth * k) return 11 - k;
    return 1;
}

bool isFar(double distance) {
    return distance > kFar;
}

int required(int round) {
    return round + 15;
}

double sweepSpeed(int round, double x) {
    double c = 1.25 + 0.375 * round;
    // The cosine is 1 at x = 0 and 0 at either end, so round 0 sweeps at 157.5 in the centre and
    // 75 at the ends.
    return 60.0 * (c + (1.5 * c - 0.5) * std::cos(std::numbers::pi * x / (2.0 * kXRange)));
}

void Aim::begin(double x, int dir) {
    aimX = x;
    aimY = 0.0;
    direction = dir;
    aimTime = 0.0;
    wobble = 0.0;
    history.assign(1, AimSample{0.0, aimX, 0.0});
}

void Aim::step(double seconds, int round, bool steady) {
    if (!(seconds > 0.0)) return;
    aimX += sweepSpeed(round, aimX) * direction * seconds;
    if (aimX > kXRange) {
        aimX = kXRange;
        direction = -1;
    } else if (aimX < -kXRange) {
        aimX = -kXRange;
        direction = 1;
    }
    aimTime += seconds;
    if (aimTime > kSteadySeconds && !steady) {
        // Growth is by multiplication, so the amplitude needs a start above zero.
        double a = wobble > 0.0 ? wobble : 0.1;
        wobble = std::min(a * (1.0 + seconds), kMaxWobble);
        aimY = std::sin((aimTime - kSteadySeconds) * 10.0) * wobble;
    }
    history.push_back({aimTime, aimX, aimY});
    // Testing the second sample keeps one older than the window in front, so a latency of the full
    // half second still finds a match.
    while (history.size() > 1 && history[1].time < aimTime - kHistorySeconds)
        history.pop_front();
}

AimSample Aim::heard(double latency) const {
    if (!(latency > 0.0) || history.empty()) return {aimTime, aimX, aimY};
    double t = aimTime - latency;
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->time <= t) return *it;
    return history.front();
}

void Aim::advanceTo(double clock, int round, bool steady) {
    // The tolerance keeps a clock that is a whole number of steps from
    // losing its last step to rounding.
    const double limit = std::min(std::max(clock, 0.0), kAimLimit) + 1e-9;
    while (aimTime + kFixedStep <= limit)
        step(kFixedStep, round, steady);
}

void drawTarget(Picture& out, const Aim& aim, bool aiming) {
    out.game = true;
    out.aiming = aiming;
    out.x = aim.aimX;
    out.y = aim.aimY;
    out.xRange = kXRange;
    out.yRange = kYRange;
    out.ringWidth = kRingWidth;
    out.rings = kRings;
    out.rounds = kRounds;
}

} // namespace qbk::archery
