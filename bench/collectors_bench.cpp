// Cost of one poll's system readings: one collection of the agent's eleven
// performance counters, one read of the TCP table and the memory status.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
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

// The TCP table of a busy server (2000 connections over IPv4 and IPv6) from
// a copied tree, so that only the parse and the order are measured, not the
// kernel's walk of its socket tables.
static void BM_TcpTableParse2000(benchmark::State &state)
{
    std::string root = std::filesystem::temp_directory_path() / ("zm_tcp_bench." + std::to_string(getpid()));
    std::filesystem::create_directories(root + "/net");
    for (const char *name : {"tcp", "tcp6"}) {
        std::ofstream out(root + "/net/" + name);
        out << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
               "inode\n";
        bool six = name[3] == '6';
        for (int i = 0; i < 1000; i++) {
            char line[256];
            const char *local = six ? "0000000000000000FFFF00000F02000A" : "0F02000A";
            const char *remote = six ? "0000000000000000FFFF00000202000A" : "0202000A";
            std::snprintf(
                line, sizeof line,
                "%4d: %s:%04X %s:%04X 01 00000000:00000000 00:00000000 00000000  1000        0 %d 1 "
                "0000000000000000 20 4 30 10 -1\n",
                i, local, 1024 + i % 50, remote, 30000 + i, 100000 + i);
            out << line;
        }
    }
    std::vector<ZmTcpRow> rows;
    for (auto _ : state)
        benchmark::DoNotOptimize(zmGetTcpTable(&rows, true, root));
    state.counters["rows"] = static_cast<double>(rows.size());
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_TcpTableParse2000)->Unit(benchmark::kMicrosecond);
