#include "agent/core/lanping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/core/netlink_fixture.h"

namespace
{

// The LAN ping server in this process, on the clock sped up 50 times (the
// workers' idle limit and the transport's pauses are clock time).
class LanPingTest : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
        zmPlatClockSetSpeed(50);
        openLog(&zmDbgAgentPing, "agentPing.dbg");
        zmDebugRecAllocate("lanping.dbg", &zmDbgLanPing);
        zmDebugOpen(&zmDbgLanPing, 1);
    }
    void TearDown() override
    {
        zmLanPingServerStop();
        zmLanPingSetIdleMs(ZM_LANPING_IDLE_MS_DEFAULT);
        zmDebugRecFree(&zmDbgLanPing);
        zmPlatClockSetSpeed(1.0);
        NetLinkTest::TearDown();
    }
    int serve(int size)
    {
        int port = 0;
        std::string err;
        EXPECT_TRUE(zmLanPingServerStart(0, size, &port, &err)) << err;
        return port;
    }
    static std::string login(const std::string &id, const std::string &pwd)
    {
        return std::string("9C") + id + '\0' + "VAR1" + '\0' + "CUST" + '\0' + "2.1.1046" + '\0' +
               "StandardServer" + '\0' + pwd;
    }
};

// A client of the LAN ping protocol.
struct Client {
    ZmSocket sock;
    explicit Client(int port)
    {
        std::string err;
        sock = zmSocketConnectTo("127.0.0.1", port, 1, &err);
        EXPECT_TRUE(zmNetIsValid(sock)) << err;
    }
    ~Client()
    {
        if (zmNetIsValid(sock)) {
            zmNetShutdown(sock);
            zmNetClose(sock);
        }
    }
    void send(char cmd, const std::string &payload)
    {
        std::string err;
        EXPECT_TRUE(zmSocketWriteMessage(sock, cmd, payload.data(), payload.size(), &err)) << err;
    }
    // "<cmd> <payload>" of the reply, "" when none came within ms (real).
    std::string reply(int ms = 1000)
    {
        if (zmNetWaitReadable(sock, ms) != 1)
            return "";
        char cmd = 0;
        std::string payload, err;
        if (!zmSocketRead(sock, &cmd, &payload, &err))
            return "closed: " + err;
        return std::string(1, cmd) + " " + payload;
    }
};

TEST_F(LanPingTest, ClientExchanges)
{
    struct Step {
        char cmd;
        std::string payload;
        const char *reply; // "" for none
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"connection test without login", {{'!', "", "O Success"}}},
        {"ping before login", {{'p', "", ""}, {'!', "", "O Success"}}},
        {"login then ping", {{'L', login("A7", "A7A7"), "O "}, {'p', "", "O "}, {'p', "", "O "}}},
        {"wrong password", {{'L', login("A7", "A7B8"), "E Password invalid"}, {'p', "", ""}}},
        {"wrong protocol", {{'L', "9X" + login("A7", "A7A7").substr(2), "E Invalid protocol"}}},
        {"too short", {{'L', "9CA", ""}, {'!', "", "O Success"}}},
        {"unknown command", {{'Z', "", "E Unknown cmdCode: Z"}}},
    };
    // A worker per case: a closing connection may still hold the one before.
    int port = serve(static_cast<int>(std::size(cases)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        for (const Step &s : c.steps) {
            client.send(s.cmd, s.payload);
            EXPECT_EQ(client.reply(*s.reply ? 2000 : 200), s.reply) << s.cmd;
        }
    }
}

