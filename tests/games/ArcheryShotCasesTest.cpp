// The shot table shared with the game server: both sides must score an arrow
// the same way from where the target started, its direction, the round and
// the seconds of aiming, swept in the same fixed steps.

#include "games/ArcheryRules.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace qbk::archery {
namespace {

// What the online screen simulates before it sends "elapsed".
Aim sweep(double start, int direction, int round, double elapsed) {
    Aim aim;
    aim.begin(std::clamp(start, -kXRange, kXRange), direction < 0 ? -1 : 1);
    aim.advanceTo(elapsed, round, false);
    return aim;
}

TEST(ArcheryShotCases, ClientScoresEveryCaseOfTheSharedTable) {
    std::ifstream in(std::string(QBK_SOURCE_DIR) + "/tests/games/archery_shot_cases.json");
    ASSERT_TRUE(in) << "the shared shot table is missing";
    const auto doc = nlohmann::json::parse(in);
    const auto& cases = doc.at("cases");
    ASSERT_GT(cases.size(), 20u);
    for (const auto& c : cases) {
        const Aim aim = sweep(c.at("start").get<double>(), c.at("direction").get<int>(),
                              c.at("round").get<int>() - 1, c.at("elapsed").get<double>());
        const double d = std::hypot(aim.aimX, aim.aimY);
        EXPECT_EQ(points(d), c.at("points").get<int>()) << c.dump();
        EXPECT_EQ(isFar(d), c.at("far").get<bool>()) << c.dump();
    }
}

} // namespace
} // namespace qbk::archery
