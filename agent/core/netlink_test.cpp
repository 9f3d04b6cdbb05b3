#include "agent/core/netlink.h"

#include <gtest/gtest.h>

#include <set>

#include "agent/core/heartbeat.h"
#include "agent/core/netlink_fixture.h"
#include "agent/core/upload.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/scm.h"

namespace
{

TEST_F(NetLinkTest, LoginBytesFollowTheLayoutAndLengthFormula)
{
    ZmNetPeer peer;
    startPeer(peer, {});
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1) << log();
    ASSERT_TRUE(peer.waitMessages("L", 1));
    std::string raw = ZmNetPeer::raw(peer.messages("L")[0]);
    std::string pwd(g_zmComRec.password.begin(), g_zmComRec.password.end());
    std::string want = std::string("9C") + "C1" + '\0' + "VAR1" + '\0' + "CUST" + '\0' + "2.1.1046" + '\0' +
                       "StandardServer" + '\0' + pwd;
    EXPECT_EQ(raw, want);
    // 3 x client id + fields 4 to 7 + 7
    EXPECT_EQ(raw.size(), 3u * 2 + (4 + 4 + 8 + 14) + 7);
    auto login = peer.logins().at(0);
    EXPECT_EQ(login["password_ok"], "true");
    EXPECT_EQ(login["var_id"], "VAR1");

    // An absent customer id goes as UNKNOWN.
    zmComRecClose(&g_zmComRec);
    g_zmAgent.customerId.clear();
    zmGetConnectionWrapper();
    ASSERT_TRUE(peer.waitMessages("L", 2));
    EXPECT_EQ(peer.logins().at(1)["customer_id"], "UNKNOWN");
}

TEST_F(NetLinkTest, LoginReplyTimestampSetsTheServerTimeOffset)
{
    ZmNetPeer peer;
    startPeer(peer, {"--time-offset", "3600"});
    time_t realNow = time(nullptr);
    zmGetConnectionWrapper();
    ASSERT_EQ(g_zmComRec.loggedIn, 1) << log();
    long want = static_cast<long>(realNow + 3600 - zmPlatNow());
    EXPECT_NEAR(zmServerTimeOffsetGet(), want, 2);
    EXPECT_NE(log().find("zmSendLogin(): Time difference between server and localhost is"),
              std::string::npos);
}

TEST_F(NetLinkTest, ServerTimeOffsetFollowsAStepOfTheLocalClock)
{
    // The local clock an hour ahead of the server's when the agent logs in.
    ZmNetPeer peer;
    startPeer(peer, {"--time-offset", std::to_string(kStart - 3600 - time(nullptr))});
    zmGetConnectionWrapper();
    ASSERT_EQ(g_zmComRec.loggedIn, 1) << log();
    ASSERT_NEAR(zmServerTimeOffsetGet(), -3600, 2);
    // Then the local clock is put right; the link stays up.
    zmPlatClockSetWall(zmPlatNow() - 3600);
    time_t now = zmPlatNow();
    std::string stamp = zmLocalStamp(now);
    zmDpRecord dp{now, 'A', "c\nv\nid\n" + stamp + "\n" + stamp + "\nrest\n"};
    zmAdjustForServerTime(&dp);
    // The server's clock, which now agrees with the local one.
    std::string shifted = dp.payload.substr(dp.payload.find("rest") - 15, 14);
    EXPECT_NEAR(static_cast<double>(kaStringToEPOCH(shifted.c_str(), -1)), static_cast<double>(now), 2)
        << shifted;
    EXPECT_NEAR(zmServerTimeOffsetGet(), 0, 2);
}

// A suspend of the machine that the link outlives moves the wall clock and
// the server's alike: the offset stays, and so do the stamps.
TEST_F(NetLinkTest, ServerTimeOffsetStaysThroughASuspend)
{
    ZmNetPeer peer;
    startPeer(peer, {"--time-offset", std::to_string(kStart - 3600 - time(nullptr))});
    zmGetConnectionWrapper();
    ASSERT_EQ(g_zmComRec.loggedIn, 1) << log();
    int offset = zmServerTimeOffsetGet();
    ASSERT_NEAR(offset, -3600, 2);
    zmPlatClockSuspend(600000);
    zmServerTimeFollowClock();
    EXPECT_EQ(zmServerTimeOffsetGet(), offset);
    EXPECT_EQ(log().find("The local clock moved"), std::string::npos) << log();
    // A step of the wall clock after the suspend is still followed.
    zmPlatClockSetWall(zmPlatNow() + 120);
    zmServerTimeFollowClock();
    EXPECT_EQ(zmServerTimeOffsetGet(), offset - 120);
}

