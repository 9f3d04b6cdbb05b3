#include "gateway/httptunnel/monitors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gateway/httptunnel/alarm_fixture.h"
#include "gateway/httptunnel/monitorrunner.h"
#include "gateway/httptunnel/traceroute_fixture.h"
#include "tests/support/nothreads.h"

namespace
{

Packet beat(char command)
{
    Packet p;
    p.command = command;
    return p;
}

// The monitors on the fake clock that only the test moves, writing through
// a real alarm manager into the agent's packet folder.
class MonitorTest : public AlarmTest
{
protected:
    void SetUp() override
    {
        AlarmTest::SetUp();
        zmPlatClockFake(kNow, false);
    }
    // The finished packets' names, in order.
    std::vector<std::string> written() const
    {
        std::vector<std::string> out;
        for (const std::string &name : packets())
            if (name.size() == 19 && name.substr(15) == ".dat")
                out.push_back(name);
        return out;
    }
    // Their type letters ("ADS" ...), NOT_SET packets left out.
    std::string kinds() const
    {
        std::string out;
        for (const std::string &name : written())
            if (zmTestReadFile(folder() + "/" + name).find("NOT_SET") == std::string::npos)
                out += name[14];
        return out;
    }
    std::string packetOf(char kind) const
    {
        for (const std::string &name : written())
            if (name[14] == kind)
                return zmTestReadFile(folder() + "/" + name);
        return "";
    }
    // Moves the clock once the monitor's thread is waiting (its last log line).
    void advanceAfter(const std::string &line, size_t times, int64_t ms)
    {
        ASSERT_TRUE(zmTestEventually([&] { return logCount(line) >= times; })) << line << " x" << times;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zmPlatClockAdvance(ms);
    }
    // Moves the clock once the monitor's thread has had the time to wait again.
    static void tick(int64_t ms)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        zmPlatClockAdvance(ms);
    }
    static MonitorTarget target() { return {"C1", "V1", "192.0.2.9"}; }

    ScriptedIcmp icmp_;
    std::shared_ptr<MonitorRunner> runner_ = std::make_shared<MonitorRunner>();
};

