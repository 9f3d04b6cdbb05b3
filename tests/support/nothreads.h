// Threads the system refuses to make, as when a large ulimit -s meets a
// small ulimit -v:
//   ZmNoNewThreads       while one lives, no new thread of the process can be
//                        made (its default stack is larger than any address
//                        space); threads with a stack size of their own are
//                        not affected
//   zmTestThreadBudget   for test programs: from now on n more threads and no
//                        more (the address space capped just above what the
//                        process uses); it cannot be undone
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

class ZmNoNewThreads
{
public:
    ZmNoNewThreads()
    {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, (SIZE_MAX / 4) & ~size_t{0xFFFFF});
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~ZmNoNewThreads()
    {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    ZmNoNewThreads(const ZmNoNewThreads &) = delete;
    ZmNoNewThreads &operator=(const ZmNoNewThreads &) = delete;

private:
    pthread_attr_t saved_;
};

inline bool zmTestThreadBudget(int n)
{
    constexpr size_t kStack = size_t{256} << 20;
    constexpr rlim_t kSlack = rlim_t{128} << 20; // the heap's growth meanwhile
    pthread_attr_t fixed;
    pthread_attr_init(&fixed);
    pthread_attr_setstacksize(&fixed, kStack);
    pthread_setattr_default_np(&fixed);
    pthread_attr_destroy(&fixed);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            rlim_t cap = rlim_t(std::stoull(line.substr(7))) * 1024 + rlim_t(n) * kStack + kSlack;
            rlimit limit{cap, cap};
            return setrlimit(RLIMIT_AS, &limit) == 0;
        }
    }
    return false;
}
