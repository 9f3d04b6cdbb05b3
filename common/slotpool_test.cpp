#include "common/slotpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// A slot's thread as the programs write it.
void serve(ZmSlotPool &pool, int index, const std::function<void(int)> &job)
{
    while (pool.wait(index)) {
        job(index);
        pool.release(index, nullptr);
    }
}

TEST(SlotPool, HandsOutToTheFirstIdleSlotBelowTheLimit)
{
    ZmSlotPool pool;
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(pool.add(), i);
    std::vector<int> filled;
    auto fill = [&](int index) { filled.push_back(index); };
    const struct {
        int release; // -1: none
        int limit, slot;
    } steps[] = {
        {-1, 3, 0}, {-1, 3, 1}, {-1, 1, -1}, {-1, 3, 2}, {-1, 3, -1}, {1, 3, 1}, {0, 5, 0}, {2, 2, -1},
    };
    std::vector<int> want;
    for (const auto &s : steps) {
        if (s.release >= 0)
            pool.release(s.release, nullptr);
        EXPECT_EQ(pool.handOut(s.limit, fill), s.slot);
        if (s.slot >= 0)
            want.push_back(s.slot);
    }
    EXPECT_EQ(filled, want); // fill runs for a slot taken, never for a refusal
    EXPECT_TRUE(pool.busy(0) && pool.busy(1) && !pool.busy(2));
}

TEST(SlotPool, StopEndsTheThreadsAfterTheJobsHandedBeforeIt)
{
    ZmSlotPool pool;
    const int slots = 4;
    for (int i = 0; i < slots; i++)
        pool.add();
    // Jobs wait in slots 0 and 1 before any thread runs.
    ASSERT_EQ(pool.handOut(slots, nullptr), 0);
    ASSERT_EQ(pool.handOut(slots, nullptr), 1);
    pool.stop();
    EXPECT_EQ(pool.handOut(slots, nullptr), -1);
    std::vector<std::atomic<int>> runs(slots);
    std::vector<std::thread> threads;
    for (int i = 0; i < slots; i++)
        threads.emplace_back(serve, std::ref(pool), i, [&](int index) { runs[index]++; });
    for (auto &t : threads)
        t.join();
    std::vector<int> got;
    for (auto &r : runs)
        got.push_back(r.load());
    EXPECT_EQ(got, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_FALSE(pool.anyBusy());
    pool.clear();
    EXPECT_EQ(pool.size(), 0);
    pool.add();
    EXPECT_EQ(pool.handOut(1, nullptr), 0); // cleared, the pool takes jobs again
}

TEST(SlotPool, ManyProducersNeverGiveOneSlotTwoJobs)
{
    ZmSlotPool pool;
    const int slots = 4, producers = 8, jobsEach = 300;
    for (int i = 0; i < slots; i++)
        pool.add();
    std::vector<int> mailbox(slots, -1); // the job of a slot, written by fill under the pool's lock
    std::vector<std::atomic<int>> runs(producers * jobsEach);
    std::vector<std::thread> threads;
    for (int i = 0; i < slots; i++)
        threads.emplace_back(serve, std::ref(pool), i, [&](int index) { runs[mailbox[index]]++; });
    std::vector<std::thread> senders;
    for (int p = 0; p < producers; p++)
        senders.emplace_back([&, p] {
            for (int j = 0; j < jobsEach; j++)
                while (pool.handOut(slots, [&](int index) { mailbox[index] = p * jobsEach + j; }) < 0)
                    std::this_thread::yield();
        });
    for (auto &t : senders)
        t.join();
    while (pool.anyBusy())
        std::this_thread::yield();
    pool.stop();
    for (auto &t : threads)
        t.join();
    int once = 0;
    for (auto &r : runs)
        once += r.load() == 1;
    EXPECT_EQ(once, producers * jobsEach); // every job ran, once
}

} // namespace
