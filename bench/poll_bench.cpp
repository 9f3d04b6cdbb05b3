// Cost of one full poll of the agent (counters, memory, disks, the process
// snapshot with its merge and top tables, the trend update) with about 130
// and about 300 processes on the machine, and the agent's resident size
// after 100 polls. Target: at most 3 ms of CPU for a poll of 130 processes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/collect/collectcfg.h"
#include "agent/collect/poll.h"
#include "bench/process_load.h"
#include "common/home.h"
#include "sysinfo/netstat.h"
#include "zm/platform/clock.h"

namespace
{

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

// Arguments: processes on the machine, and port alarming on (the poll then
// reads the TCP and UDP tables too).
static void BM_PollFull(benchmark::State &state)
{
    ZmBenchProcessLoad load(static_cast<int>(state.range(0)));
    pollSetUp();
    g_zmAlarmCfg.alarmOnPorts = static_cast<int>(state.range(1));
    // The sleepers' first poll looks up their owners; the polls measured
    // are the steady ones that follow.
    zmPollWrapper(0, nullptr, nullptr, nullptr, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(zmPollWrapper(0, nullptr, nullptr, nullptr, 0));
    g_zmAlarmCfg.alarmOnPorts = 0;
    state.counters["processes"] = static_cast<double>(g_zmProcessList.count);
}
BENCHMARK(BM_PollFull)
    ->ArgsProduct({{130, 300}, {0, 1}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

static void BM_PollResidentAfter100(benchmark::State &state)
{
    ZmBenchProcessLoad load(300);
    pollSetUp();
    long before = residentKb();
    for (auto _ : state)
        for (int i = 0; i < 100; i++)
            zmPollWrapper(0, nullptr, nullptr, nullptr, 0);
    state.counters["rss_kb"] = static_cast<double>(residentKb());
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(BM_PollResidentAfter100)->Iterations(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
