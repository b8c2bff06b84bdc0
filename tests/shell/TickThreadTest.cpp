#include "shell/window/TickThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qbk {
namespace {

// Waits (bounded) until `count` reaches `wanted`.
bool reaches(const std::atomic<int>& count, int wanted) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(TickThread, NeverQueuesMoreThanOneTick) {
    std::atomic<int> posted{0};
    TickThread ticks([&] { posted.fetch_add(1); });
    ticks.start();
    ASSERT_TRUE(reaches(posted, 1));
    // A slow window thread: many periods pass while nobody takes the tick.
    std::this_thread::sleep_for(TickThread::period * 15);
    EXPECT_EQ(posted.load(), 1);
    // Taking one lets exactly the next one through.
    for (int i = 2; i <= 6; ++i) {
        ticks.ticked();
        ASSERT_TRUE(reaches(posted, i));
        std::this_thread::sleep_for(TickThread::period * 3);
        EXPECT_EQ(posted.load(), i);
    }
    ticks.stop();
    EXPECT_EQ(posted.load(), 6);
}

TEST(TickThread, StopJoinsAndCanBeRepeated) {
    std::atomic<int> posted{0};
    TickThread ticks([&] { posted.fetch_add(1); });
    ticks.start();
    ASSERT_TRUE(reaches(posted, 1));
    ticks.stop();
    ticks.ticked();
    std::this_thread::sleep_for(TickThread::period * 3);
    EXPECT_EQ(posted.load(), 1); // no tick after stop
    ticks.stop();
}

TEST(TickThread, RestingPostsNothingUntilWoken) {
    std::atomic<int> posted{0};
    TickThread ticks([&] { posted.fetch_add(1); });
    ticks.start();
    ASSERT_TRUE(reaches(posted, 1));
    ticks.rest();
    EXPECT_TRUE(ticks.isResting());
    // The tick in flight when rest() came may still arrive; then none.
    ticks.ticked();
    std::this_thread::sleep_for(TickThread::period * 5);
    ticks.ticked();
    const int settled = posted.load();
    std::this_thread::sleep_for(TickThread::period * 25);
    EXPECT_EQ(posted.load(), settled);
    ticks.wake();
    EXPECT_FALSE(ticks.isResting());
    ASSERT_TRUE(reaches(posted, settled + 1));
    ticks.ticked();
    ASSERT_TRUE(reaches(posted, settled + 2)) << "back to a tick every period";
    ticks.rest();
    ticks.stop(); // joins while resting
}

} // namespace
} // namespace qbk
