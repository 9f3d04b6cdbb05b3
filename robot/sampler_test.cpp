// The sampler on fixture /proc trees and the fake clock, and the commands
// that read it: charts, top lists, vitals and the mobile performance views.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "common/strings.h"
#include "robot/cmdlist.h"
#include "robot/perfcmds.h"
#include "robot/procsvc.h"
#include "robot/robotstate.h"
#include "robot/sampler.h"
#include "sysinfo/netstat.h"
#include "sysinfo/pdh.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/clock.h"

namespace
{

std::string resultOf(zmCmd *cmd)
{
    std::string r = cmd->dynamicResult && *cmd->dynamicResult ? cmd->dynamicResult : cmd->result;
    zmFreeAndNull(&cmd->dynamicResult);
    return r;
}

// The values of a chart's rows, in order.
std::vector<std::string> chartValues(const std::string &chart)
{
    std::vector<std::string> values;
    size_t at = 0;
    for (int header = 0; header < 2 && at != std::string::npos; ++header)
        at = chart.find('\n', at) + 1;
    while (at < chart.size()) {
        size_t tab = chart.find('\t', at), end = chart.find('\n', at);
        values.push_back(chart.substr(tab + 1, end - tab - 1));
        at = end + 1;
    }
    return values;
}

// One reading with every counter set, each to a value of its own.
const zmPdhValues kCounters = {.uptime = 86400,
                               .cpu = 54.75,
                               .fileRead = 1000,
                               .fileWrite = 2000,
                               .activeSessions = 1,
                               .inactiveSessions = 2,
                               .totalSessions = 3,
                               .processes = 4,
                               .contextSwitches = 700.0,
                               .pages = 1.5,
                               .diskTime = 0.25};

} // namespace

class Sampler : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        ZmProcRootTest::SetUp();
        overlay("proc-poll-1");
        zmPdhSetSource({proc(""), sys(), proc("no-utmp")});
        zmRobotPollInit();
        // Waiting workers sleep on other threads: the recording hook is not theirs.
        zmPlatClockOnSleep(nullptr);
    }
    void TearDown() override
    {
        zmRobotPollReset();
        zmPdhUnload();
        zmPdhSetSource({});
        ZmProcRootTest::TearDown();
    }
    static void sample()
    {
        zmRobotPollLock("test");
        zmPollSample();
        zmProcessSample();
        zmRobotPollUnlock("test");
    }
    // The record filled by hand for the chart and list texts: cpu values
    // and times at the given slots, position at the last of them.
    static void fill(const std::vector<std::pair<int, double>> &slots)
    {
        zmRobotPollLock("test");
        for (auto &[at, v] : slots) {
            g_zmRobotPoll.cpuHistory[at] = v;
            g_zmRobotPoll.memHistory[at] = v / 2;
            std::snprintf(g_zmRobotPoll.timeHistory[at], 9, "t%d", at);
            g_zmRobotPoll.position = at;
        }
        zmRobotPollUnlock("test");
    }
    static void clearHistory()
    {
        zmRobotPollLock("test");
        for (int i = 0; i < ZM_POLL_HISTORY; ++i)
            g_zmRobotPoll.cpuHistory[i] = g_zmRobotPoll.memHistory[i] = -1;
        zmRobotPollUnlock("test");
    }
    // A command record whose texts live as long as the test.
    zmCmd *command(const char *op, const std::string &params, int worker = 0)
    {
        texts_.push_back(op);
        char *opCode = texts_.back().data();
        texts_.push_back(params);
        cmds_.push_back(std::make_unique<zmCmd>());
        zmCmd *c = cmds_.back().get();
        c->opCode = opCode;
        c->parameters = texts_.back().data();
        c->workerNumber = worker;
        return c;
    }
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<zmCmd>> cmds_;
};