// The logged-in client id goes only into the worker's log lines, held there
// in its 255 bytes; a longer one is cut at a character boundary, the login
// itself stands.
TEST_F(LanPingTest, LongClientIdsAreLoggedUpToTheirLastWholeCharacter)
{
    const std::string u = "\xc3\xbc";
    std::string ascii(255, 'c'), wide;
    for (int i = 0; i < 200; i++)
        wide += u;
    std::string wideHeld = wide.substr(0, 254);
    struct {
        const char *name;
        std::string id, logged;
    } cases[] = {
        {"255 bytes, whole", ascii, ascii},
        {"400 bytes beyond ASCII", wide, wideHeld},
    };
    int port = serve(static_cast<int>(std::size(cases)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client(port);
        client.send('L', login(c.id, c.id + c.id));
        EXPECT_EQ(client.reply(2000), "O ");
        // Answered after the login's line is written.
        client.send('!', "");
        EXPECT_EQ(client.reply(2000), "O Success");
    }
    std::string logs;
    for (const auto &f : std::filesystem::directory_iterator(path("log")))
        if (f.path().filename().string().rfind("lanPingThread", 0) == 0)
            logs += entries("log/" + f.path().filename().string());
    for (const auto &c : cases)
        EXPECT_NE(logs.find("] Login successful [" + c.logged + "].\n"), std::string::npos) << c.name;
}

TEST_F(LanPingTest, PoolLimitAndIdleLimit)
{
    // 2 s of real time: long enough that a loaded machine does not end a
    // worker before the third client is turned away.
    zmLanPingSetIdleMs(100000);
    int port = serve(2);
    Client a(port), b(port);
    a.send('!', "");
    b.send('!', "");
    ASSERT_EQ(a.reply(), "O Success");
    ASSERT_EQ(b.reply(), "O Success");
    // The third is accepted and closed at once.
    Client c(port);
    EXPECT_EQ(c.reply(), "closed: Socket gracefully shutdown on remote end.");
    EXPECT_NE(entries("log/lanping.dbg").find("Too many connections. Closing requested socket.\n"),
              std::string::npos);
    // Silent clients lose their workers, which serve the next one.
    EXPECT_EQ(a.reply(15000), "closed: Socket gracefully shutdown on remote end.");
    EXPECT_EQ(b.reply(15000), "closed: Socket gracefully shutdown on remote end.");
    Client d(port);
    d.send('!', "");
    EXPECT_EQ(d.reply(), "O Success");
}

TEST_F(LanPingTest, ServerDoesNotStartWithoutItsPortOrOnATakenOne)
{
    g_zmAgent.lanPingPort = 0;
    g_zmAgent.lanPingThreads = 2;
    lanPingServerThread([] { return 1; });
    EXPECT_NE(entries("log/lanping.dbg").find("The LAN ping server does not start.\n"), std::string::npos);
    // The failing call is named: here bind(), on a port another listener holds.
    ZmSocket taken = zmNetListen("", 0, 1);
    ASSERT_TRUE(zmNetIsValid(taken));
    g_zmAgent.lanPingPort = zmNetLocalPort(taken);
    lanPingServerThread([] { return 1; });
    zmNetClose(taken);
    EXPECT_NE(entries("log/lanping.dbg").find("bind() failed with error 10048\n"), std::string::npos)
        << entries("log/lanping.dbg");
}

struct Sample {
    std::string name;
    int ms;
};

// Agent ping on every 60 s over these peers, each round trip noted.
zmAgentPingHooks measuring(const std::vector<zmAgentPingPeer> &peers, std::vector<Sample> &samples)
{
    zmAgentPingHooks hooks;
    hooks.enabled = [] { return 1; };
    hooks.rate = [] { return 60; };
    hooks.peers = [&peers] { return peers; };
    hooks.sample = [&samples](const zmAgentPingPeer &p, int ms) {
        samples.push_back({p.name, ms});
        return 0;
    };
    return hooks;
}

TEST_F(LanPingTest, AgentPingRoundMeasuresEachActivePeer)
{
    zmLanPingSetIdleMs(ZM_LANPING_IDLE_MS_DEFAULT);
    int port = serve(2);
    std::vector<zmAgentPingPeer> peers = {
        {"lan-a", "127.0.0.1", port, 1},
        {"gone", "127.0.0.1", zmTestFreePort(), 1},
        {"off", "127.0.0.1", port, 0},
    };
    for (int i = 0; i < 9; i++)
        peers.push_back({"more" + std::to_string(i), "127.0.0.1", port, 1});
    std::vector<Sample> samples;
    std::vector<std::string> cleared;
    zmAgentPingHooks hooks = measuring(peers, samples);
    hooks.inactive = [&](const zmAgentPingPeer &p) { cleared.push_back(p.name); };
    zmAgentPingClient client;
    zmAgentPingRecInit(&client, "A7");
    zmAgentPingRound(hooks, &client);

    // Ten entries walked: lan-a, gone, off and seven more.
    ASSERT_EQ(samples.size(), 8u);
    EXPECT_EQ(samples[0].name, "lan-a");
    EXPECT_GE(samples[0].ms, 0);
    EXPECT_EQ(cleared, std::vector<std::string>{"off"});
    std::string log = entries("log/agentPing.dbg");
    EXPECT_NE(log.find("zmGetConnectionForAgentPing() failed to gone"), std::string::npos) << log;
    EXPECT_NE(log.find("Reached the max number of servers to ping (10).\n"), std::string::npos);
    EXPECT_NE(log.find("Agent Ping sent successfully to lan-a (127.0.0.1:" + std::to_string(port) + ")"),
              std::string::npos);

    // Not due again until the rate has passed; switching off clears all.
    zmAgentPingRound(hooks, &client);
    EXPECT_EQ(samples.size(), 8u);
    int clearedAll = 0;
    hooks.enabled = [] { return 0; };
    hooks.clearAll = [&] { clearedAll++; };
    zmAgentPingRound(hooks, &client);
    zmAgentPingRound(hooks, &client);
    EXPECT_EQ(clearedAll, 1);
}

TEST_F(LanPingTest, RepliesOfLanPeersLeaveTheServerLinkAlone)
{
    // NetServer peers standing in for other agents, each with one reply.
    const std::vector<std::vector<std::string>> scripts = {
        {"--time-offset", "3600"}, {"--script", "L J"},
        {"--script", "L busy 10"}, {"--script", "L redirect 127.0.0.1:1"},
        {"--script", "L w"},       {"--script", "p w"},
        {"--script", "p busy 5"},
    };
    std::vector<std::unique_ptr<ZmNetPeer>> lan;
    std::vector<zmAgentPingPeer> peers;
    for (const auto &args : scripts) {
        lan.push_back(std::make_unique<ZmNetPeer>());
        std::vector<std::string> all = {"--no-password-check"};
        all.insert(all.end(), args.begin(), args.end());
        int port = lan.back()->start(all);
        peers.push_back({args.back(), "127.0.0.1", port, 1});
    }
    std::vector<Sample> samples;
    zmAgentPingHooks hooks = measuring(peers, samples);
    zmAgentPingClient client;
    zmAgentPingRecInit(&client, "A7");
    zmAgentPingRound(hooks, &client); // a 'J' that were obeyed would end this process

    std::vector<std::string> measured;
    for (const Sample &s : samples)
        measured.push_back(s.name);
    EXPECT_EQ(measured, (std::vector<std::string>{"3600", "L w", "p w"}));
    EXPECT_EQ(zmServerTimeOffsetGet(), 0);
    EXPECT_EQ(g_zmLink.busyUntil, 0);
    EXPECT_EQ(g_zmLink.vcm, 0);
    EXPECT_EQ(g_zmLink.redirect, 0);
    std::string log = entries("log/agentPing.dbg");
    EXPECT_NE(log.find("Shutdown request from a LAN peer refused."), std::string::npos) << log;
    EXPECT_NE(log.find("Redirect from a LAN peer refused."), std::string::npos);
    EXPECT_NE(log.find("zmSendAgentPing() failed to p busy 5"), std::string::npos);
}

TEST_F(LanPingTest, AgentPingRecordsStayFreeWhileAPeerTakesItsTimeToAnswer)
{
    // A LAN peer that takes the connection and answers nothing until the
    // test lets it go (the link's time-outs stand longer than the test).
    zmSocketSetTimeoutsMs(60000, 60000, 60000);
    ZmSocket listener = zmNetListen("127.0.0.1", 0, 1);
    ASSERT_TRUE(zmNetIsValid(listener));
    std::mutex mu;
    std::condition_variable cv;
    bool accepted = false, released = false, otherLoopDone = false;
    std::thread peer([&] {
        std::string from;
        ZmSocket conn = zmNetAccept(listener, &from);
        std::unique_lock<std::mutex> l(mu);
        accepted = true;
        cv.notify_all();
        cv.wait(l, [&] { return released; });
        if (zmNetIsValid(conn)) {
            zmNetShutdown(conn);
            zmNetClose(conn);
        }
    });
    std::vector<zmAgentPingPeer> peers = {{"slow", "127.0.0.1", zmNetLocalPort(listener), 1}};
    std::vector<Sample> samples;
    zmAgentPingHooks hooks = measuring(peers, samples);
    zmAgentPingClient client;
    zmAgentPingRecInit(&client, "A7");
    std::thread round([&] { zmAgentPingRound(hooks, &client); });
    {
        std::unique_lock<std::mutex> l(mu);
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return accepted; }));
    }

    // The communication thread's all-clear asks for the alarm state meanwhile.
    std::thread otherLoop([&] {
        zmMutexLock(&zmMutexAgentPing, "zmAgentPingAlarming");
        zmMutexUnlock(&zmMutexAgentPing, "zmAgentPingAlarming");
        std::lock_guard<std::mutex> l(mu);
        otherLoopDone = true;
        cv.notify_all();
    });
    bool freeWhileWaiting = false;
    {
        std::unique_lock<std::mutex> l(mu);
        freeWhileWaiting = cv.wait_for(l, std::chrono::seconds(5), [&] { return otherLoopDone; });
        released = true;
        cv.notify_all();
    }
    round.join();
    otherLoop.join();
    peer.join();
    zmNetClose(listener);
    EXPECT_TRUE(freeWhileWaiting);
    EXPECT_TRUE(samples.empty());
    EXPECT_NE(entries("log/agentPing.dbg").find("zmGetConnectionForAgentPing() failed to slow"),
              std::string::npos);
}

} // namespace
