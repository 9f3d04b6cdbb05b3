#include "agent/collect/alarm.h"

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "common/sishelp.h"
#include "sysinfo/disks.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"

#include <cstring>

namespace
{

class AlarmEngine : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        // The machine always runs something: the diagnostic has its tables.
        addProcess("init", 1, "root", 0.5);
    }

    void cfg(const std::string &text) { zmCollectCfgParse(text.c_str()); }
    // One evaluation at the fake clock's time.
    void check()
    {
        poll_.pollTime = zmPlatNow();
        poll_.pollTick = zmTickSeconds();
        zmAlarmCheck(&poll_, &g_zmAlarmCfg, &g_zmTrendCfg, trend_, &procs_);
        zmDiagCacheDrop();
    }
    void after(int seconds) { zmPlatClockAdvance(seconds * 1000LL); }
    std::string stamp() const
    {
        char s[ZM_DP_ID_LEN];
        return zmTimeText(zmPlatNow(), s);
    }
};

TEST_F(AlarmEngine, ThresholdIsExceededOnlyAbove)
{
    zmThresholdRec thr{1, 80.0, 0};
    struct {
        double value;
        int below;
        int raises;
    } cases[] = {{79.9, 0, 0}, {80.0, 0, 0}, {80.1, 0, 1}, {80.1, 1, 0}, {80.0, 1, 0}, {79.9, 1, 1}};
    zmAlarmListLock("test");
    for (const auto &c : cases) {
        int raised = 0;
        zmAlarmCheckForIssue("OVERALL", c.value, zmPlatNow(), zmTickSeconds(), &thr, 'C', &raised, nullptr, 0,
                             c.below, "20240115120000");
        EXPECT_EQ(raised, c.raises) << c.value << " below " << c.below;
        zmAlarmListFree();
    }
    zmAlarmListUnlock("test");
    take();
}

TEST_F(AlarmEngine, OvertimeRunsWhileEveryPollExceeds)
{
    cfg("A0:1\nA6:1\t50\t300\n");
    poll_.cpu = 90;
    for (int i = 0; i < 30; i++, after(10))
        check();
    EXPECT_TRUE(queued().empty()) << "290 s past the limit";
    // A poll at the threshold drops the running overtime.
    poll_.cpu = 50;
    check();
    after(10);
    poll_.cpu = 90;
    for (int i = 0; i < 30; i++, after(10))
        check();
    EXPECT_TRUE(queued().empty());
    check();
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u) << "raised 300 s after the first exceeding poll";
    EXPECT_EQ(dps[0].type, 'A');
    // Still past the limit: no second alarm.
    after(10);
    check();
    EXPECT_TRUE(take().empty());
}

// The overtime is time passed: a step of the wall clock while it runs, back
// or forward, raises the alarm neither later nor sooner.
TEST_F(AlarmEngine, OvertimeMeasuresTimePassedWhateverTheWallClockDoes)
{
    for (int step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        zmAlarmListFree();
        cfg("A0:1\nA6:1\t50\t300\n");
        poll_.cpu = 90;
        int raisedAt = -1;
        for (int elapsed = 0; elapsed <= 600 && raisedAt < 0; elapsed += 10, after(10)) {
            if (elapsed == 60)
                zmPlatClockSetWall(zmPlatNow() + step);
            check();
            if (!take().empty())
                raisedAt = elapsed;
        }
        EXPECT_EQ(raisedAt, 300);
    }
}

TEST_F(AlarmEngine, OvertimeBeyondAnyTimeNeverRaises)
{
    // A due time that wrapped round would lie in the past at the next poll.
    cfg("A0:1\nA6:1\t50\t99999999999999999999\n");
    poll_.cpu = 90;
    for (int i = 0; i < 3; i++, after(10))
        check();
    EXPECT_TRUE(queued().empty());
}

TEST_F(AlarmEngine, TwoAlarmsOfOnePollShareOnePacketAndId)
{
    cfg("A0:1\nA6:1\t50\t0\nA4:1\t40\t0\n");
    addProcess("busy.exe", 4242, "HOST\\joe", 80);
    poll_.cpu = 87.5;
    poll_.virtMemPct = 61.25;
    check();
    std::string t = stamp();
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].file, t + "A.dat");
    EXPECT_EQ(dps[1].file, t + "D.dat");
    EXPECT_EQ(dps[0].payload,
              "CLIENT1\nVAR1\n" + t + "\n" + t + "\n" + t +
                  "\nC\nOVERALL [busy.exe]\n187.50\n650.00\n\nM\nVIRT [busy.exe]\n161.25\n640.00\n\n");
    // The diagnostic: same head with the id as third line, every section.
    EXPECT_EQ(dps[1].payload.rfind("CLIENT1\nVAR1\n" + t + "\n" + t + "\n" + t + "\nC\nOVERALL\n", 0), 0u);
    EXPECT_NE(dps[1].payload.find("P\nCPU\n"), std::string::npos);

    // The values come back: one clear each, filed under status ids, naming
    // the alarm's id in their third line.
    after(10);
    poll_.cpu = 10;
    poll_.virtMemPct = 10;
    check();
    std::string t2 = stamp();
    dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_EQ(dps[0].payload, "CLIENT1\nVAR1\n" + t + "\n" + t2 + "\n" + t2 + "\nC\nOVERALL [busy.exe]\n\n");
    EXPECT_EQ(dps[1].payload, "CLIENT1\nVAR1\n" + t + "\n" + t2 + "\n" + t2 + "\nM\nVIRT [busy.exe]\n\n");
    EXPECT_NE(dps[0].file, dps[1].file);
}

