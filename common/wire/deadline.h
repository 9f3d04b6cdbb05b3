// The wire library's own bound on a read or a write, shared by its frame
// readers and writers (frame.cpp) and the blocking frame stream (stream.h),
// which keeps one; not for other libraries.
//   ZmWireDeadline   one time-out for a frame, from its start, and for a
//                    chained message one more for each MiB it has carried
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

// How long a read or write may take, on the machine's monotonic clock (the
// peer answers in real time, whatever the program clock does). A frame
// (header and payload) must pass within the time-out from its start, and a
// chained message within one time-out plus one more for every MiB it has
// carried so far. A peer that trickles bytes or chains frames slowly thus
// holds the link (and the "hb" lock above it) for one time-out, and one
// that keeps just above 1 MiB per time-out for 17 at the most before the
// message cap refuses it; a legitimate message needs only that rate (35
// KiB/s at 30 s) to pass whole, so even one of 16 MiB arrives over a slow
// line.
class ZmWireDeadline
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kGrant = 1u << 20;

    explicit ZmWireDeadline(int timeoutMs)
        : timeout_(std::max(timeoutMs, 0)), start_(Clock::now()), frameEnd_(start_ + timeout_)
    {
    }
    // A frame begins after `carried` bytes of its message.
    void frameStarts(size_t carried)
    {
        auto grants = static_cast<int64_t>(1 + carried / kGrant);
        frameEnd_ = std::min(Clock::now() + timeout_, start_ + timeout_ * grants);
    }
    int leftMs() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(frameEnd_ - Clock::now()).count();
        return left > 0 ? static_cast<int>(std::min<int64_t>(left, INT32_MAX)) : 0;
    }

private:
    std::chrono::milliseconds timeout_;
    Clock::time_point start_, frameEnd_;
};