// Every other reply of the table, each against a fresh peer.
struct ReplyCase {
    const char *rule;
    int loggedIn, connected, vcm;
    const char *errText;
    bool closeNotice; // the agent sent 'X' before closing
};

TEST_F(NetLinkTest, LoginRepliesOfTheTable)
{
    const ReplyCase cases[] = {
        {"L E Unknown agent", 0, 0, 0, "Unknown agent", true},
        {"L X", 0, 0, 0, "X from Backend.", false},
        {"L w", 0, 1, 1, "", false},
        {"L busy 4.5", 0, 0, 0, "Server Busy.\n", false},
        {"L B", 0, 0, 0, "zmSendLogin(): Error: Server did not give a timestamp.\n", true},
        {"L Q", 0, 0, 0, "Unknown reply to the login.\n", true},
        {"L ^ 10.1.2.3", 0, 0, 0,
         "Redirect requested but return buffer did not contain a valid ip:port format.\n", true},
    };
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.rule);
        zmLinkInit();
        ZmNetPeer peer;
        startPeer(peer, {"--script", c.rule});
        zmGetConnectionWrapper();
        EXPECT_EQ(g_zmComRec.loggedIn, c.loggedIn);
        EXPECT_EQ(zmNetIsValid(g_zmComRec.sock), c.connected == 1);
        EXPECT_EQ(g_zmLink.vcm, c.vcm);
        EXPECT_EQ(g_zmComRec.errText, c.errText);
        // A 'w' counts as a failed login, so that the next one is paced.
        EXPECT_EQ(g_zmLink.loginFailures, 1);
        if (zmNetIsValid(g_zmComRec.sock))
            zmComRecClose(&g_zmComRec);
        ASSERT_TRUE(peer.waitAllClosed());
        EXPECT_EQ(peer.messages("X").size(), c.closeNotice ? 1u : 0u);
    }
}

TEST_F(NetLinkTest, BusyReplyHoldsEveryExchangeForItsSeconds)
{
    ZmNetPeer peer;
    startPeer(peer, {"--script", "L busy 4.5"});
    time_t replied = zmPlatNow();
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmLink.busyUntil, replied + 5);
    EXPECT_NE(log().find("NetServer is busy, asking us to wait: 5 seconds.\n"), std::string::npos);
    ASSERT_TRUE(peer.waitAllClosed());
    // While the wait runs the wrapper does not even connect.
    zmPlatClockSetWall(replied + 4);
    zmGetConnectionWrapper();
    EXPECT_FALSE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_EQ(peer.connections(), 1);
    zmPlatClockSetWall(replied + 5);
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1) << log();
    EXPECT_EQ(peer.connections(), 2);
}

TEST_F(NetLinkTest, VirtualConnectionModeEndsWithTheNextPlainLogin)
{
    ZmNetPeer peer;
    startPeer(peer, {"--script", "L w"});
    zmGetConnectionWrapper();
    ASSERT_EQ(g_zmLink.vcm, 1);
    EXPECT_NE(log().find("zmSendLogin(): ENTERING VIRTUAL CONNECTION MODE.\n"), std::string::npos);
    // Still connected: the next pass logs in again on the same connection.
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmLink.vcm, 0);
    EXPECT_EQ(g_zmComRec.loggedIn, 1);
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(NetLinkTest, RedirectChainIsFollowedAndTheConfiguredServerComesBack)
{
    ZmNetPeer last, middle, first;
    int lastPort = last.start({});
    int middlePort = middle.start({"--script", "L redirect 127.0.0.1:" + std::to_string(lastPort)});
    int firstPort = startPeer(first, {"--script", "L redirect 127.0.0.1:" + std::to_string(middlePort)});

    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1) << log();
    EXPECT_EQ(g_zmComRec.serverAddr, "127.0.0.1");
    EXPECT_EQ(g_zmComRec.port, firstPort);
    ASSERT_TRUE(last.waitMessages("L", 1));
    EXPECT_EQ(middle.messages("L").size(), 1u);
    EXPECT_EQ(first.messages("L").size(), 1u);
    EXPECT_NE(log().find("zmRedirect(): Redirect requested to 127.0.0.1:" + std::to_string(lastPort)),
              std::string::npos);
    // The open connection is the last target's.
    EXPECT_EQ(zmNetLocalPort(g_zmComRec.sock) > 0, true);
    EXPECT_EQ(last.connections(), 1);

    // After a disconnect the configured server is used again.
    zmComRecClose(&g_zmComRec);
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1);
    ASSERT_TRUE(first.waitMessages("L", 2));
    EXPECT_EQ(last.messages("L").size(), 1u);
}

