#include "agent/collect/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "common/strings.h"
#include "sysinfo/procroot_fixture.h"
#include "zm/platform/clock.h"

namespace
{

struct Listener {
    int protocol;
    int port;
};

// The port monitors on the alarm engine's road: the collect section parsed,
// one evaluation per poll at the fake clock's time, over a netstat table the
// test fills as a refresh would.
class PortMonitors : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        openLog(&zmDbgCollection, "collection.dbg");
        zmNetstatInit();
        zmPortMonitorsConnect();
        addProcess("init", 1, "root", 0.5);
    }
    void TearDown() override
    {
        zmPortMonitorsSetTextDup(nullptr);
        zmPortMonitorsReset();
        zmNetstatInit();
        ZmPollTest::TearDown();
    }

    void cfg(const std::string &text) { zmCollectCfgParse(text.c_str()); }
    // A refresh that finds these listeners (and a connection that is none).
    void table(const std::vector<Listener> &listeners)
    {
        for (zmListNode *n = g_zmNetstatList.head; n; n = n->next)
            static_cast<zmNetstatRec *>(n->data)->inUse = 0;
        char err[ZM_ERR_LEN];
        zmNetstatAdd(ZM_NETSTAT_TCP, inet_addr("10.0.0.5"), 8080, inet_addr("10.0.0.9"), 50000, 1, err);
        for (const Listener &l : listeners)
            zmNetstatAdd(l.protocol, 0, l.port, 0, 0, ZM_NETSTAT_LISTEN, err);
    }
    // One poll ten seconds after the last; the DPs it queued.
    std::vector<ZmQueuedDp> poll()
    {
        zmPlatClockAdvance(10000);
        poll_.pollTime = zmPlatNow();
        zmAlarmCheck(&poll_, &g_zmAlarmCfg, &g_zmTrendCfg, trend_, &procs_);
        zmDiagCacheDrop();
        return take();
    }
    std::string stamp() const
    {
        char s[ZM_DP_ID_LEN];
        return zmTimeText(zmPlatNow(), s);
    }
    std::string head(const std::string &id) const
    {
        return "CLIENT1\nVAR1\n" + id + "\n" + stamp() + "\n" + stamp() + "\n";
    }
    // The alarm lines of the poll's 'A' packet ("" without one), with the
    // 'D' under its id checked; the clears' bodies after their heads.
    struct Seen {
        std::string lines, id;
        std::vector<std::string> clears, clearIds;
    };
    Seen seen(const std::vector<ZmQueuedDp> &dps)
    {
        Seen s;
        for (const ZmQueuedDp &dp : dps) {
            std::string id = dp.payload.substr(13, 14);
            size_t body = 13 + 15 * 3;
            if (dp.type == 'A') {
                EXPECT_EQ(dp.payload.substr(0, body), head(id));
                s.lines = dp.payload.substr(body);
                s.id = id;
            } else if (dp.type == 'S') {
                EXPECT_EQ(dp.payload.substr(0, body), head(id));
                s.clears.push_back(dp.payload.substr(body));
                s.clearIds.push_back(id);
            } else {
                EXPECT_EQ(dp.type, 'D');
                EXPECT_EQ(id, s.id);
            }
        }
        return s;
    }
    // One poll over a table of listeners: the lines, the clears and the
    // alarming flag it leaves.
    struct Step {
        const char *what;
        std::vector<Listener> listening;
        const char *lines;
        std::vector<std::string> clears;
        int alarming;
    };
    Seen step(const Step &st)
    {
        table(st.listening);
        Seen s = seen(poll());
        EXPECT_EQ(s.lines, st.lines);
        EXPECT_EQ(s.clears, st.clears);
        EXPECT_EQ(zmNetstatAlarming(), st.alarming);
        return s;
    }
};

