#include "gateway/httptunnel/alarmmanager.h"

#include <gtest/gtest.h>

#include <map>

#include "gateway/httptunnel/alarm_fixture.h"
#include "gateway/httptunnel/httpclient.h"
#include "gateway/httptunnel/monitors.h"
#include "gateway/httptunnel/traceroute_fixture.h"

namespace
{
const std::string kNul(1, '\0');

using Calls = std::vector<std::string>;

TEST_F(AlarmTest, RowsGiveTheMonitorsTheFactoryIsAskedFor)
{
    struct Case {
        std::string cfg;
        Calls made;
        std::string logged;
    } cases[] = {
        {"cc:1\t\t60\t2\t1000\ncc:1\t10.0.0.9\t30\t1\t500\ncc:1\t\t60\t2\n",
         {"make ping 10.0.0.5 60/2/1000", "ping start", "make ping 10.0.0.9 30/1/500", "ping start"},
         "Bad cc configuration for C1, varid: V1 row size:4"},
        {"cc:0\t\t60\t2\t1000\ncc:01\t\t60\t2\t1000\ncc:1 \t\t60\t2\t1000\n", {}, ""},
        {"ca:1\t60\n", {"make conn 10.0.0.5 60 off", "conn start"}, ""},
        {"ca:1\t60\ncb:1\t10.0.0.7\t3\t500\n", {"make conn 10.0.0.7 60 3/500", "conn start"}, ""},
        {"ca:1\t60\ncb:1\t\t3\t500\n", {"make conn 10.0.0.5 60 3/500", "conn start"}, ""},
        {"ca:1\t60\ncb:0\t10.0.0.7\t3\t500\n", {"make conn 10.0.0.5 60 off", "conn start"}, ""},
        {"ca:1\t60\ncb:1\t10.0.0.7\t3\n", {"make conn 10.0.0.5 60 off", "conn start"}, ""},
        {"ca:0\t60\nca:1\t60\n", {}, ""},
        {"ca:1\t60\t5\n", {}, "Bad ca: configuration received from C1 varid:V1"},
        {"cg:0\t250\t1000\ncm:1\n",
         {"make latency 10.0.0.5 alarm=0 250/1000 trend=1/3600"},
         "Enabled latency monitoring alarm:0 trend:1"},
        {"cg:1\t250\t1000\ncm:1\nTO:0\t600\n",
         {"make latency 10.0.0.5 alarm=1 250/1000 trend=0/600"},
         "Enabled latency monitoring alarm:1 trend:0"},
        {"cg:0\t250\t1000\nTO:1\t600\nTO:0\t5\n", {"make latency 10.0.0.5 alarm=0 250/1000 trend=1/600"}, ""},
        {"cg:0\t250\t1000\ncm:1\nTO:1\n", {"make latency 10.0.0.5 alarm=0 250/1000 trend=1/3600"}, ""},
        {"cg:0\t250\t1000\ncm:0\n", {}, ""},
        {"cg:1\t250\n", {}, "Bad cg: configuration received for C1"},
    };
    AlarmManager &m = manager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfg);
        const size_t before = c.logged.empty() ? 0 : logCount(c.logged);
        const size_t notSet = packets().size();
        m.cache().storeCfg("C1", "V1", "10.0.0.5", c.cfg);
        factory_->clear();
        m.configureMonitors("C1");
        Calls made = factory_->record();
        // The previous build's monitors are stopped first.
        made.erase(std::remove_if(made.begin(), made.end(),
                                  [](const std::string &s) {
                                      return s.size() > 5 && s.substr(s.size() - 5) == " stop";
                                  }),
                   made.end());
        EXPECT_EQ(made, c.made);
        if (!c.logged.empty()) {
            EXPECT_EQ(logCount(c.logged), before + 1);
        }
        EXPECT_EQ(packets().size(), notSet + 1) << "one NOT_SET packet per build";
    }
}

TEST_F(AlarmTest, ARebuildStopsTheOldMonitorsAndAnUnknownAgentGetsNone)
{
    AlarmManager &m = manager();
    m.cache().storeCfg("C1", "V1", "10.0.0.5", "cc:1\t\t60\t2\t1000\nca:1\t60\n");
    m.configureMonitors("C1");
    factory_->clear();
    m.cache().storeCfg("C1", "V1", "10.0.0.5", "ca:1\t90\n");
    m.configureMonitors("C1");
    EXPECT_EQ(factory_->record(),
              (Calls{"ping stop", "conn stop", "make conn 10.0.0.5 90 off", "conn start"}));
    ASSERT_EQ(m.monitorsOf("C1").size(), 1u);

    const size_t files = packets().size();
    m.configureMonitors("C9");
    EXPECT_EQ(logCount("Can't get a cfg for a missing client C9"), 1u);
    EXPECT_EQ(packets().size(), files);
    EXPECT_TRUE(m.monitorsOf("C9").empty());
}