TEST_F(NetLinkTest, RedirectLoopIsCutAtTheHopLimit)
{
    int port = zmTestFreePort();
    ZmNetPeer loop;
    ASSERT_EQ(loop.start({"--script", "L redirect 127.0.0.1:" + std::to_string(port) + " x*"}, port), port);
    target("127.0.0.1", port);
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 0);
    EXPECT_FALSE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_EQ(g_zmComRec.port, port);
    EXPECT_NE(log().find("zmRedirect(): Too many redirects (8). Giving up.\n"), std::string::npos);
    ASSERT_TRUE(loop.waitAllClosed());
    EXPECT_EQ(loop.messages("L").size(), 1u + ZM_REDIRECT_MAX_HOPS);
}

TEST(NetLinkBackoff, PausesStayInTheirRanges)
{
    zmBackoffSeed(20240115);
    EXPECT_EQ(zmBackoffSeconds(0), 0);
    EXPECT_EQ(zmBackoffSeconds(1), 0);
    std::map<int, std::set<int>> seen;
    for (int i = 0; i < 400; i++)
        for (int n : {2, 3, 4, 9})
            seen[n].insert(zmBackoffSeconds(n));
    EXPECT_EQ(*seen[2].begin(), 1);
    EXPECT_EQ(*seen[2].rbegin(), 4);
    EXPECT_EQ(*seen[3].begin(), 5);
    EXPECT_EQ(*seen[3].rbegin(), 14);
    EXPECT_EQ(*seen[4].begin(), 15);
    EXPECT_EQ(*seen[4].rbegin(), 29);
    EXPECT_EQ(seen[9], seen[4]);
    // The same seed gives the same pauses.
    zmBackoffSeed(7);
    int a = zmBackoffSeconds(4);
    zmBackoffSeed(7);
    EXPECT_EQ(zmBackoffSeconds(4), a);
}

TEST_F(NetLinkTest, FailedLoginsArePacedOutsideTheLock)
{
    ZmNetPeer peer;
    startPeer(peer, {"--script", "L E no x*"});
    zmBackoffSeed(1);
    std::vector<int64_t> pauses;
    for (int i = 0; i < 4; i++) {
        sleeps.clear();
        zmGetConnectionWrapper();
        // The pause is the last sleep (after the 1-s pause of the close).
        pauses.push_back(sleeps.empty() ? 0 : sleeps.back());
    }
    EXPECT_EQ(g_zmLink.loginFailures, 4);
    EXPECT_EQ(pauses[0], 1000); // only the close's pause
    EXPECT_GE(pauses[1], 1000);
    EXPECT_LE(pauses[1], 4000);
    EXPECT_GE(pauses[2], 5000);
    EXPECT_LE(pauses[2], 14000);
    EXPECT_GE(pauses[3], 15000);
    EXPECT_LE(pauses[3], 29000);
    EXPECT_NE(log().find("Too many unsuccessful login attempts. Adding"), std::string::npos);
}

