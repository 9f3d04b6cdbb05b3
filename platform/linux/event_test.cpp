#include "zm/platform/event.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zm/platform/clock.h"
#include "zm/platform/winerror.h"

namespace
{
class EventTest : public ::testing::Test
{
protected:
    void TearDown() override { zmPlatClockReal(); }
};

// Starts n waiters without a time-out; each counts itself when released.
std::vector<std::thread> waiters(ZmEvent e, int n, std::atomic<int> *released)
{
    std::vector<std::thread> out;
    for (int i = 0; i < n; i++)
        out.emplace_back([=] {
            if (zmWaitForSingleObject(e, ZM_INFINITE) == ZM_WAIT_OBJECT_0)
                ++*released;
        });
    return out;
}

void waitFor(const std::atomic<int> &value, int want)
{
    for (int i = 0; i < 5000 && value.load() < want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
} // namespace

TEST_F(EventTest, ManualResetReleasesEveryWaiterAndStaysSetUntilReset)
{
    ZmEvent e = zmCreateEvent(true, false);
    std::atomic<int> released{0};
    auto threads = waiters(e, 3, &released);
    ASSERT_TRUE(zmSetEvent(e));
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(zmWaitForSingleObject(e, 0), ZM_WAIT_OBJECT_0);
    ASSERT_TRUE(zmResetEvent(e));
    EXPECT_EQ(zmWaitForSingleObject(e, 0), ZM_WAIT_TIMEOUT);
    zmCloseEvent(e);
}

TEST_F(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    ZmEvent e = zmCreateEvent(false, true);
    EXPECT_EQ(zmWaitForSingleObject(e, 0), ZM_WAIT_OBJECT_0); // the initial set is taken
    EXPECT_EQ(zmWaitForSingleObject(e, 0), ZM_WAIT_TIMEOUT);
    std::atomic<int> released{0};
    auto threads = waiters(e, 2, &released);
    zmSetEvent(e);
    waitFor(released, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), 1);
    zmSetEvent(e);
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(zmWaitForSingleObject(e, 0), ZM_WAIT_TIMEOUT);
    zmCloseEvent(e);
}

TEST_F(EventTest, TimedWaitsRunOnThePlatformClock)
{
    ZmEvent e = zmCreateEvent(true, false);
    // Auto-advance: the time-out passes at once and moves the clock.
    zmPlatClockFake(1700000000);
    int64_t mono = zmPlatMonoMs();
    EXPECT_EQ(zmWaitForSingleObject(e, 60000), ZM_WAIT_TIMEOUT);
    EXPECT_EQ(zmPlatMonoMs() - mono, 60000);

    // Moved by hand: the wait lasts until the clock passes its end, and a
    // set ends it early.
    zmPlatClockFake(1700000000, false);
    std::atomic<int> result{-1};
    std::thread t([&] { result = static_cast<int>(zmWaitForSingleObject(e, 5000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zmPlatClockAdvance(4999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    zmPlatClockAdvance(1);
    // A thread that came to its wait late (a loaded machine) took its end from
    // a later clock: the clock goes on until that end, never hanging the test.
    for (int i = 0; i < 10000 && result.load() == -1; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (result.load() == -1)
            zmPlatClockAdvance(1);
    }
    t.join();
    EXPECT_EQ(result.load(), static_cast<int>(ZM_WAIT_TIMEOUT));

    std::thread t2([&] { result = static_cast<int>(zmWaitForSingleObject(e, 5000)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zmSetEvent(e);
    t2.join();
    EXPECT_EQ(result.load(), static_cast<int>(ZM_WAIT_OBJECT_0));

    // Real time, sped up a hundredfold: 5 s of the clock are 50 ms.
    zmPlatClockReal();
    zmPlatClockSetSpeed(100);
    zmResetEvent(e);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zmWaitForSingleObject(e, 5000), ZM_WAIT_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    zmPlatClockSetSpeed(1);
    zmCloseEvent(e);
}

TEST_F(EventTest, NoEventFailsWithInvalidHandle)
{
    zmPlatSetLastError(0);
    EXPECT_EQ(zmWaitForSingleObject(nullptr, 0), ZM_WAIT_FAILED);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_HANDLE);
    EXPECT_FALSE(zmSetEvent(nullptr));
    EXPECT_FALSE(zmResetEvent(nullptr));
}
