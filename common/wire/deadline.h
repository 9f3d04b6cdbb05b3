// The wire library's own bound on a read or a write, shared by its frame
// readers and writers (frame.cpp) and the blocking frame stream (stream.h),
// which keeps one; not for other libraries.
//   ZmWireDeadline   one time-out for a frame, from its first byte, and for
//                    a chained message the pace of that time-out (pace.h)
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "zm/platform/pace.h"

// How long a read or write may still take, on the clock its caller reads
// (the machine's monotonic clock: the peer answers in real time, whatever
// the program clock does). A frame (header and payload) must pass within the
// time-out T from its first byte. A chained message goes on, however long it
// runs, while its bytes keep the pace of T (pace.h): no silence of T, which
// also bounds the wait for each frame's first byte, and ZM_PACE_MIN_RATE
// over the pace's window (three time-outs). A peer that trickles bytes thus
// holds the link (and the "hb" lock above it) for one time-out, and one that
// chains whole frames below the minimum rate for about one window; a message
// that keeps the rate is read whole over however slow a line, up to the
// message cap.
class ZmWireDeadline
{
public:
    using Clock = std::chrono::steady_clock;

    // A wait that begins at `start`; a time-out of 0 or less leaves none.
    explicit ZmWireDeadline(int timeoutMs, Clock::time_point start = Clock::now())
        : timeout_(std::max(timeoutMs, 0)), start_(start), pace_(timeoutMs)
    {
    }
    // The next frame is awaited: until its first byte only the pace bounds it.
    void frameAwaited() { inFrame_ = false; }
    // Its first byte came (a write began) at `at`.
    void frameBegins(Clock::time_point at)
    {
        frameEnd_ = at + timeout_;
        inFrame_ = true;
    }
    // n more bytes of the message have moved by `at`.
    void moved(size_t n, Clock::time_point at)
    {
        moved_ += n;
        pace_.moved(moved_, at - start_);
    }
    // What is left at `at`: 0 when the frame or the message has run out.
    int leftMs(Clock::time_point at) const
    {
        if (timeout_.count() <= 0)
            return 0;
        const int paced = pace_.leftMs(at - start_);
        if (!inFrame_)
            return paced;
        const auto frame = std::chrono::duration_cast<std::chrono::milliseconds>(frameEnd_ - at).count();
        return std::min(paced, frame > 0 ? static_cast<int>(std::min<int64_t>(frame, INT32_MAX)) : 0);
    }

private:
    std::chrono::milliseconds timeout_;
    Clock::time_point start_, frameEnd_;
    bool inFrame_ = false; // frameEnd_ bounds the wait
    ZmPace pace_;
    uint64_t moved_ = 0;
};