TEST_F(NetLinkTest, NameIsResolvedAgainAfterSixFailedConnectsAddressNever)
{
    int closed = zmTestFreePort();
    std::vector<std::string> asked;
    zmNetSetResolver([&](const std::string &host, std::string *dotted) {
        asked.push_back(host);
        *dotted = "127.0.0.2";
        return 0;
    });
    g_zmComRec.server = "netserver.test";
    g_zmComRec.serverAddr = "127.0.0.1";
    g_zmComRec.port = closed;
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(zmGetConnection(&g_zmComRec), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(zmGetConnection(&g_zmComRec), 0);
    EXPECT_EQ(asked, std::vector<std::string>{"netserver.test"});
    EXPECT_EQ(g_zmComRec.serverAddr, "127.0.0.2");
    EXPECT_EQ(g_zmLink.lastResolved, "127.0.0.2");
    EXPECT_EQ(g_zmLink.reresolveCount, 0);

    // A name that stops resolving keeps the last good address.
    zmNetSetResolver([&](const std::string &, std::string *) { return int(ZM_WSAHOST_NOT_FOUND); });
    for (int i = 0; i < 6; i++)
        zmGetConnection(&g_zmComRec);
    EXPECT_EQ(g_zmComRec.serverAddr, "127.0.0.2");
    EXPECT_NE(log().find("zmGetConnection(): 'netserver.test' does not resolves to an ip address."),
              std::string::npos);

    asked.clear();
    zmNetSetResolver([&](const std::string &host, std::string *dotted) {
        asked.push_back(host);
        *dotted = "127.0.0.3";
        return 0;
    });
    target("127.0.0.1", closed);
    for (int i = 0; i < 12; i++)
        zmGetConnection(&g_zmComRec);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(g_zmComRec.serverAddr, "127.0.0.1");
}

TEST_F(NetLinkTest, ConnectFailuresArePacedByTheBackoff)
{
    target("127.0.0.1", zmTestFreePort());
    zmBackoffSeed(3);
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmLink.connectFailures, 1);
    sleeps.clear();
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmLink.connectFailures, 2);
    ASSERT_FALSE(sleeps.empty());
    EXPECT_GE(sleeps.back(), 1000);
    EXPECT_LE(sleeps.back(), 4000);
    EXPECT_NE(log().find("Too many unsuccessful connection attempts. Adding"), std::string::npos);
}

TEST_F(NetLinkTest, DribblingServerCannotHoldTheLoginPastThePace)
{
    // Each byte of the reply comes well within the time-out, the reply far
    // below the minimum rate: cut off one window (three time-outs) in.
    ZmNetPeer peer;
    startPeer(peer, {"--dribble", "0.25"});
    zmSocketSetTimeoutsMs(1000, 1000, 1000);
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 0);
    EXPECT_FALSE(zmNetIsValid(g_zmComRec.sock));
    EXPECT_EQ(g_zmComRec.errText, "Timeout on reading information.");
    EXPECT_EQ(g_zmLink.loginFailures, 1);
}

// The communication thread's passes (connect and log in, gateway ping, the
// 1-s pause) for `seconds` of fake time.
void passes(int seconds)
{
    time_t pingDue = -1, end = zmPlatNow() + seconds;
    while (zmPlatNow() < end) {
        zmGetConnectionWrapper();
        doGwPingWrapper(&pingDue);
        zmPlatSleep(1000);
    }
}

class NetLinkSessionTest : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        openLog(&zmDbgData, "data.dbg");
        zmHeartbeatStateReset();
        zmBackoffSeed(5);
        g_zmFirstCheckDone = 1;
    }
    void TearDown() override
    {
        g_zmFirstCheckDone = 0;
        NetLinkTest::TearDown();
    }
};

TEST_F(NetLinkSessionTest, SessionsThatFailRightAfterLoginArePacedByTheBackoff)
{
    for (const char *mode : {"close", "drop", "flood"}) {
        SCOPED_TRACE(mode);
        zmLinkInit();
        ZmNetPeer peer;
        startPeer(peer, {"--after-login", mode});
        passes(300);
        if (zmNetIsValid(g_zmComRec.sock))
            zmComRecClose(&g_zmComRec);
        ASSERT_TRUE(peer.waitAllClosed());
        // Reconnecting at once would log in every 2 s; from the fourth
        // session on the back-off waits 15 to 29 s.
        size_t logins = peer.logins().size();
        EXPECT_LE(logins, 4u + 300 / 15);
        EXPECT_GE(logins, 300u / 35);
        EXPECT_NE(log().find("sessions in a row ended within 60 seconds of their login. Adding"),
                  std::string::npos);
    }
}

TEST_F(NetLinkSessionTest, ASessionThatWorkedResetsTheBackoff)
{
    ZmNetPeer cutting, healthy;
    startPeer(cutting, {"--after-login", "close"});
    passes(40);
    ASSERT_GE(g_zmLink.shortSessions, 3);
    startPeer(healthy, {});
    passes(3);
    ASSERT_EQ(g_zmComRec.loggedIn, 1) << log();

    // A minute later the server goes: the next login follows at once.
    zmPlatClockAdvance(ZM_SESSION_SETTLED_SECONDS * 1000);
    zmComRecClose(&g_zmComRec);
    sleeps.clear();
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1) << log();
    EXPECT_EQ(g_zmLink.shortSessions, 0);
    for (int64_t ms : sleeps)
        EXPECT_EQ(ms, 0);
    // And one short session after it is not yet paced.
    zmComRecClose(&g_zmComRec);
    sleeps.clear();
    zmGetConnectionWrapper();
    EXPECT_EQ(g_zmComRec.loggedIn, 1);
    EXPECT_EQ(g_zmLink.shortSessions, 1);
    for (int64_t ms : sleeps)
        EXPECT_EQ(ms, 0);
}

