#include "zm/platform/pace.h"

#include <algorithm>

ZmPace::ZmPace(int timeoutMs)
    : timeout_(std::chrono::milliseconds(std::max(timeoutMs, 0))), window_(timeout_ * ZM_PACE_WINDOW),
      spacing_(window_ / 16),
      windowBytes_(std::max<uint64_t>(1, static_cast<uint64_t>(ZM_PACE_MIN_RATE) * ZM_PACE_WINDOW *
                                             static_cast<uint64_t>(std::max(timeoutMs, 0)) / 1000))
{
}

void ZmPace::moved(uint64_t total, Clock::duration at)
{
    if (timeout_.count() <= 0 || total <= total_)
        return;
    if (total_ == 0)
        firstAt_ = at;
    total_ = total;
    lastAt_ = at;
    // A window's count reads the newest mark before the window began: the
    // marks before that one are of no more use.
    while (count_ >= 2 && mark(1).at < at - window_) {
        first_ = (first_ + 1) % kMarks;
        count_--;
    }
    // The newest mark moves with the bytes until it stands a spacing after
    // the one before it; then a new one begins.
    if (count_ == kMarks || (count_ >= 2 && at - mark(count_ - 2).at < spacing_)) {
        mark(count_ - 1) = {at, total};
        return;
    }
    mark(count_++) = {at, total};
}

int ZmPace::leftMs(Clock::duration at) const
{
    if (timeout_.count() <= 0)
        return -1;
    Clock::duration end = timeout_;
    if (total_ > 0) {
        end = lastAt_ + timeout_;
        // The window that ends at t counts total_ less the newest mark before
        // t - window_; it falls short once that mark is past total_ less the
        // window's bytes, and never before a whole window has run.
        Clock::duration short_ = firstAt_ + window_;
        if (total_ >= windowBytes_) {
            for (size_t i = 0; i < count_; i++) {
                if (mark(i).total > total_ - windowBytes_) {
                    short_ = std::max(short_, mark(i).at + window_);
                    break;
                }
            }
        }
        end = std::min(end, short_);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - at).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}