TEST_F(AlarmEngine, AvailableMemoryAlarmsWhenBelow)
{
    cfg("A0:1\nAK:1\t1000\t0\n");
    poll_.physAvailMb = 500;
    check();
    auto dps = take();
    ASSERT_FALSE(dps.empty());
    EXPECT_NE(dps[0].payload.find("\nM\nPHYSMB [init]\n1500.00\n61000.00\n\n"), std::string::npos);
    after(10);
    poll_.physAvailMb = 1500;
    check();
    dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'S');
}

TEST_F(AlarmEngine, ExcludeEntryHoldsBackAndLaterClears)
{
    cfg("A0:1\nA6:1\t50\t0\nEN:C\tOVERALL\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n");
    poll_.cpu = 90;
    check();
    EXPECT_TRUE(take().empty()) << "excluded";
    // The entry goes: raised on the next exceeding poll.
    cfg("A0:1\n");
    after(10);
    check();
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    std::string id = dps[0].file.substr(0, 14);
    // An entry added later clears the raised alarm right at the parse.
    after(10);
    cfg("A0:1\nEN:C\tOVER.*\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n");
    dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_EQ(dps[0].payload.substr(0, 13 + 15), "CLIENT1\nVAR1\n" + id + "\n");
}

TEST_F(AlarmEngine, SwitchingOffDiskMbClearsEveryDiskAlarm)
{
    addDisk("/data", 99, 1);
    cfg("A0:1\nA2:1\t90\t0\nAM:1\t500\t0\n");
    check();
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_NE(dps[0].payload.find("\nD\n/data\n199.00\n690.00\n\nD\nSIZE[/data]\n110.00\n6500.00\n\n"),
              std::string::npos);
    cfg("A0:1\nAM:0\n");
    dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_NE(dps[0].payload.find("\nD\n/data\n\n"), std::string::npos);
    EXPECT_NE(dps[1].payload.find("\nD\nSIZE[/data]\n\n"), std::string::npos);
}

TEST_F(AlarmEngine, ProcessAlarmClearsWhenItsProcessEnds)
{
    cfg("A0:1\nAU:1\t50\t0\n");
    zmProcessRec *p = addProcess("hog.exe", 77, "HOST\\ann", 95);
    poll_.cpu = 95;
    check();
    std::string t = stamp();
    auto dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_NE(dps[0].payload.find("\nC\n[77-HOST\\ann] hog.exe\n195.00\n650.00\n\n"), std::string::npos);
    p->active = 0;
    after(10);
    check();
    std::string t2 = stamp();
    dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload,
              "CLIENT1\nVAR1\n" + t + "\n" + t2 + "\n" + t2 + "\nC\n[77-HOST\\ann] hog.exe\n\n");
}

// Processes that pass their threshold and end before the overtime leave no
// record behind (the list would grow with every one of them), and say
// nothing, since nothing was raised; a later process of the same id, owner
// and name starts an overtime of its own.
TEST_F(AlarmEngine, PendingProcessAlarmGoesWithItsProcess)
{
    cfg("A0:1\nAY:1\t80000\t3600\n");
    for (uint32_t pid = 1000; pid < 1030; pid++) {
        zmProcessRec *p = addProcess("big.exe", pid, "HOST\\ann", 100); // 100000 KB
        check();
        after(10);
        p->active = 0;
        check();
        after(10);
    }
    size_t records = 0;
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next)
        records++;
    EXPECT_LE(records, 1u);
    EXPECT_TRUE(take().empty());

    after(3600);
    addProcess("big.exe", 1000, "HOST\\ann", 100);
    check();
    EXPECT_TRUE(take().empty());
}

TEST_F(AlarmEngine, FoundRecordKeepsItsTopProcess)
{
    cfg("A0:1\nA6:1\t50\t60\n");
    addProcess("first.exe", 1, "u", 60);
    poll_.cpu = 90;
    check();
    zmProcessListFree(&procs_);
    zmProcessListInit(&procs_);
    addProcess("second.exe", 2, "u", 60);
    ASSERT_STREQ(procs_.topCpu[0]->name, "second.exe");
    after(60);
    check();
    auto dps = take();
    ASSERT_FALSE(dps.empty());
    EXPECT_NE(dps[0].payload.find("OVERALL [first.exe]"), std::string::npos);
}

TEST_F(AlarmEngine, HourlyAllClearLeavesOutActiveClasses)
{
    zmAlarmStatusUpdateDP();
    auto dps = take();
    ASSERT_EQ(dps.size(), 1u);
    std::string t = stamp();
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_EQ(dps[0].payload, "CLIENT1\nVAR1\nNOT_SET\n" + t + "\n" + t +
                                  "\nC\n\n\nM\n\n\nD\n\n\nh\n\n\nt\n\n\nE\n\n\np\n\n\ni\n\n\no\n\n\n");

    addDisk("/", 95, 1);
    cfg("A0:1\nA2:1\t90\t0\n");
    check();
    take();
    g_zmAlarmMonitors.servicesAlarming = [] { return 1; };
    after(1);
    zmAlarmStatusUpdateDP();
    dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload.find("D\n\n\n"), std::string::npos);
    EXPECT_EQ(dps[0].payload.find("E\n\n\n"), std::string::npos);
    EXPECT_NE(dps[0].payload.find("\nC\n\n\nM\n\n\nh\n\n\n"), std::string::npos);
}

} // namespace