TEST_F(PortMonitors, WatchedPortsOverPolls)
{
    cfg("A0:1\nAN:1\nNC:1\t8080\tTCP\nNC:true\t53\tudp\nNC:0\t23\tTCP\n");
    const Listener web{ZM_NETSTAT_TCP, 8080}, dns{ZM_NETSTAT_UDP, 53}, telnet{ZM_NETSTAT_TCP, 23};
    const Step steps[] = {
        {"all up as wanted", {web, dns}, "", {}, 0},
        {"8080 closed for one poll: nothing yet", {dns}, "", {}, 0},
        {"web back", {web, dns}, "", {}, 0},
        {"8080 closed again", {dns}, "", {}, 0},
        {"closed for the second poll", {dns}, "o\n8080\n1TCP\n20\n\n", {}, 1},
        {"still closed: no second alarm", {dns}, "", {}, 1},
        {"listening again: one clear", {web, dns}, "", {"o\n8080\n1TCP\n\n"}, 0},
        {"telnet alarms when up, on first sight; udp 53 down once",
         {web, telnet},
         "o\n23\n1TCP\n21\n\n",
         {},
         1},
        {"two down polls of udp 53", {web, telnet}, "o\n53\n1UDP\n20\n\n", {}, 1},
        {"both end", {web, dns}, "", {"o\n53\n1UDP\n\n", "o\n23\n1TCP\n\n"}, 0},
    };
    std::string openId;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        Seen s = step(st);
        // A clear names the alarm it ends.
        for (const std::string &id : s.clearIds)
            EXPECT_EQ(id.size(), 14u);
        if (!s.lines.empty())
            openId = s.id;
        if (std::string(st.what) == "listening again: one clear") {
            ASSERT_EQ(s.clearIds.size(), 1u);
            EXPECT_EQ(s.clearIds[0], openId);
        }
    }
}

TEST_F(PortMonitors, ExcludeEntrySwitchAndRemovedEntryClose)
{
    const std::string ports = "A0:1\nAN:1\nNC:1\t8080\tTCP\nNC:1\t8443\tTCP\nNC:0\t23\tTCP\n";
    const std::string excludes = "EN:o\t8080\t__NULL__\t4\t__NULL__\t__NULL__\t0\n"
                                 "EN:o\t23\t__NULL__\t4\t__NULL__\t__NULL__\t0\n";
    cfg(ports + "NC:1\t9000\tTCP\n");
    table({{0, 23}});
    EXPECT_EQ(seen(poll()).lines, "o\n23\n1TCP\n21\n\n");
    Seen s = seen(poll());
    EXPECT_EQ(s.lines, "o\n8080\n1TCP\n20\n\no\n8443\n1TCP\n20\n\no\n9000\n1TCP\n20\n\n");
    // An 'o' entry on the port with detail "4" clears it and keeps it quiet,
    // down or up.
    cfg(ports + "NC:1\t9000\tTCP\n" + excludes);
    s = seen(poll());
    EXPECT_EQ(s.lines, "");
    EXPECT_EQ(s.clears, (std::vector<std::string>{"o\n8080\n1TCP\n\n", "o\n23\n1TCP\n\n"}));
    EXPECT_EQ(seen(poll()).clears.size(), 0u);
    // A port the configuration no longer lists closes its alarm.
    cfg(ports + excludes);
    s = seen(poll());
    EXPECT_EQ(s.clears, std::vector<std::string>{"o\n9000\n1TCP\n\n"});
    EXPECT_EQ(zmNetstatAlarming(), 1);
    // The switch turned off clears every open alarm, once.
    cfg("AN:0\n");
    s = seen(poll());
    EXPECT_EQ(s.clears, std::vector<std::string>{"o\n8443\n1TCP\n\n"});
    EXPECT_EQ(zmNetstatAlarming(), 0);
    EXPECT_TRUE(poll().empty());
}

