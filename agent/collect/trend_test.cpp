#include "agent/collect/trend.h"

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/poll.h"
#include "agent/core/runflags.h"
#include "sysinfo/disks.h"
#include "sysinfo/processes.h"

#include <cmath>

namespace
{

class Trend : public ZmPollTest
{
protected:
    std::string build(int diag, const char *id = "20240115120000")
    {
        char *t = buildTrendPkt(&g_zmTrendCfg, trend_, id, "T1", "T2", diag, &procs_);
        std::string out = t ? t : "(null)";
        zmFreeMemory(t);
        return out;
    }
};

TEST_F(Trend, TwelvePollsOfConstantCpu)
{
    zmCollectCfgParse("T0:900\nT1:1\n");
    poll_.cpu = 5;
    for (int i = 0; i < 12; i++)
        zmTrendUpdate(&poll_, &trend_, &g_zmTrendCfg);
    char sd[32];
    snprintf(sd, sizeof sd, "%.2f", trend_.cpu.stddev);
    EXPECT_EQ(build(0), std::string("CLIENT1\nVAR1\nT1\nT2\nC\nOVERALL\n15.00\n25.00\n35.00\n45.00\n5") + sd +
                            "\n012\n\n");
    EXPECT_STREQ(sd, "0.00");
}

TEST_F(Trend, SwitchesChooseSections)
{
    EXPECT_EQ(build(0), "(null)") << "every switch off: no packet";
    addDisk("/", 40, 1);
    addDisk("/gone", 70, 0);
    poll_.cpu = 10;
    zmTrendUpdate(&poll_, &trend_, &g_zmTrendCfg);
    zmCollectCfgParse("T2:1\nT3:1\n");
    std::string t = build(0);
    EXPECT_EQ(t.rfind("CLIENT1\nVAR1\nT1\nT2\nM\nPHYS\n", 0), 0u);
    EXPECT_NE(t.find("\n\nM\nPHYSMB\n"), std::string::npos);
    EXPECT_NE(t.find("\n\nM\nVIRT\n"), std::string::npos);
    EXPECT_NE(t.find("\n\nD\n/\n140.00\n"), std::string::npos);
    EXPECT_EQ(t.find("/gone"), std::string::npos) << "inactive disk";
    EXPECT_EQ(t.find("\nC\nOVERALL"), std::string::npos);
    // No server statistics on a StandaloneClient, not even in diagnostics.
    std::string d = build(1);
    for (const char *s : {"\ns\nACT\n", "\nr\n\n", "\nF\n\n", "\nd\n\n"})
        EXPECT_EQ(d.find(s), std::string::npos) << s;
    for (const char *s : {"\nC\nOVERALL\n", "\nO\n\n", "\nW\n\n", "\nh\nOVERALL\n", "\nt\nOVERALL\n"})
        EXPECT_NE(d.find(s), std::string::npos) << s;
}

TEST_F(Trend, ServerStatisticsOnEveryAgentTypeButStandaloneClient)
{
    const struct {
        const char *type;
        bool sections;
    } cases[] = {
        {"StandardServer", true},
        {"GatewayServer", true},
        {"StandardClient", true},
        {"StandaloneClient", false},
    };
    zmCollectCfgParse("T0:900\nTs:1\nTr:1\nTF:1\nTm:1\nTd:1\n");
    // What a client's record holds: it reads no server counters, and the
    // session counts stay as the counter start leaves them.
    poll_.activeSessions = poll_.inactiveSessions = poll_.totalSessions = -1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        zmAgentTypeApply(c.type);
        zmServerStatsApply();
        zmTrendReset(&trend_);
        zmTrendUpdate(&poll_, &trend_, &g_zmTrendCfg);
        zmDiagCacheDrop();
        for (const std::string &text : {build(0), build(1)}) {
            for (const char *s : {"\ns\nACT\n1-1.00\n", "\ns\nINA\n", "\ns\nTOT\n", "\nr\n\n", "\nF\n\n",
                                  "\nm\n\n", "\nd\n\n"})
                EXPECT_EQ(text.find(s) != std::string::npos, c.sections) << s << " in " << text;
        }
    }
    zmRunFlagsReset();
}

TEST_F(Trend, DiagnosticOfOnePollIsReusedWithItsId)
{
    addProcess("a.exe", 9, "u", 1);
    std::string first = build(1, "20240115120000");
    poll_.cpu = 99;
    zmTrendUpdate(&poll_, &trend_, &g_zmTrendCfg);
    std::string second = build(1, "20240115120007");
    std::string expect = first;
    expect.replace(first.find("20240115120000"), 14, "20240115120007");
    EXPECT_EQ(second, expect) << "the cache, not the new statistics";
    EXPECT_NE(first.find("\nP\nCPU\n"), std::string::npos);
    zmDiagCacheDrop();
    EXPECT_NE(build(1, "20240115120008").find("\n199.00\n"), std::string::npos);
}

TEST_F(Trend, FailedProcessTablesRaiseTheInternalAlert)
{
    std::string d = build(1);
    EXPECT_NE(d.find("\nC\nOVERALL\n"), std::string::npos);
    auto dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'm');
    EXPECT_EQ(
        dps[0].payload.rfind("CLIENT1\nVAR1\nInternal Alert\nProcess diag failed for alarm 20240115120000. "
                             "Error: Process list is empty. (",
                             0),
        0u)
        << dps[0].payload;
}

} // namespace
