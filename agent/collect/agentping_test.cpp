#include "agent/collect/agentping.h"

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

#include <climits>

namespace
{

class AgentPing : public ZmCollectTest
{
protected:
    void SetUp() override
    {
        ZmCollectTest::SetUp();
        zmPollInit();
    }
};

TEST_F(AgentPing, DisabledByDefault)
{
    EXPECT_EQ(buildTrendAgentPingPkt(), nullptr);
    EXPECT_EQ(zmAgentPingAlarming(), 0);
    std::string out = path("ap.txt");
    zmConsoleReset();
    zmAgentPingCfgPrint(out.c_str());
    EXPECT_EQ(zmTestReadFile(out), "Agent Ping Cfg:\n  Rate:      0\n  Enabled:   0\n  Overtime:  0\n"
                                   "  Threshold: 0.00\n  Trend:     0\nAgent Ping List:\n   None\n");
}

TEST_F(AgentPing, SlowResponsesRaiseOnceAndClear)
{
    g_zmAgentPingCfg = {1, 60, 0, 200.0, 1};
    zmAgentPingRec *peer = zmAgentPingRecAllocate("peer", "10.0.0.7");
    zmListAppend(&g_zmAgentPingList, peer);
    zmAgentPingLock("test");
    EXPECT_EQ(zmAgentPingResponse(peer, zmPlatNow(), 50), 0);
    EXPECT_EQ(zmAgentPingResponse(peer, zmPlatNow(), 300), 1);
    EXPECT_EQ(zmAgentPingResponse(peer, zmPlatNow(), 300), 0);
    zmAgentPingUnlock("test");
    EXPECT_EQ(zmAgentPingAlarming(), 1);
    std::string id = peer->alarmId;
    zmPlatClockAdvance(5000);
    zmAgentPingLock("test");
    zmAgentPingResponse(peer, zmPlatNow(), 100);
    zmAgentPingUnlock("test");
    EXPECT_EQ(zmAgentPingAlarming(), 0);

    auto dps = queued();
    ASSERT_GE(dps.size(), 2u);
    EXPECT_EQ(dps.front().type, 'A');
    EXPECT_EQ(dps.front().payload,
              "CLIENT1\nVAR1\n" + id + "\n" + id + "\n" + id + "\ni\n10.0.0.7\n1300\n6200.00\n\n");
    EXPECT_EQ(dps.back().type, 'S');
    char now[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), now);
    EXPECT_EQ(dps.back().payload, "CLIENT1\nVAR1\n" + id + "\n" + now + "\n" + now + "\ni\n10.0.0.7\n\n");
}

// Slow answers raise once the overtime has passed on the tick, whatever a
// step of the wall clock meanwhile makes of the stamps.
TEST_F(AgentPing, OvertimeMeasuresTimePassedWhateverTheWallClockDoes)
{
    for (int step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        g_zmAgentPingCfg = {1, 60, 120, 200.0, 1};
        zmAgentPingRec *peer = zmAgentPingRecAllocate("peer", "10.0.0.7");
        zmListAppend(&g_zmAgentPingList, peer);
        int raisedAt = -1;
        zmAgentPingLock("test");
        for (int elapsed = 0; elapsed <= 300 && raisedAt < 0; elapsed += 10, zmPlatClockAdvance(10000)) {
            if (elapsed == 30)
                zmPlatClockSetWall(zmPlatNow() + step);
            if (zmAgentPingResponse(peer, zmPlatNow(), 300))
                raisedAt = elapsed;
        }
        zmAgentPingUnlock("test");
        EXPECT_EQ(raisedAt, 120);
        zmAgentPingFree();
    }
}

TEST_F(AgentPing, OvertimeBeyondAnyTimeNeverRaises)
{
    g_zmAgentPingCfg = {1, 60, LONG_MAX, 200.0, 1};
    zmAgentPingRec *peer = zmAgentPingRecAllocate("peer", "10.0.0.7");
    zmListAppend(&g_zmAgentPingList, peer);
    zmAgentPingLock("test");
    for (int i = 0; i < 3; i++, zmPlatClockAdvance(60000))
        EXPECT_EQ(zmAgentPingResponse(peer, zmPlatNow(), 300), 0);
    zmAgentPingUnlock("test");
    EXPECT_EQ(zmAgentPingAlarming(), 0);
}

TEST_F(AgentPing, TrendSectionsRestartTheirStatistics)
{
    g_zmAgentPingCfg.trend = 1;
    zmAgentPingRec *peer = zmAgentPingRecAllocate("peer", "10.0.0.7");
    zmListAppend(&g_zmAgentPingList, peer);
    zmAgentPingServerAddrSet("192.0.2.1");
    doAgentPingTrend(nullptr, 20);
    doAgentPingTrend(&peer->stats, 10);
    doAgentPingTrend(&peer->stats, 30);
    char *t = buildTrendAgentPingPkt();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "i\n192.0.2.1\n120.00\n220.00\n320.00\n420.00\n50.00\n01\n\n"
                    "i\n10.0.0.7\n130.00\n210.00\n330.00\n420.00\n510.00\n02\n\n");
    zmFreeMemory(t);
    EXPECT_EQ(buildTrendAgentPingPkt(), nullptr);
}

} // namespace
