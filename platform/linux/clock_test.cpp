#include "zm/platform/clock.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        zmPlatClockReal();
        zmPlatClockSetSpeed(1.0);
    }
};

TEST_F(ClockTest, FakeAutoAdvanceMovesBothClocksBySleep)
{
    zmPlatClockFake(1700000000);
    std::vector<int64_t> sleeps;
    zmPlatClockOnSleep([&](int64_t ms) { sleeps.push_back(ms); });
    int64_t mono0 = zmPlatMonoMs();
    zmPlatSleep(60000);
    zmPlatSleep(1500);
    zmPlatSleep(0);  // not a sleep at all
    EXPECT_EQ(zmPlatNow(), 1700000061);
    EXPECT_EQ(zmPlatMonoMs() - mono0, 61500);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{60000, 1500}));
}

TEST_F(ClockTest, WallMaySetBackButMonotonicNeverDoes)
{
    zmPlatClockFake(1700000000);
    int64_t mono0 = zmPlatMonoMs();
    zmPlatClockSetWall(1600000000);
    EXPECT_EQ(zmPlatNow(), 1600000000);
    EXPECT_EQ(zmPlatMonoMs(), mono0);
    zmPlatClockAdvance(2000);
    EXPECT_EQ(zmPlatNow(), 1600000002);
    EXPECT_EQ(zmPlatMonoMs(), mono0 + 2000);
}

// The boot clock runs with the monotonic one, and on through a suspend,
// which the wall clock sees too; setting the wall clock moves neither.
TEST_F(ClockTest, BootClockRunsThroughASuspendAndIgnoresTheWallSet)
{
    zmPlatClockFake(1700000000);
    int64_t mono0 = zmPlatMonoMs(), boot0 = zmPlatBootMs();
    zmPlatSleep(1000);
    zmPlatClockAdvance(2000);
    EXPECT_EQ(zmPlatMonoMs() - mono0, 3000);
    EXPECT_EQ(zmPlatBootMs() - boot0, 3000);
    zmPlatClockSuspend(600000);
    EXPECT_EQ(zmPlatNow(), 1700000603);
    EXPECT_EQ(zmPlatMonoMs() - mono0, 3000);
    EXPECT_EQ(zmPlatBootMs() - boot0, 603000);
    zmPlatClockSetWall(1600000000);
    EXPECT_EQ(zmPlatBootMs() - boot0, 603000);
}

TEST_F(ClockTest, ManualFakeBlocksSleeperUntilAdvanced)
{
    zmPlatClockFake(1700000000, false);
    std::atomic<bool> woke{false};
    std::thread t([&] {
        zmPlatSleep(5000);
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    zmPlatClockAdvance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(woke);
    zmPlatClockAdvance(1);
    t.join();
    EXPECT_TRUE(woke);
}

TEST_F(ClockTest, SpeedModeShortensSleepsAndRunsClockFaster)
{
    zmPlatClockSetSpeed(100.0);
    int64_t mono0 = zmPlatMonoMs();
    auto real0 = std::chrono::steady_clock::now();
    zmPlatSleep(2000);  // 20 ms real
    auto realMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real0);
    EXPECT_LT(realMs.count(), 1000);
    EXPECT_GE(zmPlatMonoMs() - mono0, 2000);
}
