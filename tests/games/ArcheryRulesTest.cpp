// The arithmetic of archery: rings, requirements, the sweep, the wobble and
// the aim history.

#include "games/ArcheryRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qbk::archery {
namespace {

// Checks the arithmetic of the game without audio, screens or storage: scoring by distance, the
// points each round needs, and the moving aim. An aim is started with a position and a direction
// and then stepped; each step moves it, adds wobble after two seconds and records a sample.
// Looking back for latency reads those samples, so the tests on history and on latency belong
// together. Rounds count from zero here.
TEST(ArcheryRules, RingsGiveTenToOneAndBothOuterRingsOne) {
    struct Case {
        double distance;
        int points;
    };
    const Case cases[] = {
        {0.0, 10},
        {16.0, 10},
        {16.01, 9},
        {32.0, 9},
        {32.01, 8},
        {80.0, 6},
        {96.0, 5},
        {128.0, 3},
        {144.0, 2},
        {144.01, 1},
        {160.0, 1},
        {176.0, 1},
        {176.01, 0},
        {208.0, 0},
        {1000.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(points(c.distance), c.points) << "distance " << c.distance;
}

TEST(ArcheryRules, OnlyMissesBeyond208AreFar) {
    EXPECT_FALSE(isFar(176.01));
    EXPECT_FALSE(isFar(208.0));
    EXPECT_TRUE(isFar(208.01));
}

TEST(ArcheryRules, RequirementRisesFrom15To26) {
    EXPECT_EQ(required(0), 15);
    EXPECT_EQ(required(5), 20);
    EXPECT_EQ(required(11), 26);
    // Twelve rounds are numbered 0 to 11, and the hardest must stay within reach: 26 points
    // against the 30 that three perfect arrows give.
    EXPECT_LE(required(11), kArrows * 10);
}

TEST(ArcheryRules, SweepIsFastestAtTheCentreAndQuickensEveryRound) {
    struct Case {
        int round;
        double x;
        double speed;
    };
    // Both ends are listed because the speed depends on the distance from the centre, not on the
    // side.
    const Case cases[] = {{0, 0.0, 157.5},   {0, 350.0, 75.0},   {0, -350.0, 75.0},
                          {11, 0.0, 776.25}, {11, 350.0, 322.5}, {11, -350.0, 322.5}};
    for (const Case& c : cases)
        EXPECT_NEAR(sweepSpeed(c.round, c.x), c.speed, 1e-9) << c.round << " " << c.x;
}

TEST(ArcheryAim, SweepsAndTurnsAtTheEnds) {
    Aim aim;
    aim.begin(0.0, 1);
    aim.step(0.01, 0, false);
    EXPECT_NEAR(aim.aimX, 1.575, 1e-12);
    aim.step(0.0, 0, false);
    aim.step(-1.0, 0, false);
    EXPECT_NEAR(aim.aimX, 1.575, 1e-12) << "no step without positive time";
    // One sample comes from begin() and one from the single valid step; steps of zero or negative
    // time add nothing.
    EXPECT_EQ(aim.history.size(), 2u);

    // One unit from the end, a step of 0.1 s covers at least 7.5 units even at the slowest speed.
    // The aim must stop at 350 and turn, not overshoot.
    aim.begin(349.0, 1);
    aim.step(0.1, 0, false);
    EXPECT_EQ(aim.aimX, 350.0);
    EXPECT_EQ(aim.direction, -1);
    aim.step(0.01, 0, false);
    EXPECT_LT(aim.aimX, 350.0);

    aim.begin(-349.0, -1);
    aim.step(0.1, 0, false);
    EXPECT_EQ(aim.aimX, -350.0);
    EXPECT_EQ(aim.direction, 1);
}

TEST(ArcheryAim, HoldingPastTwoSecondsWobblesUpToTheLimit) {
    // Steps of 2^-7 s add up to exactly two seconds.
    constexpr double step = 1.0 / 128.0;
    Aim aim;
    aim.begin(0.0, 1);
    double largest = 0.0;
    for (int i = 0; i < 256; ++i) {
        aim.step(step, 0, false);
        largest = std::max(largest, std::abs(aim.aimY));
    }
    EXPECT_EQ(aim.aimTime, 2.0);
    EXPECT_EQ(largest, 0.0);
    EXPECT_EQ(aim.wobble, 0.0);

    aim.step(step, 0, false);
    // The wobble starts at 0.1 and grows by the step's share of a second, giving 0.1 * (1 + 1/128)
    // = 0.10078125. At exactly two seconds it is still zero.
    EXPECT_NEAR(aim.wobble, 0.1 * (1.0 + step), 1e-12);
    EXPECT_NEAR(aim.aimY, std::sin((aim.aimTime - 2.0) * 10.0) * aim.wobble, 1e-12);
    double before = aim.wobble;
    aim.step(2 * step, 0, false);
    EXPECT_NEAR(aim.wobble, before * (1.0 + 2 * step), 1e-12);

    for (int i = 0; i < 2560; ++i) { // 20 s more
        aim.step(step, 0, false);
        largest = std::max(largest, std::abs(aim.aimY));
    }
    EXPECT_EQ(aim.wobble, kMaxWobble);
    EXPECT_LE(largest, kMaxWobble);
    EXPECT_GT(largest, 140.0);
}

TEST(ArcheryAim, AStudentsBowNeverWobbles) {
    Aim aim;
    aim.begin(10.0, -1);
    for (int i = 0; i < 1000; ++i)
        aim.step(0.01, 0, true);
    EXPECT_EQ(aim.aimY, 0.0);
    EXPECT_EQ(aim.wobble, 0.0);
}

TEST(ArcheryAim, HistoryReachesHalfASecondBackAndNoFurther) {
    Aim aim;
    aim.begin(0.0, 1);
    for (int i = 0; i < 300; ++i) {
        aim.step(0.004, 0, false);
        // Together the two checks keep exactly one sample at or beyond half a second, so a look
        // back of 0.5 s always finds one old enough.
        if (aim.aimTime >= 0.5) {
            ASSERT_LE(aim.history.front().time, aim.aimTime - 0.5);
        }
        if (aim.history.size() > 1) {
            ASSERT_GE(aim.history[1].time, aim.aimTime - 0.5);
        }
    }
    EXPECT_GT(aim.aimTime, 1.0);
    // Half a second holds 125 steps of 4 ms, which needs 126 samples; rounding of the times may
    // shift that by one.
    EXPECT_NEAR(static_cast<double>(aim.history.size()), 126.0, 1.0);
}

TEST(ArcheryAim, LatencyLooksBackToWhatThePlayerHeard) {
    Aim aim;
    // At no more than 157.5 units a second, the aim ends at 57.5 or less. It does not turn at 350,
    // so an earlier sample lies further left.
    aim.begin(-100.0, 1);
    for (int i = 0; i < 100; ++i) // 1 s in steps of 10 ms
        aim.step(0.01, 0, false);

    AimSample now = aim.heard(0.0);
    EXPECT_EQ(now.x, aim.aimX);
    EXPECT_EQ(now.time, aim.aimTime);

    AimSample back = aim.heard(0.2);
    EXPECT_LE(back.time, aim.aimTime - 0.2);
    EXPECT_GT(back.time, aim.aimTime - 0.2 - 0.01);
    EXPECT_LT(back.x, aim.aimX) << "the aim moves right; 0.2 s ago it was further left";

    // Beyond the history: its oldest sample.
    AimSample oldest = aim.heard(5.0);
    EXPECT_EQ(oldest.time, aim.history.front().time);
    EXPECT_EQ(oldest.x, aim.history.front().x);
}

TEST(ArcheryAim, LatencyRightAfterTheFullDrawGivesTheFirstPosition) {
    Aim aim;
    aim.begin(42.0, 1);
    aim.step(0.01, 0, false);
    // Only 0.01 s has passed, so the look back falls before the start and gets the sample that
    // begin() recorded.
    AimSample s = aim.heard(0.2);
    EXPECT_EQ(s.x, 42.0);
    EXPECT_EQ(s.time, 0.0);
}

} // namespace
} // namespace qbk::archery
