#include "agent/core/heartbeat.h"

#include <gtest/gtest.h>

#include "agent/core/netlink_fixture.h"
#include "agent/core/upload.h"
#include "common/override.h"

namespace
{

class HeartbeatTest : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        openLog(&zmDbgData, "data.dbg");
        zmHeartbeatStateReset();
        g_zmFirstCheckDone = 1;
    }
    void TearDown() override
    {
        g_zmFirstCheckDone = 0;
        NetLinkTest::TearDown();
    }
    // Logged in at a fresh peer with these extra arguments.
    void loggedIn(ZmNetPeer &peer, const std::vector<std::string> &args = {})
    {
        startPeer(peer, args);
        zmGetConnectionWrapper();
        ASSERT_EQ(g_zmComRec.loggedIn, 1) << log();
    }
    // Runs the heartbeat thread's loop for `seconds` of fake time.
    void heartbeatFor(int seconds, const std::function<void(int)> &each = nullptr)
    {
        time_t end = zmPlatNow() + seconds;
        for (int i = 0; zmPlatNow() < end; i++) {
            if (each)
                each(i);
            doHeartbeatWrapper();
            zmPlatSleep(1000);
        }
    }
    size_t sent(ZmNetPeer &peer, const std::string &cmd)
    {
        zmComRecClose(&g_zmComRec);
        EXPECT_TRUE(peer.waitAllClosed());
        return peer.messages(cmd).size();
    }
};

TEST_F(HeartbeatTest, HeartbeatEveryRateSecondsWithoutReply)
{
    ZmNetPeer peer;
    loggedIn(peer);
    g_zmComRec.hbRate = 10;
    heartbeatFor(35);
    // At once, then after 10, 20 and 30 seconds.
    EXPECT_EQ(sent(peer, "."), 4u);
    EXPECT_NE(log().find("doHeartbeatWrapper(): Heartbeat sent successfully.\n"), std::string::npos);
}

TEST_F(HeartbeatTest, DataPointsFillTheGapsAndRateZeroSwitchesOff)
{
    ZmNetPeer peer;
    loggedIn(peer);
    g_zmComRec.hbRate = 10;
    zmHeartbeatDueSet(zmPlatNow() + 10);
    // A data point every 5 seconds moves the due time each time.
    heartbeatFor(40, [](int i) {
        if (i % 5 == 0)
            zmHeartbeatDueSet(zmPlatNow() + 10);
    });
    g_zmComRec.hbRate = 0;
    heartbeatFor(30);
    EXPECT_EQ(sent(peer, "."), 0u);
}

TEST_F(HeartbeatTest, NothingBeforeTheGateOrTheLoginButInVirtualConnectionMode)
{
    ZmNetPeer peer;
    startPeer(peer, {"--script", "L w"});
    g_zmFirstCheckDone = 0;
    heartbeatFor(3);
    // The heartbeat reconnected but does not log in.
    EXPECT_TRUE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_EQ(peer.messages("L").size(), 0u);
    g_zmFirstCheckDone = 1;
    heartbeatFor(3);
    zmGetConnectionWrapper();
    ASSERT_EQ(g_zmLink.vcm, 1);
    heartbeatFor(1);
    EXPECT_EQ(sent(peer, "."), 1u);
}

TEST_F(HeartbeatTest, TransportFailureClosesWithNotice)
{
    ZmNetPeer peer;
    loggedIn(peer);
    // A socket the peer cannot write to any more: the write fails.
    zmNetShutdown(g_zmComRec.sock);
    doHeartbeatWrapper();
    EXPECT_FALSE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_EQ(g_zmComRec.loggedIn, 0);
    EXPECT_NE(log().find("doHeartbeatWrapper(): zmSendHB() failed. Error sending data."), std::string::npos)
        << log();
}

struct PingCase {
    std::vector<std::string> script;
    int ok;
    size_t pings; // frames 'h' the peer received
    int vcm;
    bool closeNotice;
};

