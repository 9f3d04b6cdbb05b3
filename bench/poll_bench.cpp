// Cost of one full poll of the agent (counters, memory, disks, the process
// snapshot with its merge and top tables, the trend update) with about 300
// processes on the machine, and the agent's resident size after 100 polls.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "agent/collect/collectcfg.h"
#include "agent/collect/netstat.h"
#include "agent/collect/poll.h"
#include "common/home.h"
#include "zm/platform/clock.h"

extern char **environ;

namespace
{

// Sleepers that bring the machine to about `target` processes while it lives.
class ProcessLoad
{
public:
    explicit ProcessLoad(int target)
    {
        int have = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc"))
            have += std::isdigit(static_cast<unsigned char>(e.path().filename().string()[0])) != 0;
        const char *argv[] = {"sleep", "600", nullptr};
        for (int i = have; i < target; i++) {
            pid_t pid;
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char *const *>(argv), environ) == 0)
                pids_.push_back(pid);
        }
    }
    ~ProcessLoad()
    {
        for (pid_t p : pids_)
            kill(p, SIGKILL);
        for (pid_t p : pids_)
            waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// A private home and the poll's module state, with sleeps 1000 times shorter
// (the first poll waits for the counters' base sample).
void pollSetUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    static std::string home =
        std::filesystem::temp_directory_path() / ("zm_poll_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(home + "/state");
    zmHomeSet(home.c_str());
    zmPlatClockSetSpeed(1000);
    zmPollInit();
    zmNetstatInit();
    zmDiagCacheInit();
    zmCollectCfgReset();
    zmTrendInit(&g_zmTrendRec);
    zmListInit(&g_zmDiskList);
    g_zmPollRec.disks = &g_zmDiskList;
    g_zmTrendRec.disks = &g_zmDiskList;
    zmPollWrapper(0, nullptr, nullptr, nullptr, 0);
}

long residentKb()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

} // namespace

static void BM_PollFull(benchmark::State &state)
{
    ProcessLoad load(300);
    pollSetUp();
    for (auto _ : state)
        benchmark::DoNotOptimize(zmPollWrapper(0, nullptr, nullptr, nullptr, 0));
    state.counters["processes"] = static_cast<double>(g_zmProcessList.count);
}
BENCHMARK(BM_PollFull)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

static void BM_PollResidentAfter100(benchmark::State &state)
{
    ProcessLoad load(300);
    pollSetUp();
    long before = residentKb();
    for (auto _ : state)
        for (int i = 0; i < 100; i++)
            zmPollWrapper(0, nullptr, nullptr, nullptr, 0);
    state.counters["rss_kb"] = static_cast<double>(residentKb());
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(BM_PollResidentAfter100)->Iterations(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