TEST_F(PortMonitors, AllowedPorts)
{
    cfg("A0:1\nAn:1\nNc:22\tTCP\nNc:53\tUDP\n");
    const Step steps[] = {
        {"allowed TCP and any UDP raise nothing", {{0, 22}, {1, 5353}, {1, 53}}, "", {}, 0},
        {"another listener raises",
         {{0, 22}, {0, 8080}, {0, 9090}},
         "o\n8080\n1TCP\n21\n\no\n9090\n1TCP\n21\n\n",
         {},
         1},
        {"while it listens, once", {{0, 22}, {0, 8080}, {0, 9090}}, "", {}, 1},
        // The allowed-port clear ends after its protocol line.
        {"9090 stops: its clear", {{0, 22}, {0, 8080}}, "", {"o\n9090\n1TCP\n"}, 1},
        {"9090 again: a new alarm", {{0, 8080}, {0, 9090}}, "o\n9090\n1TCP\n21\n\n", {}, 1},
    };
    for (const Step &st : steps) {
        SCOPED_TRACE(st.what);
        step(st);
    }
    // Allowed later, it stays alarmed while it listens; it clears when it stops.
    cfg("A0:1\nAn:1\nNc:22\tTCP\nNc:53\tUDP\nNc:8080\tTCP\n");
    EXPECT_TRUE(seen(poll()).clears.empty());
    table({{0, 9090}});
    EXPECT_EQ(seen(poll()).clears, std::vector<std::string>{"o\n8080\n1TCP\n"});
    // The switch off clears the rest, once.
    cfg("An:0\n");
    EXPECT_EQ(seen(poll()).clears, std::vector<std::string>{"o\n9090\n1TCP\n"});
    EXPECT_EQ(zmNetstatAlarming(), 0);
    EXPECT_TRUE(poll().empty());
}

TEST_F(PortMonitors, EmptyAllowedListRunsNoCheck)
{
    cfg("A0:1\nAn:1\n");
    table({{0, 8080}});
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(zmNetstatAlarming(), 0);
}

TEST_F(PortMonitors, AlarmWhoseTextCannotBeHadIsTakenBack)
{
    cfg("A0:1\nAN:0\nAn:1\nNc:22\tTCP\nNc:23\tTCP\nNC:0\t23\tTCP\n");
    table({{0, 23}, {0, 8080}});
    zmPortMonitorsSetTextDup([](const char *) -> char * { return nullptr; });
    EXPECT_TRUE(poll().empty());
    EXPECT_NE(entries("log/collection.dbg")
                  .find("zmNetstatCheck(): Failed to allocate space for it's alarm buffer.\n"),
              std::string::npos);
    // Nothing was left open: the next check raises it, and its clear names
    // that alarm.
    zmPortMonitorsSetTextDup(nullptr);
    Seen s = seen(poll());
    EXPECT_EQ(s.lines, "o\n8080\n1TCP\n21\n\n");
    std::string id = s.id;
    table({{0, 23}});
    s = seen(poll());
    ASSERT_EQ(s.clearIds.size(), 1u);
    EXPECT_EQ(s.clearIds[0], id);

    cfg("A0:1\nAN:1\nAn:1\nNc:22\tTCP\nNc:23\tTCP\nNC:0\t23\tTCP\n");
    zmPortMonitorsSetTextDup([](const char *) -> char * { return nullptr; });
    EXPECT_TRUE(poll().empty());
    zmPortMonitorsSetTextDup(nullptr);
    EXPECT_EQ(seen(poll()).lines, "o\n23\n1TCP\n21\n\n");
}

TEST_F(PortMonitors, PrintOfTheTable)
{
    char err[ZM_ERR_LEN];
    zmNetstatAdd(ZM_NETSTAT_TCP, inet_addr("0.0.0.0"), 22, 0, 0, ZM_NETSTAT_LISTEN, err);
    zmNetstatAdd(ZM_NETSTAT_TCP, inet_addr("10.0.2.15"), 22, inet_addr("10.0.2.2"), 50000, 1, err);
    zmNetstatAdd(ZM_NETSTAT_UDP, inet_addr("127.0.0.1"), 53, 0, 0, ZM_NETSTAT_LISTEN, err);
    zmConsoleReset();
    zmNetstatPrint(path("netstat.txt").c_str());
    EXPECT_EQ(read("netstat.txt"),
              "Proto      Local                      Remote                     State     \n"
              "tcp        0.0.0.0:22                 0.0.0.0:*                  LISTEN    \n"
              "tcp        10.0.2.15:22               10.0.2.2:50000             ESTABLISHED\n"
              "udp        127.0.0.1:53               *:*                       \n"
              "Total: 3\n");
}

