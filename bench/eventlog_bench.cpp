// One event-log round over a System log of 100,000 records whose last-seen
// event (from the state file) is the tenth from the end: the round reads the
// whole log from its start, as it always does, and counts the ten after it
// with their messages, alarm and state file. CPU time of the round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "agent/collect/collectcfg.h"
#include "agent/collect/eventlog.h"
#include "agent/core/comrec.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/spool.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

const uint32_t kRecords = 100000;
const uint32_t kAfterLastSeen = 10;

const char *const kSources[] = {"Service Control Manager", "Disk", "Tcpip", "EventLog"};

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void fillLog(const std::string &catalogue)
{
    for (const char *src : kSources)
        zmRegSet(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\") + src,
                 "EventMessageFile", zmRegValueSz(catalogue, ZM_REG_EXPAND_SZ));
    for (uint32_t i = 0; i < kRecords; i++) {
        ZmEventLogEntry e;
        e.source = kSources[i % 4];
        e.eventId = 7036 + i % 3;
        e.type = ZM_EVENTLOG_INFORMATION_TYPE;
        e.strings = {"Service " + std::to_string(i % 50), i % 2 ? "running" : "stopped"};
        e.timeGenerated = 1705000000 + i;
        zmPlatReportEvent("System", e);
    }
}

} // namespace

static void BM_EventLogRoundOver100000Records(benchmark::State &state)
{
    std::string home =
        (std::filesystem::temp_directory_path() / ("zm_evlog_bench." + std::to_string(getpid()))).string();
    std::filesystem::create_directories(home + "/state");
    std::filesystem::create_directories(home + "/platform");
    setenv("ZM_PLATFORM_ROOT", (home + "/platform").c_str(), 1);
    writeFile(home + "/system.cat", "MessageId=7036\nThe %1 service entered the %2 state.\n.\n"
                                    "MessageId=7037\nThe %1 service is %2.\n.\n");
    zmHomeSet(home.c_str());
    zmPlatClockFake(1705320000);
    zmLogSetOff(1);
    zmDpQueueInit();
    zmDpQueueSetCap(1000000);
    zmLogIdInit();
    zmExcludeListInit();
    g_zmAgent.clientId = "CID1";
    g_zmAgent.varId = "VAR1";
    fillLog(home + "/system.cat");

    // The last-seen event: record kRecords - kAfterLastSeen.
    uint32_t last = kRecords - kAfterLastSeen;
    std::string lastSeen = std::to_string(last) + " " + std::to_string(7036 + (last - 1) % 3) + " 4 " +
                           std::to_string(1705000000 + last - 1) + " " + kSources[(last - 1) % 4];
    zmTrendRec trend{};
    char stamp[] = "20240115120000";
    for (auto _ : state) {
        state.PauseTiming();
        zmCollectCfgReset();
        zmCollectCfgParse("A0:1\nAW:1\nT8:1\nWL:System\nLC:*|Any|*\n");
        writeFile(home + "/state/eventLog-System.sta", lastSeen);
        std::filesystem::remove_all(home + "/data");
        std::filesystem::create_directories(home + "/data");
        state.ResumeTiming();
        zmWin32EventLog(&g_zmTrendCfg, &g_zmAlarmCfg, stamp, stamp, trend, nullptr, 1);
    }
    state.counters["records"] = kRecords;
    state.counters["data_points"] = static_cast<double>(zmDpQueueCount("data"));
    zmCollectCfgReset();
    zmPlatClockReal();
    zmLogSetOff(0);
    std::filesystem::remove_all(home);
    zmHomeSet("");
    unsetenv("ZM_PLATFORM_ROOT");
}
BENCHMARK(BM_EventLogRoundOver100000Records)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
