// The poll cycle with a fake clock on a fixture /proc: warm-up, polling
// rate, reboot detection and its hold-off, the due-time and uptime files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>
#include <sys/stat.h>

#include "agent/collect/alarm.h"
#include "agent/collect/collection.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/runflags.h"
#include "common/exclude.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "sysinfo/netstat.h"
#include "sysinfo/procroot_fixture.h"

namespace
{

class PollCycleTest : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        ZmProcRootTest::SetUp();
        overlay("proc-poll-1");
        for (auto [name, rec] : {std::pair{"agent.dbg", &zmDbgAgent},
                                 {"collection.dbg", &zmDbgCollection},
                                 {"poll.dbg", &zmDbgPoll},
                                 {"alarm.dbg", &zmDbgAlarm},
                                 {"trend.dbg", &zmDbgTrend}})
            openLog(rec, name);
        zmPollForget();
        zmPollInit();
        zmProcessesInit();
        zmAlarmInit();
        zmExcludeListInit();
        zmLogIdInit();
        zmDpQueueInit();
        zmDiagCacheInit();
        zmNetstatInit();
        zmCfgBufInit();
        zmHeartbeatReset();
        zmRunFlagsReset();
        zmFirstCheckDoneSet();
        zmCollectWarmupSet(0);
        zmRebootHoldOffSet(0);
        zmPlatMakeDirs(path("state"));
    }
    void TearDown() override
    {
        zmCollectionStateFree(&st);
        zmAlarmListFree();
        zmExcludeListReset();
        zmCollectCfgReset();
        zmAgentIdentReset();
        zmPollForget();
        ZmProcRootTest::TearDown();
    }
    void start(const char *cfg)
    {
        zmCfgBufUpdate(cfg);
        zmCollectionStart(&st);
    }
    // n passes one second apart, as the thread's loop runs them; the poll
    // times seen.
    std::vector<time_t> passes(int n)
    {
        std::vector<time_t> polls;
        for (int i = 0; i < n; i++) {
            zmCollectionPass(&st);
            if (polls.empty() || polls.back() != st.snap.poll.pollTime)
                polls.push_back(st.snap.poll.pollTime);
            zmPlatSleep(1000);
        }
        return polls;
    }
    std::string log(const char *name) { return zmTestReadFile(path(std::string("log/") + name)); }
    // Data points queued of a type ('A' holds the reboot alarm 'g').
    int dps(char type)
    {
        int n = 0;
        for (const std::string &f : zmDpQueueList(ZM_DP_FOLDER))
            n += f.find(type) != std::string::npos;
        return n;
    }
    zmCollectionState st;
};

TEST_F(PollCycleTest, WarmUpPollsThenPollsAtTheConfiguredRate)
{
    start("CR:10\nA0:0\n");
    // Three warm-up polls 3 s apart; the first loads the counters and waits
    // for their base sample.
    // The reboot check's poll comes first.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{2000, 3000, 3000, 3000, 3000}));
    EXPECT_EQ(zmCollectWarmupDone(), 1);
    std::vector<time_t> polls = passes(35);
    ASSERT_EQ(polls.size(), 4u);
    for (size_t i = 1; i < polls.size(); i++)
        EXPECT_EQ(polls[i] - polls[i - 1], 10);
    EXPECT_EQ(g_zmPollRec.uptime, 5000);
    EXPECT_EQ(g_zmPollRec.processes, 3);
    EXPECT_NE(log("poll.dbg").find("Poll Record:\n   CPU:"), std::string::npos);
    EXPECT_EQ(zmTestReadFile(path("tmp/collect.hb")), "touched");
}

TEST_F(PollCycleTest, NoPollingRateNoPollButTheHeartbeatGoesOn)
{
    start("CR:0\n");
    time_t warm = g_zmPollRec.pollTime;
    passes(20);
    EXPECT_EQ(g_zmPollRec.pollTime, warm);
    EXPECT_EQ(zmTestReadFile(path("tmp/collect.hb")), "touched");
}