// The table from a /proc fixture and from sockets of this test, as the
// checks see it.
class PortTable : public ZmProcRootTest
{
protected:
    void SetUp() override
    {
        ZmProcRootTest::SetUp();
        zmNetstatInit();
    }
    void TearDown() override
    {
        zmNetstatInit();
        ZmProcRootTest::TearDown();
    }
    int rows()
    {
        int n = 0;
        for (zmListNode *r = g_zmNetstatList.head; r; r = r->next)
            n += static_cast<zmNetstatRec *>(r->data)->inUse;
        return n;
    }
};

TEST_F(PortTable, FixtureRowsOnceAndIpv6OnlyListenersCount)
{
    overlay("proc-ports");
    zmNetstatGet();
    // 22 over IPv4 and IPv6 is one row; 8080 listens on "::" only; a v4-mapped
    // listener reads as IPv4; a link-local IPv6 one belongs to no table.
    EXPECT_EQ(rows(), 5);
    zmNetstatLock("test");
    EXPECT_NE(zmNetstatFind(ZM_NETSTAT_TCP, 22, ZM_NETSTAT_LISTEN), nullptr);
    EXPECT_NE(zmNetstatFind(ZM_NETSTAT_TCP, 8080, ZM_NETSTAT_LISTEN), nullptr);
    EXPECT_NE(zmNetstatFind(ZM_NETSTAT_TCP, 5432, ZM_NETSTAT_LISTEN), nullptr);
    EXPECT_EQ(zmNetstatFind(ZM_NETSTAT_TCP, 631, ZM_NETSTAT_LISTEN), nullptr);
    EXPECT_NE(zmNetstatFind(ZM_NETSTAT_UDP, 53, ZM_NETSTAT_LISTEN), nullptr);
    EXPECT_NE(zmNetstatFind(ZM_NETSTAT_TCP, 22, 1), nullptr);
    EXPECT_EQ(zmNetstatFind(ZM_NETSTAT_TCP, 8080, 1), nullptr);
    zmNetstatUnlock("test");
}

TEST(PortTableOfTheMachine, SocketsOfThisTestAreListedOnce)
{
    zmNetstatInit();
    // A dual-stack listener on "::" and a v4 one on loopback.
    int v6 = socket(AF_INET6, SOCK_STREAM, 0);
    if (v6 < 0)
        GTEST_SKIP() << "no IPv6 on this machine";
    int v4 = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(v4, 0);
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof a6), 0);
    ASSERT_EQ(listen(v6, 1), 0);
    socklen_t len = sizeof a6;
    getsockname(v6, reinterpret_cast<sockaddr *>(&a6), &len);
    int port6 = ntohs(a6.sin6_port);
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr *>(&a4), sizeof a4), 0);
    ASSERT_EQ(listen(v4, 1), 0);
    len = sizeof a4;
    getsockname(v4, reinterpret_cast<sockaddr *>(&a4), &len);
    int port4 = ntohs(a4.sin_port);

    zmNetstatGet();
    zmNetstatGet(); // a second refresh reuses the rows: still one each
    int seen6 = 0, seen4 = 0;
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        if (!r->inUse || r->protocol != ZM_NETSTAT_TCP || r->state != ZM_NETSTAT_LISTEN)
            continue;
        seen6 += r->localPort == port6 && r->localAddr == 0;
        seen4 += r->localPort == port4 && r->localAddr == htonl(INADDR_LOOPBACK);
    }
    EXPECT_EQ(seen6, 1);
    EXPECT_EQ(seen4, 1);
    close(v6);
    close(v4);
    zmNetstatGet();
    zmNetstatLock("test");
    EXPECT_EQ(zmNetstatFind(ZM_NETSTAT_TCP, port6, ZM_NETSTAT_LISTEN), nullptr);
    zmNetstatUnlock("test");
    zmNetstatInit();
}

} // namespace
