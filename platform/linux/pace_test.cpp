// The pace of a wait on a peer, on timelines of the bytes it moves.
#include "zm/platform/pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace
{
// Bytes moved by `ms` at `rate` a second from `from` on, with one pause of
// `pauseMs` once `pauseAt` ms of sending have passed.
uint64_t steady(int64_t ms, int64_t from, int64_t rate, int64_t pauseAt = -1, int64_t pauseMs = 0)
{
    if (ms < from)
        return 0;
    int64_t sending = ms - from;
    if (pauseAt >= 0 && sending > pauseAt)
        sending = std::max(pauseAt, sending - pauseMs);
    return uint64_t(sending * rate / 1000 + 1);
}
} // namespace

// The pace of a wait, on a timeline of the bytes a peer has moved: when (ms)
// the wait runs out, if it does within the 400 s looked at. A silence of
// the time-out T cuts, a shorter one never does by itself; below the
// minimum rate over a window of three time-outs a peer is cut, whatever it
// moved before that window. At every step, what the pace says is left is
// what a caller may wait without a byte: out then, and not a millisecond
// before.
TEST(Pace, AWaitGoesOnWhileThePeerKeepsTheMinimumRate)
{
    struct Case {
        const char *what;
        int timeoutMs;
        std::function<uint64_t(int64_t ms)> total; // moved by then
        int64_t cutFrom, cutBy;                    // ms, -1 -1 for never
    } cases[] = {
        {"silence", 30000, [](int64_t) { return uint64_t{0}; }, 30000, 30000},
        {"a byte every 10 s", 30000, [](int64_t ms) { return uint64_t(ms / 10000 + 1); }, 90000, 91000},
        {"a byte every 10 s after thinking 25 s", 30000,
         [](int64_t ms) { return ms < 25000 ? 0 : uint64_t((ms - 25000) / 10000 + 1); }, 115000, 116000},
        {"512 B/s, half the minimum", 30000, [](int64_t ms) { return steady(ms, 0, 512); }, 90000, 91000},
        {"just below the minimum", 30000, [](int64_t ms) { return steady(ms, 0, 1010); }, 90000, 91000},
        {"1 MB/s for 5 s, then a byte a second", 30000,
         [](int64_t ms) { return ms <= 5000 ? uint64_t(ms * 1000) : uint64_t(5000000 + (ms - 5000) / 1000); },
         95000, 101000},
        {"2 KiB/s, then silent from 50 s", 30000,
         [](int64_t ms) { return steady(std::min<int64_t>(ms, 50000), 0, 2048); }, 80000, 80000},
        {"30 KB/s", 30000, [](int64_t ms) { return steady(ms, 0, 30000); }, -1, -1},
        {"just above the minimum", 30000, [](int64_t ms) { return steady(ms, 0, 1030); }, -1, -1},
        {"thinking 29 s, then 2 KiB/s", 30000, [](int64_t ms) { return steady(ms, 29000, 2048); }, -1, -1},
        {"2 KiB/s with one 16 s pause", 30000, [](int64_t ms) { return steady(ms, 0, 2048, 20000, 16000); },
         -1, -1},
        {"1.1 KiB/s with one 5 s pause", 30000, [](int64_t ms) { return steady(ms, 0, 1126, 20000, 5000); },
         -1, -1},
        {"2 KiB/s with one pause just under the time-out", 30000,
         [](int64_t ms) { return steady(ms, 0, 2048, 100000, 29900); }, -1, -1},
        {"no time-out", 0, [](int64_t) { return uint64_t{0}; }, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmPace pace(c.timeoutMs);
        int64_t outAt = -1;
        for (int64_t ms = 0; ms <= 400000 && outAt < 0; ms += 10) {
            const auto at = std::chrono::milliseconds(ms);
            pace.moved(c.total(ms), at);
            const int left = pace.leftMs(at);
            ASSERT_EQ(left < 0, c.timeoutMs == 0);
            if (left == 0)
                outAt = ms;
            if (left > 0) {
                ASSERT_EQ(pace.leftMs(at + std::chrono::milliseconds(left)), 0) << "at " << ms;
                ASSERT_GT(pace.leftMs(at + std::chrono::milliseconds(left - 1)), 0) << "at " << ms;
            }
        }
        if (c.cutFrom < 0) {
            EXPECT_EQ(outAt, -1);
        } else {
            EXPECT_GE(outAt, c.cutFrom);
            EXPECT_LE(outAt, c.cutBy);
        }
    }
}
