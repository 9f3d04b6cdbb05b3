// The pace of a wait on a peer, one rule for every such wait of the programs
// (the HTTP layer's requests and answers, the frames and chained messages of
// the wire): a peer that stalls or trickles is ended, a healthy slow one
// never, however long its answer runs.
//   ZM_PACE_MIN_RATE   the slowest a peer may move its bytes and still be
//                      waited for
//   ZmPace             one wait under its time-out T and that rate
#pragma once

#include <chrono>
#include <cstdint>

constexpr long ZM_PACE_MIN_RATE = 1024; // bytes a second

// A wait on a peer (a request's send, an answer, a message) under its
// time-out T: it goes on while the peer's bytes keep coming at
// ZM_PACE_MIN_RATE or faster, however long that takes. Before its first byte
// a peer may take all of T (a server that thinks); from that byte on, the
// wait gets T anew each time ZM_PACE_MIN_RATE x T bytes (30 KiB at 30 s)
// have moved since it last did. A peer silent for T, or one that sends a
// byte every few seconds, is thus cut off one time-out after its last such
// stretch began. Time is what the caller counts as waited (`at`), so time it
// spends between its reads is none of the peer's.
class ZmPace
{
public:
    using Clock = std::chrono::steady_clock;
    // timeoutMs 0 or less: no limit.
    explicit ZmPace(int timeoutMs = 0);
    // total: the bytes moved so far, at `at` of the wait.
    void moved(uint64_t total, Clock::duration at);
    // What is left at `at`: -1 without a limit, 0 when it has run out, else
    // at least 1 ms.
    int leftMs(Clock::duration at) const;

private:
    std::chrono::milliseconds timeout_;
    uint64_t stretch_;         // the bytes that give the wait T anew
    uint64_t total_ = 0;       // moved so far
    uint64_t markBytes_ = 0;   // moved when the wait last got T
    Clock::duration markAt_{}; // and when
};