TEST_F(HeartbeatTest, GatewayPingReplies)
{
    const PingCase cases[] = {
        {{}, 1, 2, 0, false},
        {{"--script", "h O", "--script", "h E not now"}, 0, 2, 0, true},
        {{"--script", "h E refused"}, 0, 1, 0, true},
        {{"--script", "h busy 2"}, 0, 1, 0, false},
        {{"--script", "h w"}, 1, 1, 1, false},
        {{"--script", "h Z"}, 0, 1, 0, true},
    };
    for (const PingCase &c : cases) {
        SCOPED_TRACE(c.script.empty() ? "O O" : c.script.back());
        zmLinkInit();
        zmHeartbeatStateReset();
        ZmNetPeer peer;
        loggedIn(peer, c.script);
        time_t pingDue = -1;
        doGwPingWrapper(&pingDue);
        EXPECT_EQ(pingDue != -1, c.ok == 1);
        EXPECT_EQ(zmNetIsValid(g_zmComRec.sock), c.ok == 1);
        EXPECT_EQ(g_zmLink.vcm, c.vcm);
        if (zmNetIsValid(g_zmComRec.sock))
            zmComRecClose(&g_zmComRec);
        ASSERT_TRUE(peer.waitAllClosed());
        EXPECT_EQ(peer.messages("h").size(), c.pings);
        EXPECT_EQ(peer.messages("X").size(), c.closeNotice ? 1u : 0u);
    }
}

TEST_F(HeartbeatTest, GatewayPingScheduleOverrideAndBusyWait)
{
    ZmNetPeer peer;
    loggedIn(peer);
    g_zmComRec.lanRate = 60;
    time_t pingDue = -1;
    doGwPingWrapper(&pingDue);
    EXPECT_EQ(pingDue, zmPlatNow() + 60);
    zmPlatClockAdvance(30000);
    doGwPingWrapper(&pingDue); // not yet due
    // noprotoh keeps the schedule without pinging.
    ASSERT_TRUE(write("override/noprotoh", ""));
    zmPlatClockAdvance(30000);
    doGwPingWrapper(&pingDue);
    EXPECT_EQ(pingDue, zmPlatNow() + 60);
    ASSERT_TRUE(zmOverrideSet("noprotoh", 0));
    std::remove(path("override/noprotoh").c_str());
    // A ping while the busy wait runs fails at once without a write.
    g_zmLink.busyUntil = zmPlatNow() + 30;
    EXPECT_EQ(zmSendPing(&g_zmComRec, 'h'), 0);
    EXPECT_EQ(g_zmComRec.errText, "NetServer Busy");
    EXPECT_TRUE(zmNetIsValid(g_zmComRec.sock));
    g_zmLink.busyUntil = 0;
    g_zmComRec.lanRate = 0;
    zmPlatClockAdvance(120000);
    doGwPingWrapper(&pingDue);
    EXPECT_EQ(sent(peer, "h"), 2u);
}

TEST_F(HeartbeatTest, BusyReplyToTheOwedFakeDiagnosticHoldsThePing)
{
    ZmNetPeer peer;
    loggedIn(peer, {"--script", "D busy 5"});
    zmUploadInit();
    zmRememberSentDp("First\nVAR1\n20240101000001\nx\n", 'A');
    time_t pingDue = -1;
    doGwPingWrapper(&pingDue);
    EXPECT_EQ(pingDue, -1);
    EXPECT_FALSE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_TRUE(zmServerBusyNow());
    ASSERT_TRUE(peer.waitAllClosed());
    EXPECT_EQ(peer.messages("D").size(), 1u);
    EXPECT_EQ(peer.messages("h").size(), 0u);
    EXPECT_EQ(peer.messages("X").size(), 0u);
    zmLastSentReset();
}

TEST_F(HeartbeatTest, ScheduleFollowsTheClockSetBackWhileTheLinkCouldNotBeUsed)
{
    ZmNetPeer peer;
    loggedIn(peer);
    g_zmComRec.hbRate = 60;
    g_zmComRec.lanRate = 60;
    time_t pingDue = -1;
    auto both = [&](int seconds) {
        time_t end = zmPlatNow() + seconds;
        while (zmPlatNow() < end) {
            doHeartbeatWrapper();
            doGwPingWrapper(&pingDue);
            zmPlatSleep(1000);
        }
    };
    both(1);
    // The clock is put back a day while the link waits for its first check.
    g_zmFirstCheckDone = 0;
    zmPlatClockSetWall(zmPlatNow() - 86400);
    both(3);
    g_zmFirstCheckDone = 1;
    // Within one rate of the link's return each goes again.
    both(61);
    EXPECT_GE(sent(peer, "."), 2u);
    const std::string text = log(), line = "doGwPingWrapper(): Ping sent successfully.\n";
    size_t pings = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        pings++;
    EXPECT_GE(pings, 2u);
}

} // namespace