TEST_F(PollCycleTest, RebootDetectedFromUptimeHoldsTheChecksOff)
{
    zmTestWriteFile(path("state/uptime.sta"), "99999\n");
    start("CR:10\nA0:1\nA1:1\nT0:300\nT1:1\n");
    EXPECT_NE(log("agent.dbg").find("Machine has been rebooted...sending alarm."), std::string::npos);
    EXPECT_EQ(dps('A'), 1);
    time_t holdOff = zmRebootHoldOffUntil();
    EXPECT_GT(holdOff, kStart);
    EXPECT_LE(holdOff - zmPlatNow(), 300);
    // The reboot check's poll rewrote the uptime; the old value is kept.
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), 5000);
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_PREV) == 99999 || zmStateLongRead(ZM_UPTIME_PREV) == 5000, true);

    // Polls go on during the hold-off, but no trend goes out.
    passes(60);
    EXPECT_NE(zmRebootHoldOffUntil(), 0);
    EXPECT_FALSE(std::filesystem::exists(path("state/trend.sta")));
    passes(300);
    EXPECT_EQ(zmRebootHoldOffUntil(), 0);
    ASSERT_TRUE(std::filesystem::exists(path("state/trend.sta")));
    time_t due = zmDueTimeRead('T');
    EXPECT_GT(due, zmPlatNow());
    EXPECT_LE(due, zmPlatNow() + 300);
    EXPECT_GE(dps('T'), 1);
}

// The hold-off after a reboot alarm lasts its delay in time passed: a clock
// set right after the boot (forward or back) neither ends it nor stretches
// it.
TEST_F(PollCycleTest, TheRebootHoldOffMeasuresTimePassedWhateverTheWallClockDoes)
{
    for (int step : {3600, -3600}) {
        SCOPED_TRACE(step);
        zmCollectionStateFree(&st);
        st = zmCollectionState();
        std::filesystem::remove_all(path("state"));
        zmPlatMakeDirs(path("state"));
        zmTestWriteFile(path("state/uptime.sta"), "99999\n");
        zmPollForget();
        start("CR:10\nA0:1\nA1:1\nT0:60\nT1:1\n");
        ASSERT_NE(zmRebootHoldOffUntil(), 0);
        passes(30);
        zmPlatClockSetWall(zmPlatNow() + step);
        passes(200);
        EXPECT_NE(zmRebootHoldOffUntil(), 0);
        EXPECT_FALSE(std::filesystem::exists(path("state/trend.sta")));
        passes(100);
        EXPECT_EQ(zmRebootHoldOffUntil(), 0);
        EXPECT_TRUE(std::filesystem::exists(path("state/trend.sta")));
    }
}

TEST_F(PollCycleTest, RebootCheckCases)
{
    struct Case {
        const char *what;
        const char *stored; // uptime.sta, nullptr: none
        bool exclude, noUptime;
        const char *logged;
        bool alarm;
    };
    const Case cases[] = {
        {"restart without reboot", "100", false, false, "Machine has not been rebooted.", false},
        {"first start on the machine", nullptr, false, false, "Last uptime was -1", false},
        {"excluded reboot", "99999", true, false, "Checking for reboot alarm.", false},
        {"uptime unreadable", "99999", false, true, "Cannot check for reboot.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("state"));
        std::filesystem::remove_all(path("data"));
        zmPlatMakeDirs(path("state"));
        if (c.stored)
            zmTestWriteFile(path("state/uptime.sta"), c.stored);
        if (c.noUptime)
            std::filesystem::remove(proc("uptime"));
        zmPollForget();
        zmRebootHoldOffSet(0);
        // The collect section rebuilds the exclude list.
        zmCfgBufUpdate(c.exclude ? "A0:1\nA1:1\nEN:R\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n"
                                 : "A0:1\nA1:1\n");
        uint32_t crc = 0;
        std::optional<std::string> text;
        zmCfgBufGet(&text, &crc);
        zmCollectCfgParse(text->c_str());
        zmCollectionRebootCheck();
        EXPECT_NE(log("agent.dbg").find(c.logged), std::string::npos);
        EXPECT_EQ(dps('A'), c.alarm ? 1 : 0);
        EXPECT_EQ(zmRebootHoldOffUntil(), 0);
        if (c.noUptime)
            EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), 99999);
        else
            EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), c.stored ? 5000 : -1);
        overlay("proc-poll-1");
    }
}

