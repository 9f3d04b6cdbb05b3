// The one clock every wait and time stamp goes through, so that tests can run
// the programs faster than real time or drive the time by hand.
//
// Real mode: wall, monotonic and boot time of the machine.
// Speed mode: $ZM_CLOCK_SPEED=k (or zmPlatClockSetSpeed) makes sleeps k times
//   shorter and both clocks run k times faster from the moment it is set, so a
//   program's "every 60 s" keeps its meaning at 1/k of the real wait.
// Fake mode (in-process tests): time stands still until a test moves it
//   (all three clocks together, or as a suspend of the machine moves them).
//   With auto-advance (the default) zmPlatSleep moves the clock by the sleep
//   and returns at once; without it a sleeper blocks until a test has moved
//   the clock past its deadline, which suits tests of several threads.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

// Wall-clock epoch seconds (time()).
time_t zmPlatNow();
// Wall-clock epoch milliseconds.
int64_t zmPlatNowMs();
// Monotonic milliseconds since an arbitrary start; never goes back, and
// stands while the machine is suspended.
int64_t zmPlatMonoMs();
// Milliseconds since the machine started, the time it was suspended
// included; never goes back. Against it, the wall clock changes only when
// it is set (a suspend moves both alike).
int64_t zmPlatBootMs();
// Sleeps ms milliseconds of this clock's time (0 or less returns at once).
void zmPlatSleep(int64_t ms);
// For waits that another thread may end early (event.h): the speed factor in
// force (1 in real time), and in fake mode whether sleeps move the clock.
double zmPlatClockSpeed();
bool zmPlatClockAutoAdvances();

// --- for tests -------------------------------------------------------------
void zmPlatClockSetSpeed(double factor);
// Switches fake mode on with the wall clock at epoch seconds `start`.
void zmPlatClockFake(time_t start, bool autoAdvance = true);
// Back to the real clock.
void zmPlatClockReal();
bool zmPlatClockIsFake();
// Fake mode: moves the clocks forward (the wall clock may also be set back
// with zmPlatClockSetWall, which leaves the others alone).
void zmPlatClockAdvance(int64_t ms);
void zmPlatClockSetWall(time_t epochSeconds);
// Fake mode: a suspend of the machine of ms: the wall and boot clocks move
// on, the monotonic clock stands.
void zmPlatClockSuspend(int64_t ms);
// Called (fake mode) with every requested sleep, e.g. to record the waits.
void zmPlatClockOnSleep(std::function<void(int64_t ms)> hook);