TEST_F(Sampler, WarmUpRingWrapAndDiskHistories)
{
    // Two warm-up samples; every other slot has no value.
    EXPECT_EQ(g_zmRobotPoll.position, 1);
    EXPECT_NE(g_zmRobotPoll.cpuHistory[0], -1.0);
    EXPECT_NE(g_zmRobotPoll.cpuHistory[1], -1.0);
    EXPECT_EQ(g_zmRobotPoll.cpuHistory[2], -1.0);
    EXPECT_EQ(g_zmRobotPoll.memHistory[1439], -1.0);
    EXPECT_DOUBLE_EQ(g_zmRobotPoll.memHistory[1], 75.0);
    EXPECT_STREQ(g_zmRobotPoll.timeHistory[0], "03:04:05") << "the time the sample began";
    EXPECT_STREQ(g_zmRobotPoll.timeHistory[2], "no_time");
    EXPECT_GE(g_zmRobotPoll.counters.cpu, 0.0);
    EXPECT_LE(g_zmRobotPoll.counters.cpu, 100.0);
    EXPECT_EQ(g_zmRobotPoll.procs.count, 3);
    EXPECT_EQ(g_zmRobotPoll.counters.totalSessions, 0) << "sessions are read on every machine type";

    zmDiskRec *root = zmPollDiskFind("/");
    ASSERT_NE(root, nullptr);
    // A disk that appears later has no history before it, and -1 where a sample missed it.
    std::string extra = path("data");
    std::filesystem::create_directories(extra);
    std::string mi = zmTestReadFile(proc("self/mountinfo"));
    zmTestWriteFile(proc("self/mountinfo"), mi + "40 28 8:2 / " + extra + " rw - ext4 /dev/sda2 rw\n");
    sample();
    zmDiskRec *added = zmPollDiskFind(extra.c_str());
    ASSERT_NE(added, nullptr);
    const double *h = zmPollDiskHistory(added);
    EXPECT_EQ(h[0], -1.0);
    EXPECT_EQ(h[1], -1.0);
    EXPECT_GE(h[2], 0.0);
    zmTestWriteFile(proc("self/mountinfo"), mi);
    sample();
    EXPECT_EQ(h[3], -1.0) << "not seen in this sample";
    EXPECT_GE(zmPollDiskHistory(root)[3], 0.0);

    for (int i = 0; i < 1436; ++i)
        sample();
    EXPECT_EQ(g_zmRobotPoll.position, 1439);
    sample();
    EXPECT_EQ(g_zmRobotPoll.position, 0) << "the ring wraps after 1440 samples";
}

TEST_F(Sampler, CpuOutsideZeroToHundredIsStoredAtTheBound)
{
    static double fed;
    zmPollSetCounterSource([](zmPdhValues *v) {
        v->cpu = fed;
        return 1;
    });
    const struct {
        double fed, stored;
    } cases[] = {{150.0, 100.0}, {100.5, 100.0}, {42.5, 42.5}, {-1.0, 0.0}};
    for (const auto &c : cases) {
        fed = c.fed;
        sample();
        EXPECT_DOUBLE_EQ(g_zmRobotPoll.counters.cpu, c.stored) << c.fed;
        EXPECT_DOUBLE_EQ(g_zmRobotPoll.cpuHistory[g_zmRobotPoll.position], c.stored) << c.fed;
    }
    zmPollSetCounterSource(nullptr);
}

TEST_F(Sampler, ChartSlotsAreCountedUntilDone)
{
    zmRobotPollLock("test");
    g_zmRobotPoll.slots[3] = {g_zmRobotPoll.position, 0, 2, 0};
    zmRobotPollUnlock("test");
    sample();
    EXPECT_EQ(g_zmRobotPoll.slots[3].taken, 1);
    EXPECT_EQ(g_zmRobotPoll.slots[3].done, 0);
    sample();
    EXPECT_EQ(g_zmRobotPoll.slots[3].done, 1);
    EXPECT_EQ(g_zmRobotPoll.slots[2].taken, 0) << "a free slot is not counted";
}

