#include "zm/platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "zm/platform/clock.h"
#include "zm/platform/winerror.h"

struct ZmEventRec {
    std::mutex mu;
    std::condition_variable cv;
    bool manual = false;
    bool set = false;

    // Under mu: true when set, and an auto-reset event is taken.
    bool take()
    {
        if (!set)
            return false;
        if (!manual)
            set = false;
        return true;
    }
};

namespace
{
bool invalid(ZmEvent event)
{
    if (event)
        return false;
    zmPlatSetLastError(ZM_ERROR_INVALID_HANDLE);
    return true;
}
} // namespace

ZmEvent zmCreateEvent(bool manualReset, bool initialState)
{
    auto *e = new ZmEventRec;
    e->manual = manualReset;
    e->set = initialState;
    return e;
}

bool zmSetEvent(ZmEvent event)
{
    if (invalid(event))
        return false;
    std::lock_guard<std::mutex> lock(event->mu);
    event->set = true;
    if (event->manual)
        event->cv.notify_all();
    else
        event->cv.notify_one();
    return true;
}

bool zmResetEvent(ZmEvent event)
{
    if (invalid(event))
        return false;
    std::lock_guard<std::mutex> lock(event->mu);
    event->set = false;
    return true;
}

ZmDword zmWaitForSingleObject(ZmEvent event, ZmDword timeoutMs)
{
    if (invalid(event))
        return ZM_WAIT_FAILED;
    const bool fake = zmPlatClockIsFake();
    const bool autoAdvance = fake && zmPlatClockAutoAdvances();
    const double speed = zmPlatClockSpeed();
    std::unique_lock<std::mutex> lock(event->mu);
    if (event->take())
        return ZM_WAIT_OBJECT_0;
    if (timeoutMs == 0)
        return ZM_WAIT_TIMEOUT;
    if (timeoutMs == ZM_INFINITE) {
        event->cv.wait(lock, [&] { return event->set; });
        event->take();
        return ZM_WAIT_OBJECT_0;
    }
    if (autoAdvance) {
        // Time moves only by sleeps: the whole wait passes at once.
        lock.unlock();
        zmPlatSleep(timeoutMs);
        lock.lock();
        return event->take() ? ZM_WAIT_OBJECT_0 : ZM_WAIT_TIMEOUT;
    }
    if (fake) {
        // The test moves the clock; look at it between short real waits.
        const int64_t end = zmPlatMonoMs() + timeoutMs;
        while (!event->take()) {
            if (zmPlatMonoMs() >= end)
                return ZM_WAIT_TIMEOUT;
            event->cv.wait_for(lock, std::chrono::milliseconds(1));
        }
        return ZM_WAIT_OBJECT_0;
    }
    auto real = std::chrono::microseconds(static_cast<int64_t>(timeoutMs * 1000.0 / speed));
    if (!event->cv.wait_for(lock, real, [&] { return event->set; }))
        return ZM_WAIT_TIMEOUT;
    event->take();
    return ZM_WAIT_OBJECT_0;
}

void zmCloseEvent(ZmEvent event)
{
    delete event;
}
