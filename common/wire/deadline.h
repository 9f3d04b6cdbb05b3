// The wire library's own bound on a read or a write, shared by its frame
// readers and writers (frame.cpp) and the blocking frame stream (stream.h),
// which keeps one for each frame; not for other libraries.
//   ZmWireDeadline   the pace (pace.h) of one read or write: a frame, a
//                    chained message, frames laid out in one buffer
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "zm/platform/pace.h"

// How long a read or write may still wait, on the clock its caller reads
// (the machine's monotonic clock: the peer answers in real time, whatever
// the program clock does). It goes on, however long it runs, while its bytes
// keep the pace of the time-out T (pace.h): no silence of T, before the
// first byte as after any other, and ZM_PACE_MIN_RATE over the pace's window
// (three time-outs). A pause shorter than T never cuts it by itself, inside
// a frame or between frames; a peer that trickles bytes or whole frames is
// cut off about one window after its first byte, or after its last stretch
// at the rate, so it holds the link (and the "hb" lock above it) for about a
// window, 90 s at 30 s. What keeps the rate passes whole over however slow a
// line, up to the message cap.
class ZmWireDeadline
{
public:
    using Clock = std::chrono::steady_clock;

    // A wait that begins at `start`; a time-out of 0 or less leaves none.
    explicit ZmWireDeadline(int timeoutMs, Clock::time_point start = Clock::now())
        : timeoutMs_(std::max(timeoutMs, 0)), start_(start), pace_(timeoutMs)
    {
    }
    // n more bytes have moved by `at`.
    void moved(size_t n, Clock::time_point at)
    {
        moved_ += n;
        pace_.moved(moved_, at - start_);
    }
    // What is left at `at`: 0 when the time has run out.
    int leftMs(Clock::time_point at) const { return timeoutMs_ > 0 ? pace_.leftMs(at - start_) : 0; }

private:
    int timeoutMs_;
    Clock::time_point start_;
    ZmPace pace_;
    uint64_t moved_ = 0;
};