TEST_F(Sampler, PastHourChartsWithAPartialAndAWrappedHistory)
{
    clearHistory();
    fill({{0, 10}, {1, 20}, {2, 30}});
    zmCmd *c = command("chart cpu (past hour)", "");
    zmCmdPastHour(c);
    EXPECT_EQ(resultOf(c), "^~^CHART\n% CPU Utilization\nt0\t10.00\nt1\t20.00\nt2\t30.00\n");
    zmCmd *m = command("chart memory (past hour)", "");
    zmCmdPastHour(m);
    EXPECT_EQ(resultOf(m), "^~^CHART\n% Physical Memory Utilization\nt0\t5.00\nt1\t10.00\nt2\t15.00\n");

    // The last 720 slots end at the current one, across the wrap.
    clearHistory();
    fill({{700, 1}, {730, 2}, {1439, 3}, {0, 4}, {9, 5}});
    zmCmdPastHour(c);
    EXPECT_EQ(chartValues(resultOf(c)), (std::vector<std::string>{"2.00", "3.00", "4.00", "5.00"}));

    clearHistory();
    zmCmdPastHour(c);
    EXPECT_EQ(resultOf(c), "") << "no printable slot: no text at all";
}

TEST_F(Sampler, SamplesParameterAndDiskLookUp)
{
    struct Case {
        const char *op;
        const char *params;
        const char *result;
    } cases[] = {
        {"chart cpu", "", "Missing parameter 'Samples'."},
        {"chart disk usage", "<NV><N># Samples</N><V>1</V></NV>", "Missing parameter 'Disk'."},
        {"chart disk usage (past hour)", "", "Missing parameter 'Disk'."},
        {"chart disk usage (past hour)", "<NV><N>Disk</N><V>/nosuch</V></NV>",
         "Disk '/nosuch' does not exist.\n"},
        {"chart disk usage", "<NV><N># Samples</N><V>1</V></NV><NV><N>Disk</N><V>/NoSuch</V></NV>",
         "Disk '/NoSuch' does not exist.\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.op) + " " + k.params);
        zmCmd *c = command(k.op, k.params);
        zmCmdPastHour(c);
        EXPECT_EQ(resultOf(c), k.result);
        EXPECT_EQ(g_zmRobotPoll.slots[0].start, -1) << "nothing requested";
    }
    // Mount points are compared without case; the title keeps the value as given.
    std::string upper = "/DEV/SHM";
    zmCmd *d = command("chart disk usage (past hour)", "<NV><N>Disk</N><V>" + upper + "</V></NV>");
    zmCmdPastHour(d);
    std::string chart = resultOf(d);
    EXPECT_EQ(chart.substr(0, chart.find('\n', 9) + 1), "^~^CHART\n% Disk Utilization (/DEV/SHM)\n");
    EXPECT_EQ(chartValues(chart).size(), 2u) << "the two warm-up samples";

    // "# Samples": 0 and -5 wait for 60, 5000 for 1440 (the log says how many).
    for (auto [given, wanted] : {std::pair{"0", 60}, {"-5", 60}, {"x", 60}, {"5000", 1440}, {"3", 3}}) {
        SCOPED_TRACE(given);
        zmCmd *c = command("chart cpu", std::string("<NV><N># Samples</N><V>") + given + "</V></NV>", 4);
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            zmCmdPastHour(c);
            finished = true;
        });
        int seen = 0;
        while (!finished) {
            zmRobotPollLock("test");
            if (g_zmRobotPoll.slots[4].start != -1) {
                seen = g_zmRobotPoll.slots[4].wanted;
                g_zmRobotPoll.slots[4].done = 1;
            }
            zmRobotPollUnlock("test");
            std::this_thread::yield();
        }
        worker.join();
        EXPECT_EQ(seen, wanted);
        EXPECT_EQ(g_zmRobotPoll.slots[4].start, -1) << "the slot is free again";
        resultOf(c);
    }
}