// The start-up grace counts 30 s of time passed, whatever the wall clock
// does: a step back of an hour does not give the monitors an hour more.
TEST_F(AlarmTest, TheGraceCountsTimePassedNotTheWallClock)
{
    AlarmManager &m = manager();
    EXPECT_FALSE(m.graceOver());
    zmPlatClockAdvance(29000);
    EXPECT_FALSE(m.graceOver());
    zmPlatClockSetWall(kNow + 3600);
    EXPECT_FALSE(m.graceOver()) << "a step forward is no time passed";
    zmPlatClockAdvance(2000);
    EXPECT_TRUE(m.graceOver());
    zmPlatClockAdvance(120000);
    zmPlatClockSetWall(kNow - 3600);
    EXPECT_TRUE(m.graceOver()) << "a step back takes no time away";
}

TEST_F(AlarmTest, CachedAgentsGetTheirMonitorsAtStart)
{
    {
        AgentConfigCache cache;
        cache.storeCfg("C1", "V1", "", "ca:1\t60\n");
    }
    zmTestWriteFile(home_.sub("gateway/agent_cfg/C2"), "ca:1\t60\r\n");
    AlarmManager &m = manager();
    // An empty cache reads no file; only the exchange loads them.
    EXPECT_TRUE(m.monitorsOf("C1").empty());
    uint32_t crc = 0;
    ASSERT_TRUE(m.cache().loadCachedCfg("C2", "10.0.0.2", "V1", &crc));
    m.configureMonitors("C2");
    EXPECT_EQ(m.monitorsOf("C2").size(), 1u);
}

// Every enabled "cc" row of every agent has its ping monitor, at any count,
// and all of them share the gateway's few threads: forty rows of one agent
// each ping their own address, and so do the rows of 2000 agents of five rows
// each, with no thread more than the monitors' own runner.
TEST_F(AlarmTest, EveryEnabledPingRowIsMonitoredOnAFewThreads)
{
    zmPlatClockFake(kNow, false); // the intervals stand still: each row pings once
    auto threads = [] {
        size_t n = 0;
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/task")) {
            (void)e;
            n++;
        }
        return n;
    };
    ScriptedIcmp icmp;
    std::mutex lock;
    std::map<std::string, int> pinged;
    icmp.setScript([&](const std::string &target, int) {
        std::lock_guard<std::mutex> hold(lock);
        pinged[target]++;
        return ScriptedReply{1, ZM_IP_SUCCESS, target, 1};
    });
    auto pingedCount = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return pinged.size();
    };
    manager_ =
        std::make_unique<AlarmManager>(GatewayConfig(), nullptr, std::make_shared<GatewayMonitorFactory>());
    const size_t before = threads();

    std::string cfg;
    for (int i = 1; i <= 40; i++)
        cfg += "cc:1\t127.0.0." + std::to_string(i) + "\t60\t0\t200\n";
    manager_->cache().storeCfg("C1", "V1", "", cfg);
    manager_->configureMonitors("C1");
    EXPECT_EQ(manager_->monitorsOf("C1").size(), 40u);
    EXPECT_TRUE(zmTestEventually([&] { return pingedCount() == 40; }))
        << pingedCount() << " of 40 addresses pinged";

    constexpr int kAgents = 2000, kRows = 5;
    size_t monitored = 0;
    for (int a = 0; a < kAgents; a++) {
        std::string rows;
        for (int r = 1; r <= kRows; r++)
            rows += "cc:1\t127." + std::to_string(1 + a / 250) + "." + std::to_string(a % 250) + "." +
                    std::to_string(r) + "\t60\t0\t200\n";
        const std::string id = "CA" + std::to_string(a);
        manager_->cache().storeCfg(id, "V1", "", rows);
        manager_->configureMonitors(id);
        monitored += manager_->monitorsOf(id).size();
    }
    EXPECT_EQ(monitored, static_cast<size_t>(kAgents * kRows));
    EXPECT_TRUE(zmTestEventually([&] { return pingedCount() == 40 + kAgents * kRows; }, 60000))
        << pingedCount() << " of " << 40 + kAgents * kRows << " addresses pinged";
    EXPECT_LE(threads(), before + 1) << "the monitors' runner, and no thread a row";
    EXPECT_EQ(logCount("ping monitors"), 0u) << "no bound to log";
    manager_.reset();
}

// --- the interceptor -------------------------------------------------------

Packet packet(char command, const std::string &plain)
{
    Packet p;
    p.command = command;
    p.payload.assign(plain.begin(), plain.end());
    scramblePayload(&p.payload);
    return p;
}

