// Input cost rows of the process table, whose size any local user sets: a
// first read of a /proc of N processes into an empty list (every id new),
// and the console's process report (`ksagent -poll`): two reads and the five
// sorts of its top lists.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/input_cost.h"
#include "common/home.h"
#include "common/log.h"
#include "common/strings.h"
#include "sysinfo/processes.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{

// A /proc of n processes, made once per size: names, memory and threads
// repeat as on a real machine, so that the sorts meet equal values.
class ProcFixture
{
public:
    explicit ProcFixture(int64_t n)
    {
        for (int64_t i = 0; i < n; i++) {
            std::string id = std::to_string(1000 + i);
            std::string name = "proc" + std::to_string(i % 97);
            zmTestWriteFile(dir_.sub(id + "/stat"),
                            id + " (" + name + ") S 1 " + id + " " + id + " 0 -1 4194304 500 0 3 0 " +
                                std::to_string(i * 7 % 5000) + " " + std::to_string(i % 300) + " 0 0 20 0 " +
                                std::to_string(1 + i % 12) + " 0 " + std::to_string(900 + i) + " 123456789 " +
                                std::to_string(64 * (1 + i % 400)) +
                                " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
            zmTestWriteFile(dir_.sub(id + "/status"), "Name:\t" + name + "\nTgid:\t" + id + "\nPid:\t" + id +
                                                          "\nUid:\t0\t0\t0\t0\nThreads:\t1\n");
            zmTestWriteFile(dir_.sub(id + "/io"), "rchar: " + std::to_string(i * 13) + "\nwchar: 1\n");
        }
    }
    std::string root() const { return dir_.path(); }

private:
    ZmTempDir dir_;
};

// The fixture of n processes as $ZM_PROC_ROOT, on a fake clock (the report's
// 5-s wait between its reads returns at once) with the logs off.
void useProc(int64_t n)
{
    static std::map<int64_t, std::unique_ptr<ProcFixture>> made;
    auto &fixture = made[n];
    if (!fixture)
        fixture = std::make_unique<ProcFixture>(n);
    setenv("ZM_PROC_ROOT", fixture->root().c_str(), 1);
    zmLogSetOff(1);
    zmPlatClockFake(1700000000);
}

void doneWithProc()
{
    unsetenv("ZM_PROC_ROOT");
    zmPlatClockReal();
    zmLogSetOff(0);
}

void ProcessTableFirstRead(benchmark::State &state)
{
    useProc(state.range(0));
    for (auto _ : state) {
        zmProcessList list;
        zmProcessListInit(&list);
        benchmark::DoNotOptimize(zmProcessListRefresh(&list));
        zmProcessListFree(&list);
    }
    doneWithProc();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ProcessReport(benchmark::State &state)
{
    useProc(state.range(0));
    ZmTempDir out;
    std::string file = out.sub("report.txt");
    for (auto _ : state) {
        long count = 0;
        double cpu = 0;
        unsigned long handles = 0, threads = 0;
        zmConsoleReset();
        zmProcessReport(file.c_str(), &count, &cpu, &handles, &threads);
    }
    doneWithProc();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

ZM_INPUT_COST(ProcessTableFirstRead, 5000);
ZM_INPUT_COST(ProcessReport, 5000);