// The robot ends from one of its threads while the sampler goes on sampling.
// A busy host starts and ends processes all the time: a new process takes
// over the record of one that ended, so that the list keeps to the processes
// of the last two samples instead of one record for every id ever used.
TEST_F(Sampler, ANewProcessTakesOverTheRecordOfOneThatEnded)
{
    auto records = [] {
        size_t n = 0;
        for (zmListNode *node = g_zmRobotPoll.procs.list.head; node; node = node->next)
            n++;
        return n;
    };
    ASSERT_EQ(records(), 3u);
    // Between two samples the last started process ends and one with the next id starts.
    for (int pid = 301; pid <= 310; ++pid) {
        SCOPED_TRACE(pid);
        const std::string id = std::to_string(pid), name = "job" + id;
        std::filesystem::remove_all(proc(std::to_string(pid - 1)));
        zmTestWriteFile(proc(id + "/stat"),
                        id + " (" + name + ") S 1 " + id + " " + id +
                            " 0 -1 4194304 500 0 3 0 100 100 0 0 20 0 2 0 950 123456789 "
                            "2048 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
        zmTestWriteFile(proc(id + "/status"), "Name:\t" + name + "\nTgid:\t" + id + "\nPid:\t" + id +
                                                  "\nUid:\t0\t0\t0\t0\nVmRSS:\t   8192 kB\nThreads:\t2\n");
        sample();
        EXPECT_EQ(g_zmRobotPoll.procs.count, 3);
        EXPECT_LE(records(), 4u);
        std::string table, err;
        ASSERT_EQ(zmProcessListTable(nullptr, &table, &err), 1) << err;
        EXPECT_NE(table.find("\t" + name + "\t"), std::string::npos) << table;
        EXPECT_EQ(table.find("\tjob" + std::to_string(pid - 1) + "\t"), std::string::npos) << table;
    }
}

TEST_F(Sampler, TheRobotEndsWhileTheSamplerRuns)
{
    EXPECT_EXIT(
        {
            std::atomic<int> rounds{0};
            std::thread([&] {
                for (;;) {
                    sample();
                    ++rounds;
                }
            }).detach();
            while (rounds < 3)
                std::this_thread::yield();
            zmRobotExit();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Sampler, TwoWorkersWaitForTheirOwnSamples)
{
    zmCmd *a = command("chart cpu", "<NV><N># Samples</N><V>3</V></NV>", 0);
    zmCmd *b = command("chart cpu", "<NV><N># Samples</N><V>2</V></NV>", 1);
    auto requested = [](int slot) {
        zmRobotPollLock("test");
        int start = g_zmRobotPoll.slots[slot].start;
        zmRobotPollUnlock("test");
        return start != -1;
    };
    // Each sample's CPU value is replaced by its number, so the rows say which samples a chart has.
    int number = 0;
    auto numbered = [&] {
        zmRobotPollLock("test");
        zmPollSample();
        g_zmRobotPoll.cpuHistory[g_zmRobotPoll.position] = ++number;
        zmRobotPollUnlock("test");
    };
    std::thread ta([&] { zmCmdPastHour(a); });
    while (!requested(0))
        std::this_thread::yield();
    numbered();
    std::thread tb([&] { zmCmdPastHour(b); });
    while (!requested(1))
        std::this_thread::yield();
    numbered();
    numbered();
    ta.join();
    tb.join();
    EXPECT_EQ(chartValues(resultOf(a)), (std::vector<std::string>{"1.00", "2.00", "3.00"}))
        << "the samples after the request, not the one current at it";
    EXPECT_EQ(chartValues(resultOf(b)), (std::vector<std::string>{"2.00", "3.00"}));
}

// Each counter lands in its own field of the record; a failed reading
// leaves every counter at 0 for that sample, not at an old or unread value.
TEST_F(Sampler, ASampleTakesEveryCounterAndAFailedOneLeavesZeros)
{
    static int ok;
    zmPollSetCounterSource([](zmPdhValues *v) {
        *v = kCounters;
        return ok;
    });
    // The vitals without the memory, handle and thread lines of the fixture.
    auto counters = [] {
        std::string text = zmVitalsResult(), kept;
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
            std::string line = text.substr(at, end - at);
            if (line.find("Memory\t") == std::string::npos && line.rfind("Handles\t", 0) != 0 &&
                line.rfind("Threads\t", 0) != 0 && line.rfind("Disk\t", 0) != 0)
                kept += line;
            at = end;
        }
        return kept;
    };
    ok = 1;
    sample();
    EXPECT_EQ(counters(), "^~^VITALS\nCPU\t54.75\nUptime\t86400\nIO Read Bytes/sec\t1000\n"
                          "IO Write Bytes/sec\t2000\nProcesses\t4\nContext Switches/sec\t700.00\n"
                          "Pages/sec\t1.50\n% Disk Time\t0.25\nActive Sessions\t1\n"
                          "Inactive Sessions\t2\nTotal Sessions\t3\n");
    EXPECT_DOUBLE_EQ(g_zmRobotPoll.cpuHistory[g_zmRobotPoll.position], 54.75);
    ok = 0;
    sample();
    EXPECT_EQ(counters(), "^~^VITALS\nCPU\t0.00\nUptime\t0\nIO Read Bytes/sec\t0\n"
                          "IO Write Bytes/sec\t0\nProcesses\t0\nContext Switches/sec\t0.00\n"
                          "Pages/sec\t0.00\n% Disk Time\t0.00\nActive Sessions\t0\n"
                          "Inactive Sessions\t0\nTotal Sessions\t0\n");
    EXPECT_DOUBLE_EQ(g_zmRobotPoll.cpuHistory[g_zmRobotPoll.position], 0.0);
    zmPollSetCounterSource(nullptr);
}

class SamplerLists : public Sampler
{
protected:
    void SetUp() override
    {
        Sampler::SetUp();
        zmRobotPollReset();
        add("idle", 1, 0.5, 100, 10, 1, 7);
        add("db", 20, 42.25, 900000, 300, 40, 123456789012ULL);
        add("web", 300, 12.0, 2048, 80, 12, 5);
        add("sh", 4000, 0.0, 512, 4, 1, 0);
        zmRobotPollLock("test");
        zmPollTopsBuild();
        g_zmRobotPoll.counters = kCounters;
        g_zmRobotPoll.physMem = 61.5;
        g_zmRobotPoll.virtMem = 3.25;
        zmRobotPollUnlock("test");
    }
    static void add(const char *name, uint32_t pid, double cpu, int32_t mem, int32_t handles, int32_t threads,
                    uint64_t io)
    {
        zmProcessRec *r = zmProcessRecAllocate();
        r->name = zmStrDup(name);
        r->lowerName = zmStrDup(name);
        r->owner = zmStrDup("HOST\\ann");
        r->pid = pid;
        r->cpu = cpu;
        r->memory = mem;
        r->handles = handles;
        r->threads = threads;
        r->io = io;
        zmListAppend(&g_zmRobotPoll.procs.list, r);
    }
};

TEST_F(SamplerLists, TopListsAndVitalsByteForByte)
{
    auto r = [](int pid, const char *name, const char *value) {
        return "{!PID=" + std::to_string(pid) + "\tProcess Name=" + name + "}" + std::to_string(pid) +
               "{!}\t" + name + "\t" + value + "\n";
    };
    std::string all = "^~^TOP\n~CPU\n" + r(20, "db", "42.2") + r(300, "web", "12.0") + r(1, "idle", "0.5") +
                      r(4000, "sh", "0.0") + "~MEMORY\n" + r(20, "db", "900000") + r(300, "web", "2048") +
                      r(4000, "sh", "512") + r(1, "idle", "100") + "~HANDLES\n" + r(20, "db", "300") +
                      r(300, "web", "80") + r(1, "idle", "10") + r(4000, "sh", "4") + "~THREADS\n" +
                      r(20, "db", "40") + r(300, "web", "12") + r(1, "idle", "1") + r(4000, "sh", "1") +
                      "~IO\n" + r(20, "db", "123456789012") + r(1, "idle", "7") + r(300, "web", "5") +
                      r(4000, "sh", "0");
    for (const char *top : {"", "25", "0", "x"}) {
        SCOPED_TRACE(top);
        zmCmd *c = command("top", std::string("<NV><N>Top</N><V>") + top + "</V></NV>");
        zmCmdTop(c);
        EXPECT_EQ(resultOf(c), all) << "at most 10, and 4 processes";
    }
    zmCmd *two = command("top io", "<NV><N>Top</N><V>2</V></NV>");
    zmCmdTop(two);
    EXPECT_EQ(resultOf(two), "^~^TOP\n~IO\n" + r(20, "db", "123456789012") + r(1, "idle", "7"));

    zmCmd *v = command("vitals", "");
    zmCmdVitals(v);
    EXPECT_EQ(resultOf(v),
              "^~^VITALS\nCPU\t54.75\nPhysical Memory\t61.50\nVirtual Memory\t3.25\nUptime\t86400\n"
              "IO Read Bytes/sec\t1000\nIO Write Bytes/sec\t2000\nHandles\t394\nThreads\t54\n"
              "Processes\t4\nContext Switches/sec\t700.00\nPages/sec\t1.50\n% Disk Time\t0.25\n"
              "Active Sessions\t1\nInactive Sessions\t2\nTotal Sessions\t3\n");

    zmRobotPollReset();
    zmCmd *none = command("top", "");
    zmCmdTop(none);
    EXPECT_EQ(resultOf(none), "") << "no processes: no result";
}

// A program names itself: its name may open no cell of the top list nor close
// one's key, whatever braces it holds.
TEST_F(SamplerLists, TopListNamesOpenAndCloseNoCell)
{
    add("x}{!PID=1}1{!}", 77, 99.0, 1, 1, 1, 1);
    zmRobotPollLock("test");
    zmPollTopsBuild();
    zmRobotPollUnlock("test");
    zmCmd *c = command("top", "<NV><N>Top</N><V>1</V></NV>");
    zmCmdTop(c);
    const std::string top =
        "^~^TOP\n~CPU\n{!PID=77\tProcess Name=x)(!PID=1)1(!)}77{!}\tx)(!PID=1)1(!)\t99.0\n~MEMORY\n";
    EXPECT_EQ(resultOf(c).substr(0, top.size()), top);
}

TEST_F(SamplerLists, MobilePerformanceAndProcesses)
{
    const std::string current =
        "CPU|54.75\nMEM|61.50\nVM|3.25\nUPT|86400\nIOR|1000\nIOW|2000\nHAN|394\nTHR|54\n"
        "PRO|4\nCON|700.00\nPAG|1.50\nDIS|0.25\nASS|1\nISS|2\nTSS|3\n";
    zmCmd *perf = command("iphone_perf", "");
    zmCmdIPhonePerf(perf);
    EXPECT_EQ(resultOf(perf), "iPhone Perf|Start\n" + current + "iPhone Perf|End\n") << "no history lines";

    fill({{0, 10}, {1, 20}, {2, 30}});
    zmRobotPollLock("test");
    std::string history = zmIPhonePerfResults(20);
    zmRobotPollUnlock("test");
    EXPECT_EQ(history, "iPhone Perf|Start\nPVC|10.00\nPVC|20.00\nPVM|5.00\nPVM|10.00\n" + current +
                           "iPhone Perf|End\n")
        << "the slots before the current one, oldest first";

    zmCmd *procs = command("iphone_procs", "");
    zmIPhoneProcs(procs);
    EXPECT_EQ(resultOf(procs), "iPhone Procs|Start\ndb|20|HOST|42.25|900000\nidle|1|HOST|0.50|100\n"
                               "sh|4000|HOST|0.00|512\nweb|300|HOST|12.00|2048\niPhone Procs|End\n");
    zmRobotPollReset();
    zmIPhoneProcs(procs);
    EXPECT_EQ(resultOf(procs), "Could not get process list.");
}

TEST_F(Sampler, ListeningPortsByProtocol)
{
    zmNetstatInit();
    zmNetstatRefresh();
    EXPECT_EQ(zmNetstatIsPortListening(22, 0), 1);
    EXPECT_EQ(zmNetstatIsPortListening(22, 1), 0);
    EXPECT_EQ(zmNetstatIsPortListening(53, 1), 1);
    EXPECT_EQ(zmNetstatIsPortListening(53, 0), 0) << "UDP only";
    EXPECT_EQ(zmNetstatIsPortListening(8080, 0), 0) << "not listening";
    std::string text, lines;
    zmNetstatListPortListening(&text, &lines);
    EXPECT_EQ(text, "Listening port list returned.");
    EXPECT_EQ(lines, "TCP 22\nUDP 68\nUDP 53\n");
    std::filesystem::remove(proc("net/tcp"));
    std::filesystem::remove(proc("net/udp"));
    zmNetstatRefresh();
    zmNetstatListPortListening(&text, &lines);
    EXPECT_EQ(text, "No ports listening.");
    EXPECT_EQ(lines, "");
}
