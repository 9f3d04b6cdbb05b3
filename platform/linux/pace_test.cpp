// The pace of a wait on a peer, on timelines of the bytes it moves.
#include "zm/platform/pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

// The pace of a wait under the default time-out of 30 s, on a timeline of
// the bytes a peer has moved: when (ms) the wait runs out, -1 for not within
// the 300 s looked at.
TEST(Pace, AWaitGoesOnWhileThePeerKeepsTheMinimumRate)
{
    struct Case {
        const char *what;
        int timeoutMs;
        std::function<uint64_t(int64_t ms)> total; // moved by then
        int64_t outAt;
    } cases[] = {
        {"silence", 30000, [](int64_t) { return uint64_t{0}; }, 30000},
        {"a byte every 10 s", 30000, [](int64_t ms) { return uint64_t(ms / 10000 + 1); }, 30000},
        {"a byte every 10 s after thinking 25 s", 30000,
         [](int64_t ms) { return ms < 25000 ? 0 : uint64_t((ms - 25000) / 10000 + 1); }, 55000},
        {"30 KB/s", 30000, [](int64_t ms) { return uint64_t(ms * 30); }, -1},
        {"just above the minimum", 30000, [](int64_t ms) { return uint64_t(ms * 1030 / 1000); }, -1},
        {"just below it", 30000, [](int64_t ms) { return uint64_t(ms * 1010 / 1000 + 1); }, 30000},
        {"thinking 29 s, then 2 KiB/s", 30000,
         [](int64_t ms) { return ms < 29000 ? 0 : uint64_t((ms - 29000) * 2048 / 1000 + 1); }, -1},
        {"1 MB/s for 5 s, then a byte a second", 30000,
         [](int64_t ms) { return ms <= 5000 ? uint64_t(ms * 1000) : uint64_t(5000000 + (ms - 5000) / 1000); },
         35000},
        {"no time-out", 0, [](int64_t) { return uint64_t{0}; }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmPace pace(c.timeoutMs);
        int64_t outAt = -1;
        for (int64_t ms = 0; ms <= 300000 && outAt < 0; ms += 10) {
            const auto at = std::chrono::milliseconds(ms);
            pace.moved(c.total(ms), at);
            const int left = pace.leftMs(at);
            EXPECT_EQ(left < 0, c.timeoutMs == 0);
            if (left == 0)
                outAt = ms;
        }
        EXPECT_EQ(outAt, c.outAt);
    }
}
