#include "zm/platform/pace.h"

#include <algorithm>

ZmPace::ZmPace(int timeoutMs)
    : timeout_(std::max(timeoutMs, 0)),
      stretch_(std::max<uint64_t>(1, static_cast<uint64_t>(ZM_PACE_MIN_RATE) * timeout_.count() / 1000))
{
}

void ZmPace::moved(uint64_t total, Clock::duration at)
{
    if (total <= total_)
        return;
    // The first byte ends the peer's time to think: the stretches count from it.
    if (total_ == 0)
        markAt_ = at;
    total_ = total;
    if (total_ - markBytes_ >= stretch_) {
        markBytes_ = total_;
        markAt_ = at;
    }
}

int ZmPace::leftMs(Clock::duration at) const
{
    if (timeout_.count() <= 0)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(markAt_ + timeout_ - at).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}