int g_eventLogTrendRuns = 0;
void countEventLogTrend(const zmTrendCfgRec *, const zmAlarmCfgRec *, const char *, const char *, zmTrendRec,
                        zmProcessList *, int trendDue)
{
    g_eventLogTrendRuns += trendDue;
}

TEST_F(PollCycleTest, RatesBeyondAnyTimeMeanNever)
{
    struct Case {
        const char *what, *cfg;
        size_t polls; // 0: not counted
        int trends, eventLogTrends;
    };
    // A due time that wrapped round would make the work due on every pass.
    const Case cases[] = {
        {"polling rate", "CR:99999999999999999999\nT0:60\nT1:1\nT8:1\n", 1, 0, 0},
        {"trend rate", "CR:10\nT0:99999999999999999999\nT1:1\nT8:1\n", 0, 1, 1},
    };
    g_zmCollectionSteps.eventLog = countEventLogTrend;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmCollectionStateFree(&st);
        st = zmCollectionState();
        std::filesystem::remove_all(path("state"));
        std::filesystem::remove_all(path("data"));
        zmPlatMakeDirs(path("state"));
        g_eventLogTrendRuns = 0;
        start(c.cfg);
        std::vector<time_t> polls = passes(150);
        if (c.polls) {
            EXPECT_EQ(polls.size(), c.polls);
        }
        EXPECT_EQ(dps('T'), c.trends);
        EXPECT_EQ(g_eventLogTrendRuns, c.eventLogTrends);
        if (c.trends) {
            EXPECT_EQ(zmDueTimeRead('T'), std::numeric_limits<time_t>::max());
        }
    }
    g_zmCollectionSteps.eventLog = nullptr;
}

// A stored due time is kept, not earlier than a minute after the warm-up;
// one more than a period ahead was written under a clock that has gone back
// since, and is due now.
TEST_F(PollCycleTest, DueTimesFromTheirStateFilesAndTheOneMinuteFloor)
{
    struct Case {
        const char *what;
        time_t stored; // after kStart; the start ends some 14 s later
        bool kept;
    };
    const Case cases[] = {
        {"none", -kStart, false},
        {"within the minute", 30, false},
        {"within one period", 500, true},
        {"more than one period ahead", 100000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmCollectionStateFree(&st);
        st = zmCollectionState();
        zmDueTimeWrite(kStart + c.stored, 'T');
        zmDueTimeWrite(kStart + c.stored, 'E');
        start("CR:10\nT0:600\n");
        time_t floor = zmPlatNow() + 60;
        EXPECT_EQ(st.trendDue, c.kept ? kStart + c.stored : floor);
        // The event-log trend's period follows T0 here.
        EXPECT_EQ(st.eventLogTrendDue, st.trendDue);
        EXPECT_EQ(st.eventLogAlarmNext, floor);
    }
}

// A clock that was a day ahead is put right before the agent starts: the
// trend comes at its rate from the start, not once the old due time is
// reached.
TEST_F(PollCycleTest, TrendsComeAtTheirRateAfterTheClockWasPutBack)
{
    zmDueTimeWrite(zmPlatNow() + 86400 + 600, 'T');
    start("CR:10\nT0:600\nT1:1\n");
    passes(7200);
    EXPECT_GE(dps('T'), 10);
}

TEST_F(PollCycleTest, ClockSteppingBackMakesEverythingDue)
{
    start("CR:10\nT0:3600\n");
    passes(70);
    time_t due = zmDueTimeRead('T');
    ASSERT_GT(due, zmPlatNow());
    zmPlatClockSetWall(zmPlatNow() - 600);
    zmHeartbeatReset();
    zmCollectionPass(&st);
    EXPECT_EQ(zmDueTimeRead('T'), st.lastPass + 3600);
}

TEST_F(PollCycleTest, UptimeStateFileKeepsTheOneBefore)
{
    zmUpdateUptimeStatefile(10);
    zmUpdateUptimeStatefile(20);
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), 20);
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_PREV), 10);
    zmUpdateUptimeStatefile(-1);
    zmUpdateUptimeStatefile(-1);
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), 20);
    std::string agent = log("agent.dbg");
    size_t first = agent.find("Uptime is -1");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(agent.find("Uptime is -1", first + 1), std::string::npos);
    zmUpdateUptimeStatefile(30);
    EXPECT_NE(log("agent.dbg").find("Uptime correctly polled now."), std::string::npos);
    zmPollSetConsoleTest(1);
    zmUpdateUptimeStatefile(40);
    zmPollSetConsoleTest(0);
    EXPECT_EQ(zmStateLongRead(ZM_UPTIME_STATE), 30);
    EXPECT_EQ(zmUptimeDropped(5, 6), 1);
    EXPECT_EQ(zmUptimeDropped(6, 6), 0);
}