TEST_F(NetLinkSessionTest, TransientAgentClosingItsOwnSessionsIsNotPaced)
{
    ZmNetPeer peer;
    startPeer(peer, {});
    g_zmAgent.transient = 1;
    for (int round = 0; round < 6; round++) {
        sleeps.clear();
        zmGetConnectionWrapper();
        ASSERT_EQ(g_zmComRec.loggedIn, 1) << round << log();
        for (int64_t ms : sleeps)
            EXPECT_EQ(ms, 0);
        // Its round: a few seconds of work, its own disconnect, 30 s of sleep.
        zmPlatSleep(3000);
        zmComRecClose(&g_zmComRec);
        zmPlatSleep(30000);
    }
    EXPECT_EQ(g_zmLink.shortSessions, 0);
}

// 'j' and 'J' end the process: each runs in a child (death test) against
// services of a private platform root, which the parent then inspects.
class NetLinkShutdownTest : public NetLinkTest
{
protected:
    ZmScHandle create(ZmScHandle scm, const char *name)
    {
        std::string image = zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX;
        ZmScHandle h = zmCreateService(scm, name, name, ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS,
                                       ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(h) << zmPlatGetLastError();
        return h;
    }
    ZmDword state(ZmScHandle h)
    {
        ZmServiceStatus st;
        return zmQueryServiceStatus(h, &st) ? st.currentState : 0;
    }
    ZmDword startType(ZmScHandle h)
    {
        std::vector<uint8_t> buf(8192);
        ZmDword need = 0;
        auto *cfg = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
        return zmQueryServiceConfig(h, cfg, static_cast<ZmDword>(buf.size()), &need) ? cfg->startType : 99;
    }
    // Deletes and closes what it holds also when an assertion ends the test early.
    struct Handle {
        ZmScHandle h = nullptr;
        bool service = true;
        ~Handle()
        {
            if (!h)
                return;
            if (service)
                zmDeleteService(h);
            zmCloseServiceHandle(h);
        }
    };
    void run(const char *reply, ZmDword wantStart)
    {
        Handle scmHandle{zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS), false};
        ZmScHandle scm = scmHandle.h;
        ASSERT_TRUE(scm);
        Handle updaterHandle{create(scm, "Kestrune Agent Updater")};
        Handle agentHandle{create(scm, "Kestrune Agent")};
        ZmScHandle updater = updaterHandle.h, agent = agentHandle.h;
        ASSERT_TRUE(zmStartService(updater, 0, nullptr)) << zmPlatGetLastError();
        for (int i = 0; i < 500 && state(updater) != ZM_SERVICE_RUNNING; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(state(updater), ZM_SERVICE_RUNNING);

        ZmNetPeer peer;
        startPeer(peer, {"--script", std::string("L ") + reply});
        EXPECT_EXIT(zmGetConnectionWrapper(), ::testing::ExitedWithCode(0), "");
        for (int i = 0; i < 500 && state(updater) != ZM_SERVICE_STOPPED; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(state(updater), ZM_SERVICE_STOPPED);
        EXPECT_EQ(startType(updater), wantStart);
        EXPECT_EQ(startType(agent), wantStart);
        std::string text = log();
        EXPECT_NE(text.find("zmShutdownRequested(): Stopping Kestrune Agent.\n"), std::string::npos) << text;
    }
};

TEST_F(NetLinkShutdownTest, ShutdownStopsTheUpdaterAndEndsTheAgent)
{
    run("j", ZM_SERVICE_AUTO_START);
}

TEST_F(NetLinkShutdownTest, ShutdownWithDisableDisablesBothServices)
{
    run("J", ZM_SERVICE_DISABLED);
    EXPECT_NE(log().find("zmShutdownRequested(): Disabling the Kestrune Agent Service.\n"),
              std::string::npos);
}

} // namespace
