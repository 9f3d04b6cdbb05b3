// Input cost rows of the collection's readers of outside lists and files:
// the collect section of a server's configuration, the events of a log (any
// program may write them), and the Dr Watson logs and their state file.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/collect/apps.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/drwatson.h"
#include "agent/collect/eventlog.h"
#include "bench/input_cost.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "sysinfo/apps.h"
#include "tests/support/testenv.h"

namespace
{

// A home and platform root of the benchmark's own, gone when it ends.
class BenchHome
{
public:
    BenchHome()
    {
        std::filesystem::create_directories(dir_.sub("state"));
        zmHomeSet(dir_.path().c_str());
        zmLogSetOff(1);
        zmExcludeListInit();
    }
    ~BenchHome()
    {
        zmLogSetOff(0);
        zmHomeSet("");
    }
    std::string path(const std::string &rel) const { return dir_.sub(rel); }

private:
    ZmTestPlatformRoot platform_;
    ZmTempDir dir_;
};

// A file of n lines (or entries), each written by line.
void writeLines(const std::string &path, int64_t n, void (*line)(std::ostream &, int64_t))
{
    std::ofstream out(path, std::ios::binary);
    for (int64_t i = 0; i < n; ++i)
        line(out, i);
}

// The collect section with n list rows of every kind, each a new entry,
// parsed twice as the collection thread does when its CRC changes: the
// first parse adds the entries, the second finds and marks them again.
void CollectCfgParse(benchmark::State &state)
{
    BenchHome home;
    std::string text = "A0:1\nAE:1\nAP:1\nAW:1\nAN:1\nAn:1\nT8:1\n";
    const char *const kinds[] = {
        "SC:Service %d\n", "SA:60\tTimed %d\n", "PC:program%d.exe\n", "LC:Source %d|Any|%d\n",
        "NC:1\t%d\ttcp\n", "Nc:%d\tudp\n",      "WL:Log%d\n"};
    char line[96];
    for (int64_t i = 0; i < state.range(0); ++i) {
        int n = static_cast<int>(i);
        std::snprintf(line, sizeof line, kinds[i % 7], n, n);
        text += line;
    }
    for (auto _ : state) {
        zmCollectCfgReset();
        zmCollectCfgParse(text.c_str());
        zmCollectCfgParse(text.c_str());
    }
    zmCollectCfgReset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One packed record as a read hands it out.
void packRecord(std::vector<uint8_t> *buf, uint32_t number, const std::string &source, uint32_t eventId)
{
    const std::string computer = "HOST";
    size_t len = sizeof(ZmEventLogRecord) + source.size() + 1 + computer.size() + 1;
    len = (len + 3) / 4 * 4 + 4;
    ZmEventLogRecord h{};
    h.length = static_cast<uint32_t>(len);
    h.reserved = ZM_EVENTLOG_SIGNATURE;
    h.recordNumber = number;
    h.timeGenerated = h.timeWritten = 1705000000 + number;
    h.eventId = eventId;
    h.eventType = ZM_EVENTLOG_ERROR_TYPE;
    h.stringOffset = static_cast<uint32_t>(sizeof h + source.size() + 1 + computer.size() + 1);
    h.dataOffset = h.stringOffset;
    size_t at = buf->size();
    buf->resize(at + len, 0);
    std::memcpy(buf->data() + at, &h, sizeof h);
    std::memcpy(buf->data() + at + sizeof h, source.c_str(), source.size() + 1);
    std::memcpy(buf->data() + at + sizeof h + source.size() + 1, computer.c_str(), computer.size() + 1);
    std::memcpy(buf->data() + at + len - 4, &h.length, 4);
}

// n events of a log, each of a source and id of its own, every one counted
// into a new group, then the trend packet of the groups: what a round does
// with a log that some program filled with distinct events.
void EventLogCount(benchmark::State &state)
{
    BenchHome home;
    std::vector<uint8_t> events;
    for (int64_t i = 0; i < state.range(0); ++i)
        packRecord(&events, static_cast<uint32_t>(i + 1), "Source " + std::to_string(i / 4),
                   static_cast<uint32_t>(i % 4));
    for (auto _ : state) {
        zmCollectCfgReset();
        zmCollectCfgParse("WL:Application\n");
        auto *log = static_cast<zmEventLogStructRec *>(g_zmTrendCfg.eventLogs.head->data);
        zmAddEventLogRecord(events.data(), events.size(), log);
        char *trend = zmEventLogTrend(&g_zmTrendCfg.eventLogs, "20240115120000", "20240115120000");
        benchmark::DoNotOptimize(trend);
        zmFreeMemory(trend);
    }
    zmCollectCfgReset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// n counted groups against n alarm entries (LC), each entry naming one
// group: the matching of one event-log alarm.
void EventLogAlarmMatch(benchmark::State &state)
{
    BenchHome home;
    std::vector<uint8_t> events;
    std::string cfg = "A0:1\nAW:1\nWL:Application\n";
    for (int64_t i = 0; i < state.range(0); ++i) {
        packRecord(&events, static_cast<uint32_t>(i + 1), "Source " + std::to_string(i), 7);
        cfg += "LC:Source " + std::to_string(i) + "|1|7\n";
    }
    zmCollectCfgReset();
    zmCollectCfgParse(cfg.c_str());
    auto *log = static_cast<zmEventLogStructRec *>(g_zmTrendCfg.eventLogs.head->data);
    zmAddEventLogRecord(events.data(), events.size(), log);
    std::string out = home.path("alarm.txt");
    for (auto _ : state) {
        // The groups count again, as a new round's events make them.
        for (zmListNode *n = log->groups.head; n; n = n->next)
            static_cast<zmEventLogRec *>(n->data)->enabled = 1;
        zmConsoleReset();
        zmEventLogAlarm(&g_zmTrendCfg.eventLogs, &g_zmAlarmCfg.eventLogs, nullptr, zmTrendRec{}, nullptr,
                        out.c_str());
    }
    zmCollectCfgReset();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// state/drwtsn.sta of n logs, as a machine with many profiles leaves it.
void DrWatsonStateLoad(benchmark::State &state)
{
    BenchHome home;
    std::string sta = home.path("state/drwtsn.sta");
    writeLines(sta, state.range(0), [](std::ostream &out, int64_t i) {
        out << "1705000000 100 1705000000 100 /home/user" << i << "/Documents/DrWatson/drwtsn32.log\n";
    });
    for (auto _ : state) {
        zmDrWtsnInit();
        zmDrWtsnStateLoad(sta.c_str(), nullptr);
    }
    zmDrWtsnInit();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A Dr Watson log of n crash entries read from its start.
void DrWatsonParse(benchmark::State &state)
{
    BenchHome home;
    std::string path = home.path("drwtsn32.log");
    writeLines(path, state.range(0), [](std::ostream &out, int64_t i) {
        out << "\r\nApplication exception occurred:\r\n        App: C:\\app" << i
            << ".exe (pid=1234)\r\n        When: 1/15/2024 @ 12:00:00.000\r\n"
               "        Exception number: c0000005 (access violation)\r\n"
               "\r\nFAULT ->77f8 8b0c mov ecx,[esp]\r\n";
    });
    zmDrWtsnCfgRec *log = zmDrWtsnCfgAllocate();
    log->path = zmStrDup(path.c_str());
    for (auto _ : state) {
        log->offset = 0;
        log->skipExisting = 0;
        zmList crashes{};
        zmDrWtsnParse(log, &crashes);
        while (zmListNode *n = crashes.head) {
            auto *rec = static_cast<zmDrWtsnRec *>(n->data);
            zmListRemove(&crashes, n);
            zmDrWtsnRecFree(&rec);
        }
    }
    zmFreeMemory(log->path);
    zmFreeMemory(log);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// state/apps.sta of n applications, read back at the start of a profile
// run: each a new record, a repeated line only once.
void AppsStateRead(benchmark::State &state)
{
    BenchHome home;
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "Application " + std::to_string(i) + " -> 1." + std::to_string(i) + "\n";
    text += "EOF";
    for (auto _ : state) {
        zmList apps{};
        zmProfileAppsStateRead(&apps, text.c_str());
        zmAppListFree(&apps);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(CollectCfgParse, 2048);
ZM_INPUT_COST(EventLogCount, 4096);
ZM_INPUT_COST(EventLogAlarmMatch, 2048);
ZM_INPUT_COST(DrWatsonStateLoad, 2048);
ZM_INPUT_COST(DrWatsonParse, 8192);
ZM_INPUT_COST(AppsStateRead, 4096);