Packet login(const std::string &clientId, const std::string &varId)
{
    return packet('L', "9C" + clientId + kNul + varId + kNul + "CU" + kNul + "Win32_7" + kNul +
                           "GatewayServer" + kNul + clientId + clientId);
}

class InterceptTest : public AlarmTest
{
protected:
    void SetUp() override
    {
        AlarmTest::SetUp();
        manager();
        state_ = std::make_unique<InterceptorState>(*manager_, "10.0.0.5");
    }
    void TearDown() override
    {
        state_.reset();
        AlarmTest::TearDown();
    }
    void agent(const Packet &p) { state_->intercept(p, false); }
    void server(const Packet &p) { state_->intercept(p, true); }
    void loginAccepted(const std::string &id = "C1")
    {
        agent(login(id, "V1"));
        server(packet('B', "20260101120000"));
    }
    std::string cached(const std::string &id) const
    {
        return zmTestReadFile(home_.sub("gateway/agent_cfg/" + id));
    }
    // The configuration of 100 bytes, a connectivity monitor among its rows.
    static std::string cfg100()
    {
        std::string text = "ca:1\t60" + kNul + "xx:";
        return text + std::string(100 - text.size() - 1, 'p') + kNul;
    }

    std::unique_ptr<InterceptorState> state_;
};

TEST_F(InterceptTest, AConfigurationAfterACheckIsStoredAndTheMonitorsRebuilt)
{
    loginAccepted();
    EXPECT_EQ(state_->state(), 1);
    EXPECT_EQ(state_->clientId(), "C1");
    agent(packet('C', "C1" + kNul + "12345"));
    EXPECT_EQ(state_->state(), 2);
    server(packet('B', cfg100()));
    EXPECT_EQ(state_->state(), 1);
    // NULs stand for line feeds on the wire, as the agent stores them.
    EXPECT_EQ(cached("C1"), "ca:1\t60\r\nxx:" + std::string(88, 'p') + "\r\n");
    AgentCfgEntry e = manager_->cache().getEntry("C1");
    EXPECT_EQ(e.varId, "V1");
    EXPECT_EQ(e.address, "10.0.0.5");
    // The configuration's last frame is the new monitor's first packet.
    EXPECT_EQ(factory_->record(), (Calls{"make conn 10.0.0.5 60 off", "conn start", "conn packet B"}));
    EXPECT_EQ(logCount("Saving new cfg intercepted for client.C1"), 1u);

    // From now on the agent's packets reach its monitor, and so does its end.
    factory_->clear();
    agent(packet('h', ""));
    server(packet('O', ""));
    state_->connectionDropped();
    EXPECT_EQ(factory_->record(), (Calls{"conn packet h", "conn packet O", "conn dropped"}));

    // A 'B' without a check before it is only passed on.
    factory_->clear();
    server(packet('B', "cc:1\t\t60\t2\t1000" + kNul));
    EXPECT_EQ(factory_->record(), Calls{"conn packet B"});
    EXPECT_EQ(manager_->cache().getEntry("C1").rows("cc").size(), 0u);
}

TEST_F(InterceptTest, AConfigurationOverSeveralFramesIsStoredWholeAndACutOneNever)
{
    loginAccepted();
    agent(packet('C', "C1"));
    const std::string big = "cd:" + std::string(ZM_PACKET_MAX - 3, 'q');
    server(packet('B', big));
    EXPECT_EQ(state_->state(), 2);
    EXPECT_EQ(cached("C1"), "");
    server(packet('B', kNul + "ca:1\t60"));
    EXPECT_EQ(cached("C1"), big + "\r\nca:1\t60");

    // The connection breaks between the frames: nothing is stored.
    InterceptorState other(*manager_, "10.0.0.6");
    other.intercept(login("C2", "V1"), false);
    other.intercept(packet('B', ""), true);
    other.intercept(packet('C', "C2"), false);
    other.intercept(packet('B', big), true);
    other.connectionDropped();
    EXPECT_EQ(cached("C2"), "");
    EXPECT_EQ(manager_->cache().getEntry("C2").varId, "");
}

TEST_F(InterceptTest, TheRequestRoadStoresTheAgentsOwnConfigurationAndAnOEndsTheCheck)
{
    loginAccepted();
    agent(packet('C', "C1"));
    server(packet('R', ""));
    agent(packet('B', "ca:1\t60" + kNul));
    EXPECT_EQ(cached("C1"), "ca:1\t60\r\n");
    EXPECT_EQ(state_->state(), 1);

    // An 'O' ends the check whichever side sends it.
    for (bool fromServer : {true, false}) {
        SCOPED_TRACE(fromServer ? "the server's O" : "the agent's O");
        agent(packet('C', "C1"));
        EXPECT_EQ(state_->state(), 2);
        state_->intercept(packet('O', ""), fromServer);
        EXPECT_EQ(state_->state(), 1);
        server(packet('B', "ca:1\t90" + kNul));
        EXPECT_EQ(cached("C1"), "ca:1\t60\r\n");
    }
}

