// The robot's largest result texts: a 1440-row chart of the whole history
// ring, and the process table of 500 processes (sorted, then written).
// Targets (CPU time): the chart at most 2 ms, the process table at most 1 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/strings.h"
#include "robot/perfcmds.h"
#include "robot/procsvc.h"
#include "robot/sampler.h"

static void BM_RobotChart1440(benchmark::State &state)
{
    zmRobotPollReset();
    for (int i = 0; i < ZM_POLL_HISTORY; ++i) {
        g_zmRobotPoll.cpuHistory[i] = (i * 37) % 10000 / 100.0;
        std::snprintf(g_zmRobotPoll.timeHistory[i], 9, "%02d:%02d:%02d", i / 720, i / 12 % 60, i * 5 % 60);
    }
    size_t bytes = 0;
    for (auto _ : state) {
        std::string chart = zmChartText("^~^CHART\n%% CPU Utilization\n", g_zmRobotPoll.cpuHistory, 0, 1440);
        bytes = chart.size();
        benchmark::DoNotOptimize(chart.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    zmRobotPollReset();
}
BENCHMARK(BM_RobotChart1440)->Unit(benchmark::kMicrosecond);

static void BM_RobotProcessList500(benchmark::State &state)
{
    zmRobotPollReset();
    for (int i = 0; i < 500; ++i) {
        zmProcessRec *r = zmProcessRecAllocate();
        char name[32];
        // Names in no order, so every run sorts.
        std::snprintf(name, sizeof name, "proc%03d", (i * 263) % 500);
        r->name = zmStrDup(name);
        r->lowerName = zmStrDup(name);
        r->owner = zmStrDup("HOST\\account");
        r->pid = static_cast<uint32_t>(1000 + i);
        zmListAppend(&g_zmRobotPoll.procs.list, r);
    }
    std::string table, err;
    for (auto _ : state) {
        zmProcessListTable(nullptr, &table, &err);
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["bytes"] = static_cast<double>(table.size());
    zmRobotPollReset();
}
BENCHMARK(BM_RobotProcessList500)->Unit(benchmark::kMicrosecond);
