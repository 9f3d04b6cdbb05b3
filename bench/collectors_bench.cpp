// Cost of one poll's system readings: one collection of the agent's eleven
// performance counters and one read of the TCP table.
#include <benchmark/benchmark.h>

#include <vector>

#include "zm/platform/nettable.h"
#include "zm/platform/perf.h"
#include "zm/platform/sysmem.h"

static void BM_PdhCollectAgentCounters(benchmark::State &state)
{
    static const char *const paths[] = {
        "\\System\\System Up Time",
        "\\Processor(_Total)\\% Processor Time",
        "\\System\\File Read Bytes/sec",
        "\\System\\File Write Bytes/sec",
        "\\Terminal Services\\Active Sessions",
        "\\Terminal Services\\Inactive Sessions",
        "\\Terminal Services\\Total Sessions",
        "\\System\\Processes",
        "\\System\\Context Switches/sec",
        "\\Memory\\Pages/sec",
        "\\PhysicalDisk(_Total)\\% Idle Time",
    };
    ZmPdhHQuery q = nullptr;
    zmPdhOpenQuery(nullptr, 0, &q);
    std::vector<ZmPdhHCounter> counters;
    for (const char *p : paths) {
        ZmPdhHCounter c = nullptr;
        if (zmPdhAddCounter(q, p, 0, &c) == ZM_PDH_CSTATUS_VALID_DATA)
            counters.push_back(c);
    }
    for (auto _ : state) {
        zmPdhCollectQueryData(q);
        for (ZmPdhHCounter c : counters) {
            ZmPdhFmtCounterValue v;
            benchmark::DoNotOptimize(zmPdhGetFormattedCounterValue(c, ZM_PDH_FMT_DOUBLE, nullptr, &v));
        }
    }
    zmPdhCloseQuery(q);
}
BENCHMARK(BM_PdhCollectAgentCounters);

static void BM_TcpTableRead(benchmark::State &state)
{
    std::vector<ZmTcpRow> rows;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zmGetTcpTable(&rows, true));
    }
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_TcpTableRead);

static void BM_MemoryStatus(benchmark::State &state)
{
    ZmMemoryStatus m;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmGlobalMemoryStatusEx(&m));
}
BENCHMARK(BM_MemoryStatus);