TEST_F(MonitorTest, APingAlarmAfterTheGraceWithItsTraceThenOneClear)
{
    AlarmManager &m = manager();
    icmp_.setPath(1, 0); // the router answers, the target does not
    auto ping = std::make_shared<PingMonitor>(m, target(), PingSettings{10, 1, 1000}, runner_);
    std::weak_ptr<Monitor> watch = ping;
    ping->start();
    const std::string checked = "Ping performed for address";
    // t = 0, 10, 20, 30: failures within the grace period raise nothing.
    for (int i = 1; i <= 4; i++) {
        ASSERT_TRUE(zmTestEventually([&] { return icmp_.echoes() >= 2 * i; }));
        EXPECT_EQ(kinds(), "") << "t=" << (i - 1) * 10;
        tick(10000);
    }
    // t = 40: one A, then its trace (one hop, then silence) as the D under its id.
    ASSERT_TRUE(zmTestEventually([&] { return kinds() == "AD"; })) << kinds();
    const std::string stamp = m.gatewayStamp(kNow + 40);
    const std::string alarmId = "gw" + stamp.substr(2);
    const std::string payload = "C1\nV1\n" + alarmId + "\n" + stamp + "\n" + m.serverStamp(kNow + 40) +
                                "\nU\n192.0.2.9\n1192.0.2.9|Error|10.0.0.1|1|*|-1\n\n";
    EXPECT_EQ(packetOf('D'),
              std::to_string(kNow + 40) + "\nD\n" + std::to_string(payload.size()) + "\n" + payload);
    EXPECT_NE(packetOf('A').find("TIMEOUT[192.0.2.9]\n11000\n92\n"), std::string::npos) << packetOf('A');
    const std::vector<std::string> names = written();
    EXPECT_EQ(names[names.size() - 2].substr(0, 14), names.back().substr(0, 14)) << "A and D share the id";

    // Still failing: nothing more; answering again: the S clear under the alarm's id.
    const int echoes = icmp_.echoes();
    tick(10000);
    ASSERT_TRUE(zmTestEventually([&] { return icmp_.echoes() >= echoes + 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kinds(), "AD");
    icmp_.setPath(1, 2);
    tick(10000);
    ASSERT_TRUE(zmTestEventually([&] { return kinds().size() == 3; }));
    EXPECT_NE(packetOf('S').find(alarmId + "\n"), std::string::npos);
    EXPECT_NE(packetOf('S').find("TIMEOUT[192.0.2.9]\n"), std::string::npos);
    EXPECT_GE(logCount(checked), 1u);

    // stop ends it, and the runner lets go of the monitor.
    ping->stop();
    ping.reset();
    EXPECT_TRUE(zmTestEventually([&] { return watch.expired(); }));
    EXPECT_EQ(logCount("Ping monitoring ended for clientid C1 and ip 192.0.2.9"), 1u);
}

// In an outage every echo waits its whole time-out, and still each row is
// tried at its own interval: the echoes of all 500 rows of 100 agents are out
// side by side, none waiting for another row's silence, and each row's next
// check is due its interval after its own check ended.
TEST_F(MonitorTest, InAnOutageEveryRowIsTriedAtItsInterval)
{
    factory_.reset();
    manager_ =
        std::make_unique<AlarmManager>(GatewayConfig(), nullptr, std::make_shared<GatewayMonitorFactory>());
    icmp_.setAnswering(false);
    icmp_.setHoldSilence(true);
    for (int a = 0; a < 100; a++) {
        std::string rows;
        for (int r = 1; r <= 5; r++)
            rows += "cc:1\t10." + std::to_string(a) + ".0." + std::to_string(r) + "\t10\t1\t1000\n";
        const std::string id = "C" + std::to_string(a);
        manager_->cache().storeCfg(id, "V1", "", rows);
        manager_->configureMonitors(id);
    }
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE("check " + std::to_string(round + 1));
        // Two attempts of 1 s each, every row's side by side.
        for (int attempt = 1; attempt <= 2; attempt++) {
            ASSERT_TRUE(zmTestEventually([&] { return icmp_.out() == 500u; })) << icmp_.out() << " out";
            EXPECT_EQ(icmp_.echoes(), 1000 * round + 500 * attempt);
            zmPlatClockAdvance(1000);
            icmp_.expire();
        }
        ASSERT_TRUE(zmTestEventually([&] { return icmp_.out() == 0u; }));
        // Resting 10 s from the check's end: nothing at 9.9 s.
        tick(9900);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(icmp_.out(), 0u);
        icmp_.setHoldSilence(round == 0); // the last checks end at once
        zmPlatClockAdvance(100);
    }
    ASSERT_TRUE(zmTestEventually([&] { return icmp_.echoes() == 3000; })) << icmp_.echoes();
    EXPECT_EQ(kinds(), "") << "within the grace period";
}

TEST_F(MonitorTest, ConnectivityAlarmsOnlyWhenNoPacketComesWithinTheThreshold)
{
    const std::string waiting = "Connectivity monitor: no connection for clientid:C1";
    struct Case {
        const char *name;
        bool verify;
        bool reconnects;
        std::string packets;
        const char *logged;
    } cases[] = {
        {"never connects", false, false, "AD", nullptr},
        {"reconnects in time", false, true, "", "Packet arrived in time for cid:C1 ip:192.0.2.9"},
        {"verification answers", true, false, "",
         "Connectivity monitor: will not alarm for cid:C1 because ping verification succesful"},
    };
    AlarmManager &m = manager();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        icmp_.setAnswering(c.verify);
        const size_t waits = logCount(waiting);
        ConnectivitySettings settings{60, c.verify, 1, 500};
        auto conn = std::make_shared<ConnectivityMonitor>(m, target(), settings, runner_);
        std::weak_ptr<Monitor> watch = conn;
        const time_t created = zmPlatNow();
        conn->start();
        advanceAfter(waiting, waits + 1, 30000);
        if (c.reconnects) {
            conn->onPacket(beat('h'));
            // The drop counts once the monitor waits for one again.
            ASSERT_TRUE(zmTestEventually([&] { return logCount(c.logged) >= 1; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            conn->onConnectionDropped();
            advanceAfter(waiting, waits + 2, 59000);
            conn->onPacket(beat('h'));
            EXPECT_TRUE(zmTestEventually([&] { return logCount(c.logged) >= 2; }));
            zmPlatClockAdvance(120000);
        } else {
            zmPlatClockAdvance(29000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(kinds(), "") << "nothing at 59 s";
            zmPlatClockAdvance(1000);
        }
        if (c.verify) {
            // It waits for a packet once more, and once more does not alarm.
            advanceAfter(waiting, waits + 2, 60000);
            EXPECT_TRUE(zmTestEventually([&] { return logCount(c.logged) >= 2; }));
        }
        if (!c.packets.empty()) {
            ASSERT_TRUE(zmTestEventually([&] { return kinds() == c.packets; })) << kinds();
            // The A carries the time of the last packet: the creation.
            EXPECT_NE(packetOf('A').find("\n" + m.gatewayStamp(created) + "\n" + m.serverStamp(created) +
                                         "\nv\nCONN[192.0.2.9]\n160000\n660000\n\n"),
                      std::string::npos)
                << packetOf('A');
            conn->onPacket(beat('h'));
            EXPECT_TRUE(zmTestEventually([&] { return kinds() == c.packets + "S"; })) << kinds();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(kinds(), "");
        }
        conn->stop();
        conn.reset();
        EXPECT_TRUE(zmTestEventually([&] { return watch.expired(); }));
    }
    EXPECT_EQ(logCount("Connectivity monitoring stopped for clientid C1 and ip 192.0.2.9"), 3u);
}

TEST_F(MonitorTest, LatencyIsTheTimeBetweenTwoHeartbeats)
{
    AlarmManager &m = manager();
    zmPlatClockAdvance(31000); // past the grace period
    struct Step {
        int64_t afterMs;
        char command;
    };
    struct Case {
        const char *name;
        LatencySettings settings;
        std::vector<Step> steps;
        std::string packets;
        const char *logged;
        size_t times;
    } cases[] = {
        {"250 ms",
         {true, 500, 1000, false, 3600},
         {{0, 'h'}, {250, 'h'}},
         "",
         "counter stopped, latency:250ms",
         1},
        {"another packet between",
         {true, 100, 0, false, 3600},
         {{0, 'h'}, {100, 'O'}, {150, 'h'}},
         "",
         "counter started",
         2},
        {"over for longer than the overtime, then a good pair",
         {true, 100, 1000, false, 3600},
         {{0, 'h'}, {300, 'h'}, {500, 'h'}, {300, 'h'}, {400, 'h'}, {300, 'h'}, {1000, 'h'}, {50, 'h'}},
         "AS",
         nullptr,
         0},
        {"over without the alarm switch",
         {false, 100, 0, false, 3600},
         {{0, 'h'}, {300, 'h'}, {500, 'h'}, {300, 'h'}},
         "",
         nullptr,
         0},
        {"trend at the first pair, then once an interval",
         {false, 100, 0, true, 3600},
         {{0, 'h'}, {20, 'h'}, {1000, 'h'}, {20, 'h'}, {3600000, 'h'}, {20, 'h'}},
         "TT",
         nullptr,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        const size_t logged = c.logged ? logCount(c.logged) : 0;
        LatencyMonitor latency(m, target(), c.settings);
        for (const Step &s : c.steps) {
            zmPlatClockAdvance(s.afterMs);
            latency.onPacket(beat(s.command));
        }
        EXPECT_EQ(kinds(), c.packets);
        if (c.logged) {
            EXPECT_EQ(logCount(c.logged), logged + c.times);
        }
    }
    EXPECT_NE(packetOf('T').find("\nJ\n\n120\n6100\n\n"), std::string::npos) << packetOf('T');
}

// The trend interval is time passed: a wall clock put back an hour holds
// back no trend packet, and one put forward brings none early.
TEST_F(MonitorTest, TheLatencyTrendIntervalIsTimePassed)
{
    AlarmManager &m = manager();
    std::filesystem::remove_all(folder());
    std::filesystem::create_directories(folder());
    LatencyMonitor latency(m, target(), {false, 100, 0, true, 600});
    auto pair = [&] {
        latency.onPacket(beat('h'));
        zmPlatClockAdvance(20);
        latency.onPacket(beat('h'));
    };
    pair();
    EXPECT_EQ(kinds(), "T");
    zmPlatClockSetWall(zmPlatNow() + 3600);
    pair();
    EXPECT_EQ(kinds(), "T") << "a step forward is no interval passed";
    zmPlatClockSetWall(zmPlatNow() - 7200);
    zmPlatClockAdvance(601000);
    pair();
    EXPECT_EQ(kinds(), "TT") << "a step back holds back no trend";
}

TEST_F(MonitorTest, ADroppedConnectionDiscardsTheLatencyMeasurement)
{
    AlarmManager &m = manager();
    LatencyMonitor latency(m, target(), {true, 100, 0, false, 3600});
    latency.onPacket(beat('h'));
    latency.onConnectionDropped();
    zmPlatClockAdvance(250);
    latency.onPacket(beat('h'));
    EXPECT_EQ(logCount("counter stopped"), 0u);
}

// Workers hand packets to an agent's monitors while its configuration is
// rebuilt again and again: every dropped monitor is freed (its thread ended).
TEST_F(MonitorTest, RebuildingUnderTrafficFreesEveryDroppedMonitor)
{
    factory_.reset();
    GatewayConfig config;
    manager_ = std::make_unique<AlarmManager>(config, nullptr, std::make_shared<GatewayMonitorFactory>());
    AlarmManager &m = *manager_;
    icmp_.setAnswering(true);
    m.cache().storeCfg("C1", "V1", "192.0.2.9", "cc:1\t\t60\t1\t500\nca:1\t60\ncg:1\t100\t0\ncm:1\n");
    std::atomic<bool> done{false};
    auto worker = [&](char command) {
        while (!done) {
            m.packetArrived("C1", beat(command));
            m.packetArrived("C1", beat('h'));
            m.connectionDropped("C1");
        }
    };
    std::thread a(worker, 'h'), b(worker, 'O');
    std::vector<std::weak_ptr<Monitor>> dropped;
    for (int i = 0; i < 40; i++) {
        m.configureMonitors("C1");
        for (const std::shared_ptr<Monitor> &monitor : m.monitorsOf("C1"))
            dropped.push_back(monitor);
    }
    m.cache().storeCfg("C1", "V1", "192.0.2.9", "");
    m.configureMonitors("C1");
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(dropped.size(), 40u * 3);
    EXPECT_TRUE(zmTestEventually([&] {
        for (const std::weak_ptr<Monitor> &w : dropped)
            if (!w.expired())
                return false;
        return true;
    }));
}

// Monitors whose runner the system has no thread for do not run: each is
// logged, and the agent's other monitors, the rebuilds and the gateway go on.
TEST_F(MonitorTest, AMonitorWithoutAThreadIsLoggedAndLeftOut)
{
    factory_.reset();
    GatewayConfig config;
    manager_ = std::make_unique<AlarmManager>(config, nullptr, std::make_shared<GatewayMonitorFactory>());
    AlarmManager &m = *manager_;
    m.cache().storeCfg("C1", "V1", "192.0.2.9", "cc:1\t\t60\t1\t500\nca:1\t60\ncg:1\t100\t0\n");
    {
        ZmNoNewThreads full;
        m.configureMonitors("C1");
    }
    std::vector<std::weak_ptr<Monitor>> built;
    for (const std::shared_ptr<Monitor> &monitor : m.monitorsOf("C1"))
        built.push_back(monitor);
    EXPECT_EQ(built.size(), 3u);
    for (const char *kind : {"ping", "connectivity"})
        EXPECT_EQ(logCount(std::string("No thread for the ") + kind +
                           " monitor of clientid C1 and ip 192.0.2.9 (Resource temporarily unavailable), it "
                           "does not run"),
                  1u)
            << kind;
    EXPECT_EQ(logCount("monitoring started"), 0u);
    m.packetArrived("C1", beat('h'));
    m.connectionDropped("C1");

    // Held by nothing but the list, they go with the next rebuild.
    m.cache().storeCfg("C1", "V1", "192.0.2.9", "");
    m.configureMonitors("C1");
    for (const std::weak_ptr<Monitor> &w : built)
        EXPECT_TRUE(w.expired());
}

TEST(MonitorAddress, NamesResolveAndUnknownOnesStay)
{
    zmNetSetResolver([](const std::string &host, std::string *dotted) {
        if (host != "agent.example")
            return static_cast<int>(ZM_WSAHOST_NOT_FOUND);
        *dotted = "192.0.2.44";
        return 0;
    });
    EXPECT_EQ(resolveMonitorAddress("10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(resolveMonitorAddress("agent.example"), "192.0.2.44");
    EXPECT_EQ(resolveMonitorAddress("nowhere.example"), "nowhere.example");
    zmNetSetResolver(nullptr);
    ScriptedIcmp icmp;
    icmp.setAnswering(true);
    EXPECT_FALSE(pingAddress("nowhere.example", 2, 100)) << "a name that did not resolve fails";
    EXPECT_EQ(icmp.echoes(), 0);
    EXPECT_TRUE(pingAddress("192.0.2.44", 2, 100));
    EXPECT_EQ(icmp.echoes(), 1) << "the first success ends the attempts";
    icmp.setOpens(false);
    EXPECT_FALSE(pingAddress("192.0.2.44", 2, 100));
}

// --- real ICMP ----------------------------------------------------------------

// Records what the monitors write, on the real clock, with no grace period.
class RecordingWriter : public StatusWriter
{
public:
    void writeS(const std::vector<std::string> &) override { add('S'); }
    void writeT(const std::vector<std::string> &) override { add('T'); }
    std::string writeA(const std::vector<std::string> &) override
    {
        add('A');
        return "00000000000001";
    }
    void writeD(const std::vector<std::string> &lines, const std::string &) override
    {
        add('D');
        std::lock_guard<std::mutex> hold(lock_);
        trace_ = lines.back();
    }
    time_t now() const override { return zmPlatNow(); }
    std::string gatewayStamp(time_t) const override { return "20260101120000"; }
    std::string serverStamp(time_t) const override { return "20260101120000"; }
    bool graceOver() const override { return true; }

    std::string kinds()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return kinds_;
    }
    std::string trace()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return trace_;
    }

private:
    void add(char kind)
    {
        std::lock_guard<std::mutex> hold(lock_);
        kinds_ += kind;
    }
    std::mutex lock_;
    std::string kinds_, trace_;
};

bool icmpUsable()
{
    ZmIcmpHandle h = zmIcmpCreateFile();
    if (h)
        zmIcmpCloseHandle(h);
    return h != nullptr;
}

TEST(MonitorReal, PingOnLoopbackStaysClear)
{
    if (!icmpUsable())
        GTEST_SKIP() << "this process may open no ICMP socket";
    RecordingWriter writer;
    auto ping = std::make_shared<PingMonitor>(writer, MonitorTarget{"C1", "V1", "127.0.0.1"},
                                              PingSettings{1, 0, 500}, std::make_shared<MonitorRunner>());
    ping->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ping->stop();
    EXPECT_EQ(writer.kinds(), "");
}

TEST(MonitorReal, APingAlarmWhileTheTargetsLinkIsDown)
{
    NetnsPath path("zgpm", 63);
    if (!path.ok())
        GTEST_SKIP() << "needs root and iproute2 to build network namespaces with veth pairs";
    RecordingWriter writer;
    auto ping = std::make_shared<PingMonitor>(writer, MonitorTarget{"C1", "V1", path.target()},
                                              PingSettings{1, 0, 300}, std::make_shared<MonitorRunner>());
    std::weak_ptr<Monitor> watch = ping;
    // The runner's thread, and with it the echo handle, is made inside the
    // client's namespace and stays there.
    ASSERT_TRUE(path.inClient([&] { ping->start(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(writer.kinds(), "");
    ASSERT_TRUE(path.setTargetLink(false));
    EXPECT_TRUE(zmTestEventually([&] { return writer.kinds() == "AD"; }, 20000)) << writer.kinds();
    EXPECT_EQ(writer.trace().rfind("U\n" + path.target() + "\n1" + path.target() + "|", 0), 0u)
        << writer.trace();
    EXPECT_NE(writer.trace().find("|10.63.1.2|"), std::string::npos) << "the router answers the trace";
    ASSERT_TRUE(path.setTargetLink(true));
    EXPECT_TRUE(zmTestEventually([&] { return writer.kinds() == "ADS"; }, 20000)) << writer.kinds();
    ping->stop();
    ping.reset();
    EXPECT_TRUE(zmTestEventually([&] { return watch.expired(); }));
}

} // namespace
