#include "common/slotpool.h"

#include <algorithm>

int ZmSlotPool::add()
{
    std::lock_guard<std::mutex> g(mu_);
    slots_.emplace_back();
    return static_cast<int>(slots_.size()) - 1;
}

int ZmSlotPool::size() const
{
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(slots_.size());
}

int ZmSlotPool::handOut(int limit, const std::function<void(int index)> &fill)
{
    std::unique_lock<std::mutex> lk(mu_);
    if (stopped_)
        return -1;
    int n = std::min(limit, static_cast<int>(slots_.size()));
    for (int i = 0; i < n; i++) {
        Slot &slot = slots_[i];
        if (slot.busy)
            continue;
        if (fill)
            fill(i);
        slot.busy = true;
        // Woken after the unlock, the thread does not block on the lock again.
        lk.unlock();
        slot.wake.notify_one();
        return i;
    }
    return -1;
}

bool ZmSlotPool::wait(int index)
{
    std::unique_lock<std::mutex> lk(mu_);
    Slot &slot = slots_[static_cast<size_t>(index)];
    slot.wake.wait(lk, [&] { return slot.busy || stopped_; });
    return slot.busy;
}

void ZmSlotPool::release(int index, const std::function<void()> &done)
{
    std::lock_guard<std::mutex> g(mu_);
    if (done)
        done();
    slots_[static_cast<size_t>(index)].busy = false;
}

bool ZmSlotPool::busy(int index) const
{
    std::lock_guard<std::mutex> g(mu_);
    return slots_[static_cast<size_t>(index)].busy;
}

bool ZmSlotPool::anyBusy() const
{
    std::lock_guard<std::mutex> g(mu_);
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot &s) { return s.busy; });
}

void ZmSlotPool::stop()
{
    std::lock_guard<std::mutex> g(mu_);
    stopped_ = true;
    for (Slot &slot : slots_)
        slot.wake.notify_all();
}

void ZmSlotPool::clear()
{
    std::lock_guard<std::mutex> g(mu_);
    slots_.clear();
    stopped_ = false;
}

void ZmSlotPool::locked(const std::function<void()> &f) const
{
    std::lock_guard<std::mutex> g(mu_);
    f();
}