// With the tunnel down the gateway answers the login itself ('w'): no
// reply of the server follows, and the agent is connected all the same.
TEST_F(InterceptTest, ALoginTheGatewayAnsweredItselfReachesTheAgentsMonitors)
{
    manager_->cache().storeCfg("C1", "V1", "10.0.0.5", "ca:1\t60\n");
    manager_->configureMonitors("C1");
    factory_->clear();
    agent(login("C1", "V1"));
    EXPECT_EQ(state_->state(), 1);
    EXPECT_EQ(state_->clientId(), "C1");
    agent(packet('h', ""));
    agent(packet('.', ""));
    state_->connectionDropped();
    EXPECT_EQ(factory_->record(), (Calls{"conn packet L", "conn packet h", "conn packet .", "conn dropped"}));
    EXPECT_EQ(logCount("Passing packet 'h' for client C1 to alarm manager"), 1u);

    // Its next login, once the tunnel is back, is answered by the server.
    factory_->clear();
    agent(login("C1", "V1"));
    server(packet('B', "20260101120000"));
    agent(packet('C', "C1"));
    server(packet('B', "ca:1\t90" + kNul));
    EXPECT_EQ(cached("C1"), "ca:1\t90\r\n");
    EXPECT_EQ(manager_->cache().getEntry("C1").varId, "V1");
}

TEST_F(InterceptTest, OnlyALoginTheServerAcceptedLetsAConfigurationIn)
{
    manager_->cache().storeCfg("C1", "V1", "10.0.0.5", "ca:1\t60\n");
    manager_->configureMonitors("C1");
    struct Case {
        const char *name;
        std::string clientId;
        char reply; // 0: none, the gateway answered
        bool followed;
    } cases[] = {{"refused login", "C1", 'E', true},
                 {"closed login", "C1", 'X', true},
                 {"login in virtual connection mode", "C1", 0, true},
                 {"empty client id", "", 'B', false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        factory_->clear();
        InterceptorState state(*manager_, "10.0.0.5");
        state.intercept(login(c.clientId, "V1"), false);
        if (c.reply)
            state.intercept(packet(c.reply, "20260101120000"), true);
        EXPECT_EQ(state.clientId(), c.followed ? "C1" : "");
        EXPECT_EQ(state.state(), c.followed ? 1 : 0);
        state.intercept(packet('C', "C1"), false);
        state.intercept(packet('B', "cc:1\t10.9.9.9\t1\t1\t1" + kNul), true);
        EXPECT_EQ(state.state(), c.followed ? 1 : 0);
        EXPECT_EQ(manager_->cache().getEntry("C1").rows("cc").size(), 0u);
        EXPECT_EQ(factory_->record().empty(), !c.followed);
    }
    EXPECT_EQ(logCount("Saving new cfg intercepted"), 0u);
    // A login that names a file outside the cache is refused as well.
    factory_->clear();
    loginAccepted("../C1");
    agent(packet('C', ""));
    server(packet('B', "ca:1\t60" + kNul));
    EXPECT_FALSE(std::filesystem::exists(home_.sub("gateway/C1")));
    EXPECT_TRUE(factory_->record().empty());
}
} // namespace

namespace
{
class ProcessManagerTest : public TunnelTest
{
protected:
    void SetUp() override
    {
        TunnelTest::SetUp();
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Gateway", "pwd", zmRegValueSz(dir_.sub("gateway"))),
                  ZM_ERROR_SUCCESS);
    }
};

TEST_F(ProcessManagerTest, MadeOncePerProcessWithItsInterceptor)
{
    ZmServletPeer peer;
    ASSERT_TRUE(peer.start());
    HttpClient client(configFor(peer.url()));
    EXPECT_EQ(makeInterceptor("10.0.0.5"), nullptr);
    AlarmManager *first = createAlarmManager(&client);
    ASSERT_NE(first, nullptr);
    // A second call keeps the first: its monitors' threads still use it.
    EXPECT_EQ(createAlarmManager(&client), first);
    EXPECT_EQ(alarmManager(), first);
    EXPECT_EQ(logCount("The alarm manager exists already and is kept"), 1u);
    size_t hashes = 0;
    for (auto &r : peer.requests())
        hashes += r.at("cmd") == "#";
    EXPECT_EQ(hashes, 1u);
    // The agent's home falls back to the gateway home's sibling.
    EXPECT_EQ(first->packetFolder(), dir_.sub("agent/data/gateway"));
    EXPECT_NE(makeInterceptor("10.0.0.5"), nullptr);
}
} // namespace
