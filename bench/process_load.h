// Sleepers that bring the machine to about a number of processes while they
// live, so that the process benchmarks see a known table size. A machine
// that already runs more keeps its count (run the benchmarks in a fresh PID
// namespace, `unshare -pf --mount-proc`, for the exact figure).
#pragma once

#include <cctype>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

class ZmBenchProcessLoad
{
public:
    explicit ZmBenchProcessLoad(int target)
    {
        const char *argv[] = {"sleep", "600", nullptr};
        for (int i = count(); i < target; i++) {
            pid_t pid;
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char *const *>(argv), environ) == 0)
                pids_.push_back(pid);
        }
    }
    ~ZmBenchProcessLoad()
    {
        for (pid_t p : pids_)
            kill(p, SIGKILL);
        for (pid_t p : pids_)
            waitpid(p, nullptr, 0);
    }
    ZmBenchProcessLoad(const ZmBenchProcessLoad &) = delete;
    ZmBenchProcessLoad &operator=(const ZmBenchProcessLoad &) = delete;

    static int count()
    {
        int have = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc"))
            have += std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0])) != 0;
        return have;
    }

private:
    std::vector<pid_t> pids_;
};
