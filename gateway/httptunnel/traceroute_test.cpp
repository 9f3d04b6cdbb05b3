#include "gateway/httptunnel/traceroute.h"

#include <gtest/gtest.h>

#include "common/logger.h"
#include "gateway/httptunnel/traceroute_fixture.h"
#include "tests/support/testenv.h"

namespace
{

class TraceTest : public ::testing::Test
{
protected:
    void SetUp() override { openProcessLog(dir_.sub("gateway.dbg"), false, 0); }
    void TearDown() override { closeLog(); }
    size_t logCount(const std::string &text) const
    {
        const std::string all = zmTestReadFile(dir_.sub("gateway.dbg"));
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }

    ZmTempDir dir_;
    ScriptedIcmp icmp_;
};

TEST_F(TraceTest, PathsEndAtTheTargetOrWithOneClosingHop)
{
    struct Case {
        const char *name, *target;
        int routers, targetAt;
        bool opens;
        int result, echoes;
        const char *text;
        const char *logLine;
        size_t logTimes;
    };
    const Case cases[] = {
        {"two hops", "192.0.2.9", 1, 2, true, 1, 2,
         "U\n192.0.2.9\n1192.0.2.9|Success|10.0.0.1|1|192.0.2.9|10\n", "doTraceRoute(): Done.", 1},
        // No reply at all says nothing of a time-out.
        {"silence after hop 4", "192.0.2.9", 4, 0, true, 0, 7,
         "U\n192.0.2.9\n1192.0.2.9|Error|10.0.0.1|1|10.0.0.2|2|10.0.0.3|3|10.0.0.4|4|*|-1\n",
         "FAILED PING ATTEMPT. Trying again.\n", 2},
        {"not dotted", "gw.example", 0, 1, true, 0, 0, "U\ngw.example\n1gw.example|Error|*|-1\n",
         "IP invalid", 3},
        {"no handle", "192.0.2.9", 0, 1, false, 0, 0, "U\n192.0.2.9\n1192.0.2.9|Error|*|-1\n",
         "Error creating handle for ping", 3},
        {"thirty routers", "192.0.2.9", 30, 0, true, 0, 30, nullptr, "doTraceRoute(): Max hops reached.\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        icmp_.setPath(c.routers, c.targetAt);
        icmp_.setOpens(c.opens);
        const int before = icmp_.echoes();
        const size_t logged = logCount(c.logLine);
        TraceRecord trace;
        trace.target = c.target;
        const int rc = doTraceRoute(trace);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(icmp_.echoes() - before, c.echoes);
        ASSERT_FALSE(trace.hops.empty());
        EXPECT_EQ(trace.hopCount, static_cast<int>(trace.hops.size()));
        for (size_t i = 0; i < trace.hops.size(); i++)
            EXPECT_EQ(trace.hops[i].hop, static_cast<int>(i) + 1);
        if (c.result != 1) {
            EXPECT_EQ(trace.hops.back().address, "*");
            EXPECT_EQ(trace.hops.back().rtt, -1);
        }
        if (c.text)
            EXPECT_EQ(formatTrace(trace, c.target, rc), c.text);
        else
            EXPECT_EQ(trace.hops.size(), 31u);
        closeLog();
        EXPECT_EQ(logCount(c.logLine) - logged, c.logTimes);
        openProcessLog(dir_.sub("gateway.dbg"), true, 0);
    }
    EXPECT_FALSE(icmp_.sawBadData()) << "64 bytes of 0xAA in every echo";
}

TEST_F(TraceTest, OtherStatusesAreTriedThreeTimesAtOneTtl)
{
    // Hop 1 answers; at TTL 2 a router says "host unreachable", then twice
    // nothing comes back: the last status counts and it is no time-out.
    int atTwo = 0;
    icmp_.setScript([&](const std::string &, int ttl) {
        if (ttl == 1)
            return ScriptedReply{1, ZM_IP_TTL_EXPIRED_TRANSIT, "10.0.0.1", 3};
        if (++atTwo == 1)
            return ScriptedReply{1, ZM_IP_DEST_HOST_UNREACHABLE, "10.0.0.1", 0};
        return ScriptedReply{0, ZM_IP_GENERAL_FAILURE, "", 0};
    });
    TraceRecord trace;
    trace.target = "192.0.2.9";
    EXPECT_EQ(doTraceRoute(trace), 0);
    EXPECT_EQ(formatTrace(trace, trace.target, 0), "U\n192.0.2.9\n1192.0.2.9|Error|10.0.0.1|3|*|-1\n");
    closeLog();
    EXPECT_EQ(logCount("UNDESIRED PING STATUS to addr '10.0.0.1'. Status = 11003. Trying again.\n"), 1u);
    EXPECT_EQ(logCount("FAILED PING ATTEMPT.\n"), 1u);

    // Three unreachable answers end with their own line; a fresh trace starts
    // from an empty path.
    openProcessLog(dir_.sub("gateway.dbg"), false, 0);
    icmp_.setScript([](const std::string &, int) {
        return ScriptedReply{1, ZM_IP_DEST_NET_UNREACHABLE, "10.0.0.7"};
    });
    EXPECT_EQ(doTraceRoute(trace), 0);
    EXPECT_EQ(trace.hopCount, 1);
    closeLog();
    EXPECT_EQ(logCount("UNDESIRED PING STATUS to addr '10.0.0.7'. Status = 11002\n"), 1u);

    // A reply that reported a time-out, then silence: the trace timed out.
    openProcessLog(dir_.sub("gateway.dbg"), false, 0);
    int atThree = 0;
    icmp_.setScript([&](const std::string &, int ttl) {
        if (ttl < 3)
            return ScriptedReply{1, ZM_IP_TTL_EXPIRED_TRANSIT, "10.0.0." + std::to_string(ttl), 1};
        if (++atThree == 1)
            return ScriptedReply{1, ZM_IP_REQ_TIMED_OUT, "10.0.0.3", 0};
        return ScriptedReply{};
    });
    EXPECT_EQ(doTraceRoute(trace), 2);
    EXPECT_EQ(formatTrace(trace, trace.target, 2),
              "U\n192.0.2.9\n1192.0.2.9|TimedOut|10.0.0.1|1|10.0.0.2|1|*|-1\n");
    closeLog();
    EXPECT_EQ(logCount("UNDESIRED PING STATUS to addr '10.0.0.3'. Status = 11010. Trying again.\n"), 1u);
}

TEST_F(TraceTest, StartUpProbeSaysWhetherEchoesCanBeSent)
{
    EXPECT_TRUE(loadIcmpEntryPoints());
    icmp_.setOpens(false);
    EXPECT_FALSE(loadIcmpEntryPoints());
    closeLog();
    EXPECT_EQ(logCount("LOAD DLL:Using iphlpapi.dll"), 2u);
    EXPECT_EQ(logCount("Cant find icmp.dll or iphlpapi.dll"), 1u);
    EXPECT_EQ(logCount("LOAD DLL:pIcmpSendEcho not found"), 1u);
}

// The same hops in the agent's diagnosis section read the same, but for the
// header in front and the empty line it ends with: the D packet's text ends
// with the one line feed.
TEST(TraceText, ReadsLikeTheAgentsSectionWithOneLineEnd)
{
    TraceRecord trace;
    trace.hops = {{1, 1, 255, "", "10.0.0.1"},
                  {2, 2, 254, "", "10.0.0.2"},
                  {3, 3, 253, "", "10.0.0.3"},
                  {4, -1, 0, "", "*"}};
    const std::string agentForm =
        "U\n192.0.2.9\n1192.0.2.9|TimedOut|10.0.0.1|1|10.0.0.2|2|10.0.0.3|3|*|-1\n\n";
    EXPECT_EQ(formatTrace(trace, "192.0.2.9", 2) + "\n", agentForm);
    trace.hops = {{1, 10, 64, "", "192.0.2.9"}};
    EXPECT_EQ(formatTrace(trace, "192.0.2.9", 1), "U\n192.0.2.9\n1192.0.2.9|Success|192.0.2.9|10\n");
    EXPECT_EQ(formatTrace(trace, "192.0.2.9", 7), "U\n192.0.2.9\n1192.0.2.9|Error|192.0.2.9|10\n");
}

TEST(TraceReal, LoopbackInOneHop)
{
    if (ZmIcmpHandle h = zmIcmpCreateFile())
        zmIcmpCloseHandle(h);
    else
        GTEST_SKIP() << "this process may open no ICMP socket";
    TraceRecord trace;
    trace.target = "127.0.0.1";
    ASSERT_EQ(doTraceRoute(trace), 1);
    ASSERT_EQ(trace.hopCount, 1);
    EXPECT_EQ(trace.hops[0].address, "127.0.0.1");
    EXPECT_GE(trace.hops[0].rtt, 0);
}

TEST(TraceReal, ATargetBehindARouterInTwoHops)
{
    NetnsPath path("zgtr", 62);
    if (!path.ok())
        GTEST_SKIP() << "needs root and iproute2 to build network namespaces with veth pairs";
    TraceRecord trace;
    trace.target = path.target();
    int rc = -1;
    ASSERT_TRUE(path.inClient([&] { rc = doTraceRoute(trace); }));
    ASSERT_EQ(rc, 1);
    ASSERT_EQ(trace.hopCount, 2);
    EXPECT_EQ(trace.hops[0].address, "10.62.1.2");
    EXPECT_EQ(trace.hops[1].address, "10.62.2.2");
}

} // namespace
