// The worker pools of the agent and the gateway updater (LAN ping
// connections, URL checks, virtual-agent checks, the update server's
// clients): a fixed set of slots, each served by one thread of the caller's
// that sleeps until a job is handed to its slot. A job goes to the first idle
// slot in index order, whose number the callers log, and only that slot's
// thread is woken; when every slot is busy the caller refuses or waits. It
// lives in the runtime library, which the agent and the updaters both link;
// common/threadpool starts the threads of the pools that poll instead.
//   add                  a new idle slot
//   handOut              a job to the first idle slot
//   wait / release       a slot's thread: its next job; that job done
//   busy / anyBusy
//   stop / clear         the end of the threads (tests), then a fresh pool
//   locked               what a caller changes together with the busy flags
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class ZmSlotPool
{
public:
    // The new slot's index: 0, 1, ... in the order of the calls.
    int add();
    int size() const;
    // The first idle slot below limit: fill(index) runs under the pool's lock,
    // then the slot is busy and its thread alone is woken. The slot's index,
    // or -1 when every one is busy or the pool is stopped.
    int handOut(int limit, const std::function<void(int index)> &fill);
    // For slot index's thread: sleeps until a job is handed to the slot
    // (true) or the pool stops while the slot is idle (false); a job handed
    // before the stop is still done.
    bool wait(int index);
    // The slot's job is done: done (may be empty) runs under the pool's lock,
    // then the slot is idle.
    void release(int index, const std::function<void()> &done);
    bool busy(int index) const;
    bool anyBusy() const;
    // Wakes every thread: the idle ones end, the busy ones after their job.
    void stop();
    // Once the threads have ended: no slots, and jobs are taken again.
    void clear();
    void locked(const std::function<void()> &f) const;

private:
    struct Slot {
        bool busy = false;
        std::condition_variable wake;
    };
    mutable std::mutex mu_;
    std::deque<Slot> slots_; // a deque: a waiting thread's slot stays put while slots are added
    bool stopped_ = false;
};
