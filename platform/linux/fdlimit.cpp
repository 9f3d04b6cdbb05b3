#include "zm/platform/fdlimit.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sys/resource.h>

namespace
{
std::mutex g_mu;
std::atomic<uint64_t> g_startSoft{0};
} // namespace

int zmPlatRaiseFileLimit(uint64_t need, const std::string &what, std::string *note)
{
    note->clear();
    std::lock_guard<std::mutex> g(g_mu);
    rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= need)
        return 1;
    rlim_t soft = lim.rlim_max == RLIM_INFINITY ? need : std::min<rlim_t>(need, lim.rlim_max);
    if (soft > lim.rlim_cur) {
        rlimit raised{soft, lim.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            if (g_startSoft.load() == 0)
                g_startSoft = lim.rlim_cur;
        } else {
            soft = lim.rlim_cur;
        }
    }
    if (soft >= need)
        return 1;
    *note = "The hard limit of open files (" + std::to_string(lim.rlim_max) + ") is below the " +
            std::to_string(need) + " that " + what + " need; the soft limit is " + std::to_string(soft) +
            ". Raise the hard limit (LimitNOFILE= of zmplatform.service).";
    return 0;
}

uint64_t zmPlatStartFileLimit()
{
    return g_startSoft.load();
}
