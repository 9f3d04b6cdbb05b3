// One input pass of an extension's 10,000-line input file (trend, meta,
// profile and alarm lines as an inventory extension writes them) on the fake
// clock, so that the writer's one-second pause per data point costs nothing:
// CPU time of the pass and the process's peak resident size after it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "agent/core/comrec.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/extin.h"
#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "zm/platform/clock.h"

namespace
{

const int kLines = 10000;

std::string inputFile()
{
    std::string text = "B\n";
    char line[256];
    for (int i = 0; i < kLines; ++i) {
        switch (i % 10) {
        case 0:
            std::snprintf(line, sizeof line,
                          "A\tu%d\t20240101%06d\t0\tDisk%d\tSpace\tLow on space\tDiag %d\n", i % 1000,
                          i % 240000, i % 7, i);
            break;
        case 1:
        case 2:
        case 3:
            std::snprintf(line, sizeof line, "M\t20240101000000\tCol%d\tvalue\\t%d\n", i, i);
            break;
        case 4:
        case 5:
            std::snprintf(line, sizeof line, "PVA%d\t20240101000000\tApp%d\tVersion %d.0\n", i % 5, i, i);
            break;
        default:
            std::snprintf(line, sizeof line, "T\t2024010100%04d\tCounter%d\tSub\t1.5\t1\t2\t0.5\t3\t1.2\n",
                          (i / 40) % 10000, i);
        }
        text += line;
    }
    return text + "E\n";
}

long peakKb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

} // namespace

static void BM_ExtInputPass10000Lines(benchmark::State &state)
{
    std::string home =
        (std::filesystem::temp_directory_path() / ("zm_ext_bench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(home + "/ext/EXT/in");
    zmHomeSet(home.c_str());
    zmPlatClockFake(1705320000);
    zmLogSetOff(1);
    zmDpQueueInit();
    zmLogIdInit();
    g_zmAgent.clientId = "CID1";
    zmExtRec ext;
    ext.name = "EXT";
    zmExtClientRec client;
    client.clientId = "CID1";
    client.ext = &ext;
    const std::string text = inputFile();
    long before = peakKb();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(home + "/ext/EXT/data");
        std::ofstream(home + "/ext/EXT/in/inventory.in") << text;
        state.ResumeTiming();
        zmExtInFilesProcess(&client);
    }
    state.counters["lines"] = kLines;
    state.counters["points"] = static_cast<double>(zmDpQueueCount("ext/EXT/data"));
    state.counters["peak_rss_kb"] = static_cast<double>(peakKb());
    state.counters["peak_growth_kb"] = static_cast<double>(peakKb() - before);
    zmPlatClockReal();
    zmLogSetOff(0);
    std::filesystem::remove_all(home);
    zmHomeSet("");
}
BENCHMARK(BM_ExtInputPass10000Lines)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
