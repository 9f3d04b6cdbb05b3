#include "zm/platform/clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <time.h>

namespace {

struct ClockState {
    std::mutex mu;
    std::condition_variable moved;
    // speed mode: times are base + (real - realBase) * speed
    double speed = 1.0;
    int64_t realWallBaseMs = 0, realMonoBaseMs = 0, realBootBaseMs = 0;
    int64_t wallBaseMs = 0, monoBaseMs = 0, bootBaseMs = 0;
    // fake mode
    bool fake = false;
    bool autoAdvance = true;
    int64_t fakeWallMs = 0, fakeMonoMs = 0, fakeBootMs = 0;
    std::function<void(int64_t)> onSleep;
};

int64_t realWallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t realMonoMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// CLOCK_BOOTTIME: the monotonic clock that also runs through a suspend.
int64_t realBootMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void rebase(ClockState &c, double speed)
{
    int64_t rw = realWallMs(), rm = realMonoMs(), rb = realBootMs();
    if (c.realWallBaseMs != 0) {
        c.wallBaseMs = c.wallBaseMs + static_cast<int64_t>((rw - c.realWallBaseMs) * c.speed);
        c.monoBaseMs = c.monoBaseMs + static_cast<int64_t>((rm - c.realMonoBaseMs) * c.speed);
        c.bootBaseMs = c.bootBaseMs + static_cast<int64_t>((rb - c.realBootBaseMs) * c.speed);
    } else {
        c.wallBaseMs = rw;
        c.monoBaseMs = rm;
        c.bootBaseMs = rb;
    }
    c.realWallBaseMs = rw;
    c.realMonoBaseMs = rm;
    c.realBootBaseMs = rb;
    c.speed = speed;
}

ClockState &state()
{
    static ClockState *c = [] {
        auto *s = new ClockState;  // never destroyed: threads may sleep at exit
        double speed = 1.0;
        if (const char *env = std::getenv("ZM_CLOCK_SPEED")) {
            double v = std::strtod(env, nullptr);
            if (v > 0)
                speed = v;
        }
        rebase(*s, speed);
        return s;
    }();
    return *c;
}

int64_t scaledWall(ClockState &c)
{
    return c.wallBaseMs + static_cast<int64_t>((realWallMs() - c.realWallBaseMs) * c.speed);
}

int64_t scaledMono(ClockState &c)
{
    return c.monoBaseMs + static_cast<int64_t>((realMonoMs() - c.realMonoBaseMs) * c.speed);
}

int64_t scaledBoot(ClockState &c)
{
    return c.bootBaseMs + static_cast<int64_t>((realBootMs() - c.realBootBaseMs) * c.speed);
}

}  // namespace

int64_t zmPlatNowMs()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fake ? c.fakeWallMs : scaledWall(c);
}

time_t zmPlatNow()
{
    int64_t ms = zmPlatNowMs();
    return static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
}

int64_t zmPlatMonoMs()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fake ? c.fakeMonoMs : scaledMono(c);
}

int64_t zmPlatBootMs()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fake ? c.fakeBootMs : scaledBoot(c);
}

void zmPlatSleep(int64_t ms)
{
    if (ms <= 0)
        return;
    ClockState &c = state();
    std::unique_lock<std::mutex> lock(c.mu);
    if (c.fake) {
        auto hook = c.onSleep;
        if (c.autoAdvance) {
            c.fakeWallMs += ms;
            c.fakeMonoMs += ms;
            c.fakeBootMs += ms;
            c.moved.notify_all();
            lock.unlock();
            if (hook)
                hook(ms);
            return;
        }
        int64_t deadline = c.fakeMonoMs + ms;
        lock.unlock();
        if (hook)
            hook(ms);
        lock.lock();
        c.moved.wait(lock, [&] { return !c.fake || c.fakeMonoMs >= deadline; });
        return;
    }
    double speed = c.speed;
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / speed)));
}

double zmPlatClockSpeed()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.speed;
}

bool zmPlatClockAutoAdvances()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fake && c.autoAdvance;
}

void zmPlatClockSetSpeed(double factor)
{
    if (factor <= 0)
        return;
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    rebase(c, factor);
}

void zmPlatClockFake(time_t start, bool autoAdvance)
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.fake = true;
    c.autoAdvance = autoAdvance;
    c.fakeWallMs = static_cast<int64_t>(start) * 1000;
    c.fakeMonoMs = 1000000;
    c.fakeBootMs = 1000000;
    c.moved.notify_all();
}

void zmPlatClockReal()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.fake = false;
    c.onSleep = nullptr;
    c.moved.notify_all();
}

bool zmPlatClockIsFake()
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    return c.fake;
}

namespace {

// Fake mode: the wall and boot clocks move on by ms, the monotonic one too
// unless the machine was suspended meanwhile (sleepers wait on that one).
void moveFake(int64_t ms, bool suspended)
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.fake || ms <= 0)
        return;
    c.fakeWallMs += ms;
    c.fakeBootMs += ms;
    if (!suspended) {
        c.fakeMonoMs += ms;
        c.moved.notify_all();
    }
}

}  // namespace

void zmPlatClockAdvance(int64_t ms)
{
    moveFake(ms, false);
}

void zmPlatClockSuspend(int64_t ms)
{
    moveFake(ms, true);
}

void zmPlatClockSetWall(time_t epochSeconds)
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.fake)
        c.fakeWallMs = static_cast<int64_t>(epochSeconds) * 1000;
}

void zmPlatClockOnSleep(std::function<void(int64_t ms)> hook)
{
    ClockState &c = state();
    std::lock_guard<std::mutex> lock(c.mu);
    c.onSleep = std::move(hook);
}
