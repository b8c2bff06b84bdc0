#pragma once
// The arithmetic of archery: the rings, the requirement of each round, the
// sweep of the target, the wobble of a bow held too long and the history of
// aim positions that latency compensation looks back into, and the target as
// a picture shows it. Pure; no sound, speech or screen.

#include "core/Picture.h"

#include <deque>

namespace qbk::archery {

inline constexpr int kRounds = 12;
inline constexpr int kArrows = 3; // per round
inline constexpr double kXRange = 350.0;
inline constexpr double kYRange = 150.0;
inline constexpr double kRingWidth = 16.0;
inline constexpr int kRings = 11;
inline constexpr double kOuterEdge = kRingWidth * kRings; // 176: beyond it the arrow misses
inline constexpr double kFar = 208.0;                     // beyond it a miss is a wild one
inline constexpr double kMaxWobble = 150.0;
inline constexpr double kSteadySeconds = 2.0;  // the bow holds still this long
inline constexpr double kHistorySeconds = 0.5; // the history reaches at least this far back
// Online, the aim moves in fixed steps so that the server, given only the
// start, the direction, the round and the seconds of aiming, finds the same
// place; after a minute of aiming it stops moving.
inline constexpr double kFixedStep = 1.0 / 240.0;
inline constexpr double kAimLimit = 60.0;

// Points for an arrow at `distance` from the centre: 10 within the first ring,
// one less per ring of 16 down to 2, then 1 for both outer rings, 0 beyond 176.
int points(double distance);
// The miss is wide of the whole target stand.
bool isFar(double distance);
// Points needed in 0-based `round`: 15 in the first, 26 in the twelfth.
int required(int round);
// Units per second of the sweep at `x` in 0-based `round`: fastest at the
// centre, slowest at the ends, faster every round.
double sweepSpeed(int round, double x);

struct AimSample {
    double time = 0.0; // seconds since the bow was fully drawn
    double x = 0.0;
    double y = 0.0;
};

// The aim while the bow is fully drawn.
struct Aim {
    double aimX = 0.0;             // -350 .. 350, offset from the target centre
    double aimY = 0.0;             // -150 .. 150, the wobble
    int direction = 1;             // +1 or -1, the sweep's current direction
    double aimTime = 0.0;          // seconds since the bow was fully drawn
    double wobble = 0.0;           // current wobble amplitude, 0 .. 150
    std::deque<AimSample> history; // oldest first

    // The bow has just been fully drawn, aiming at `x`.
    void begin(double x, int dir);
    // Advances by `seconds` (nothing unless positive) in 0-based `round`.
    // `steady` (the tutorial) keeps the bow from wobbling.
    void step(double seconds, int round, bool steady);
    // Where the aim was `latency` seconds ago, as the player heard it: the
    // newest sample at or before that time, else the oldest one. The current
    // aim when `latency` is not positive.
    AimSample heard(double latency) const;
    // Fixed steps of kFixedStep up to `clock` seconds of aiming (at most
    // kAimLimit): the sweep as a pure function of where it began, the
    // round and the time.
    void advanceTo(double clock, int round, bool steady);
};

// The target, its rings and the aim, into a game picture; the caller adds
// the round, the arrows and the points.
void drawTarget(Picture& out, const Aim& aim, bool aiming);

} // namespace qbk::archery
