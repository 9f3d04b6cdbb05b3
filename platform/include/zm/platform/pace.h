// The pace of a wait on a peer, one rule for every such wait of the programs
// (the HTTP layer's requests and answers, the libcurl core's transfers, the
// frames and chained messages of the wire): a peer that stalls or trickles
// is ended, a healthy slow one never, however long its answer runs and
// however it pauses.
//   ZM_PACE_MIN_RATE   the slowest a peer may move its bytes and still be
//                      waited for
//   ZM_PACE_WINDOW     the time-outs over which that rate is measured
//   ZmPace             one wait under its time-out T and that rate
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

constexpr long ZM_PACE_MIN_RATE = 1024; // bytes a second
constexpr int ZM_PACE_WINDOW = 3;       // time-outs

// A wait on a peer (a request's send, an answer, a message) under its
// time-out T, ended by either of two rules:
//   - a silence of T: before its first byte a peer may take all of T (a
//     server that thinks), and after each byte T again; a shorter silence
//     never ends the wait by itself;
//   - a trickle: from one window (ZM_PACE_WINDOW x T, 90 s at 30 s) after
//     its first byte, the bytes of the last window must come to
//     ZM_PACE_MIN_RATE x the window. A steady peer that pauses is taken
//     however long it runs; one that sends a byte every few seconds, or
//     keeps below the rate after a fast start, is cut off a window after its
//     first byte, or after the fast part.
// Time is what the caller counts as waited (`at`), so time it spends between
// its reads is none of the peer's. What is kept has a fixed size.
class ZmPace
{
public:
    using Clock = std::chrono::steady_clock;
    // timeoutMs 0 or less: no limit.
    explicit ZmPace(int timeoutMs = 0);
    // total: the bytes moved so far, at `at` of the wait (never going back).
    void moved(uint64_t total, Clock::duration at);
    // What is left at `at` if no byte comes meanwhile: -1 without a limit,
    // 0 when it has run out, else at least 1 ms. A caller may wait all of it.
    int leftMs(Clock::duration at) const;

private:
    // The bytes moved by a time of the wait, a few marks a window (each one
    // a sixteenth of a window or more after the one before the last): the
    // window's count read from them is never less than what came in it.
    struct Mark {
        Clock::duration at;
        uint64_t total;
    };
    static constexpr size_t kMarks = 40;
    const Mark &mark(size_t i) const { return marks_[(first_ + i) % kMarks]; }
    Mark &mark(size_t i) { return marks_[(first_ + i) % kMarks]; }

    Clock::duration timeout_, window_, spacing_;
    uint64_t windowBytes_;                 // ZM_PACE_MIN_RATE x the window
    uint64_t total_ = 0;                   // moved so far
    Clock::duration firstAt_{}, lastAt_{}; // the first and the last byte
    std::array<Mark, kMarks> marks_;       // oldest first from first_
    size_t first_ = 0, count_ = 0;
};