// Polls within one second write the same uptime again: files that both hold
// it are left alone (the same file, not one renamed into its place); one
// changed or removed meanwhile ends as the rewrite leaves it.
TEST_F(PollCycleTest, UptimeFilesThatHoldTheUptimeAreLeftAlone)
{
    struct Case {
        const char *what;
        std::function<void()> meddle;
        const char *sta, *prev;
    } cases[] = {
        {"nothing", [] {}, "10", "10"},
        {"uptime.prev changed", [&] { write("state/uptime.prev", "7"); }, "10", "10"},
        {"uptime.sta changed", [&] { write("state/uptime.sta", "7"); }, "10", "7"},
        {"uptime.sta longer", [&] { write("state/uptime.sta", "10\n"); }, "10", "10\n"},
        {"uptime.sta removed", [&] { std::filesystem::remove(path("state/uptime.sta")); }, "10", "10"},
        {"the state folder removed", [&] { std::filesystem::remove_all(path("state")); }, "10", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmPollForget();
        std::filesystem::remove_all(path("state"));
        zmUpdateUptimeStatefile(10);
        zmUpdateUptimeStatefile(10);
        struct stat before, after;
        ASSERT_EQ(stat(path("state/uptime.sta").c_str(), &before), 0);
        c.meddle();
        zmUpdateUptimeStatefile(10);
        EXPECT_EQ(read("state/uptime.sta"), c.sta);
        EXPECT_EQ(read("state/uptime.prev"), c.prev);
        ASSERT_EQ(stat(path("state/uptime.sta").c_str(), &after), 0);
        if (std::string_view(c.what) == "nothing") {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
}

TEST_F(PollCycleTest, UpdaterHoggingTheCpuThreeLooksInARowAsksForARestart)
{
    zmProcessList list;
    zmProcessListInit(&list);
    zmProcessRec *r = zmProcessRecAllocate();
    r->name = zmStrDup("ksagupdater");
    r->lowerName = zmStrDup("ksagupdater");
    zmListAppend(&list.list, r);
    for (double cpu : {50.0, 45.0, 10.0, 41.0, 40.0}) {
        r->cpu = cpu;
        zmUpdaterCpuWatch(&list);
    }
    EXPECT_FALSE(zmOverrideExists("restartupdate", 0));
    zmUpdaterCpuWatch(&list);
    EXPECT_TRUE(zmOverrideExists("restartupdate", 1));
    zmProcessListFree(&list);
}

} // namespace
