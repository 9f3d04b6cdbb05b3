#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/spool.h"
#include "gateway/httptunnel/alarm_fixture.h"
#include "tests/support/nothreads.h"

namespace
{
const MonitorTarget kAgent{"C1", "V1", "10.0.0.5"};

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

TEST_F(AlarmTest, EveryPacketKindByteForByte)
{
    AlarmManager &m = manager();
    m.setClockOffset(90);
    const std::string g = localStamp(kNow), s = localStamp(kNow - 90);
    const std::string alarm = "gw" + g.substr(2);
    const std::string lg = localStamp(kNow - 300), ls = localStamp(kNow - 390);
    RaisedAlarm raised{alarm, "20991231235959"};
    struct Case {
        const char *name;
        std::function<void()> write;
        char type;
        std::vector<std::string> lines;
    } cases[] = {
        {"not set",
         [&] { m.writeNotSetStatus("C1", "V1"); },
         'S',
         {"C1", "V1", "NOT_SET", g, s, "v", "", "", "J", "", ""}},
        {"ping alarm",
         [&] { m.raisePingAlarm(kAgent, 1000, 3); },
         'A',
         {"C1", "V1", alarm, g, s, "v", "TIMEOUT[10.0.0.5]", "11000", "93", ""}},
        {"ping clear",
         [&] { m.clearPingAlarm(kAgent, alarm); },
         'S',
         {"C1", "V1", alarm, g, s, "v", "TIMEOUT[10.0.0.5]", ""}},
        {"connectivity alarm",
         [&] { m.raiseConnectivityAlarm(kAgent, kNow - 300, 60, 0); },
         'A',
         {"C1", "V1", alarm, lg, ls, "v", "CONN[10.0.0.5]", "160000", "660000", ""}},
        {"connectivity alarm, verified",
         [&] { m.raiseConnectivityAlarm(kAgent, kNow - 300, 60, 4); },
         'A',
         {"C1", "V1", alarm, lg, ls, "v", "CONN[10.0.0.5]", "160000", "660000", "810.0.0.5", "94", ""}},
        {"connectivity clear",
         [&] { m.clearConnectivityAlarm(kAgent, alarm); },
         'S',
         {"C1", "V1", alarm, g, s, "v", "CONN[10.0.0.5]", ""}},
        {"latency alarm",
         [&] { m.raiseLatencyAlarm(kAgent, 250, 200); },
         'A',
         {"C1", "V1", alarm, g, s, "J", "", "1250", "6200", ""}},
        {"latency clear",
         [&] { m.clearLatencyAlarm(kAgent, alarm); },
         'S',
         {"C1", "V1", alarm, g, s, "J", "", ""}},
        {"latency trend",
         [&] { m.writeLatencyTrend(kAgent, 250, 200); },
         'T',
         {"C1", "V1", g, s, "J", "", "1250", "6200", ""}},
        {"diagnostic",
         [&] { m.writeDiagnostic(kAgent, raised, "1 10.0.0.1 1ms\n2 10.0.0.5 2ms"); },
         'D',
         {"C1", "V1", alarm, g, s, "1 10.0.0.1 1ms\n2 10.0.0.5 2ms"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        c.write();
        std::vector<std::string> names = packets();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].substr(14), std::string(1, c.type) + ".dat");
        const std::string payload = joined(c.lines);
        EXPECT_EQ(zmTestReadFile(folder() + "/" + names[0]), std::to_string(kNow) + "\n" + c.type + "\n" +
                                                                 std::to_string(payload.size()) + "\n" +
                                                                 payload);
    }
    // The "NOT_SET" payload: 11 lines, three line feeds after "J".
    EXPECT_EQ(joined(cases[0].lines).substr(joined(cases[0].lines).find("J")), "J\n\n\n");
}

TEST_F(AlarmTest, AnAlarmAndItsDiagnosticShareTheId)
{
    AlarmManager &m = manager();
    RaisedAlarm a = m.raisePingAlarm(kAgent, 1000, 3);
    EXPECT_EQ(a.alarmId, "gw" + localStamp(kNow).substr(2));
    m.writeDiagnostic(kAgent, a, "trace");
    EXPECT_EQ(packets(), (std::vector<std::string>{a.packetId + "A.dat", a.packetId + "D.dat"}));
    // The next id runs on, though the clock did not move.
    m.writeNotSetStatus("C1", "V1");
    EXPECT_EQ(packets().back(), localStamp(kNow + 1) + "S.dat");
}

TEST_F(AlarmTest, OnlyStatusPacketsRecreateARemovedFolder)
{
    AlarmManager &m = manager();
    std::filesystem::remove_all(folder());
    RaisedAlarm a = m.raisePingAlarm(kAgent, 1000, 3);
    EXPECT_EQ(logCount("cant open file " + folder() + "/" + a.packetId + "A.dat for writing status packet"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(folder()));
    m.clearPingAlarm(kAgent, a.alarmId);
    EXPECT_EQ(packets().size(), 1u);
    // Written whole: nothing but the finished file is ever there.
    EXPECT_EQ(packets()[0].substr(14), "S.dat");
}

TEST_F(AlarmTest, TheRemoverKeepsTheNewestWithinTheLimit)
{
    std::filesystem::create_directories(folder());
    for (const char *name : {"20250101000000S.dat", "20250101000001A.dat", "20250101000002T.dat", "keep.txt"})
        zmTestWriteFile(folder() + "/" + name, "x");
    AlarmManager &m = manager(2);
    m.writeNotSetStatus("C1", "V1");
    const std::vector<std::string> want = {"20250101000002T.dat", localStamp(kNow) + "S.dat", "keep.txt"};
    for (int i = 0; i < 500 && packets() != want; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(packets(), want);
    EXPECT_EQ(logCount("Removing old not consumed packet " + folder() + "/20250101000000S.dat"), 1u);
    EXPECT_EQ(logCount("Removing old not consumed packet " + folder() + "/20250101000001A.dat"), 1u);
    EXPECT_EQ(logCount("Packet remover thread started"), 1u);
}

// With no maxstoredpackets in gateway.ini the folder keeps what the agents'
// monitors wrote until the local agent has sent it: the first status packets
// of 150 agents all stay. Set in gateway.ini, the value holds as it stands.
TEST_F(AlarmTest, WithoutASetLimitEveryAgentsFirstPacketStays)
{
    for (const char *ini : {"", "maxstoredpackets=100\n"}) {
        SCOPED_TRACE(*ini ? ini : "not set");
        std::filesystem::remove_all(folder());
        GatewayConfig config;
        config.parse(ini);
        manager_ = std::make_unique<AlarmManager>(config, nullptr, factory_);
        for (int i = 0; i < 150; i++) {
            const std::string id = "C" + std::to_string(i);
            manager_->cache().storeCfg(id, "V1", "10.0.0.5", "ca:1\t60\n");
            manager_->configureMonitors(id);
        }
        if (*ini) {
            EXPECT_TRUE(zmTestEventually([&] { return packets().size() == 100; })) << packets().size();
        } else {
            // The remover's pass after one more: nothing to delete.
            manager_->writeNotSetStatus("C0", "V1");
            EXPECT_TRUE(zmTestEventually([&] {
                return logCount("Files in folder are 151 so we do not delete");
            })) << packets().size()
                << " packets left";
            EXPECT_EQ(packets().size(), 151u);
        }
        manager_.reset();
    }
}

// At the bound, statuses go first, oldest first; an alarm goes only with its
// diagnostic, the oldest first, once no status is left. Each pass that
// removes says how many in one line.
TEST_F(AlarmTest, AtTheBoundStatusesGoBeforeAlarmsAndAnAlarmGoesWithItsDiagnostic)
{
    auto id = [](int n) {
        char text[16];
        std::snprintf(text, sizeof text, "2025%010d", n);
        return std::string(text);
    };
    std::filesystem::create_directories(folder());
    // Forty alarms with their diagnostics, forty statuses between them:
    // 120 files, older than anything written now.
    std::vector<std::string> alarms, statuses;
    for (int n = 0; n < 80; n++) {
        if (n % 2 == 0) {
            alarms.push_back(id(n) + "A.dat");
            alarms.push_back(id(n) + "D.dat");
        } else {
            statuses.push_back(id(n) + (n % 4 == 1 ? "S.dat" : "T.dat"));
        }
    }
    for (const std::vector<std::string> *names : {&alarms, &statuses})
        for (const std::string &name : *names)
            zmTestWriteFile(folder() + "/" + name, "x");
    GatewayConfig config;
    manager_ = std::make_unique<AlarmManager>(config, nullptr, factory_);
    // No agent watched: the floor of 100 is the bound.
    manager_->writeNotSetStatus("C1", "V1");
    ASSERT_TRUE(zmTestEventually([&] { return packets().size() == 100; })) << packets().size();
    std::vector<std::string> want = alarms;
    want.insert(want.end(), statuses.begin() + 21, statuses.end());
    want.push_back(localStamp(kNow) + "S.dat");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(packets(), want);
    EXPECT_EQ(logCount("Removed 21 old not consumed packets"), 1u);
    EXPECT_EQ(logCount("Removing old not consumed packet"), 0u) << "one line a pass, not one a file";

    // Twenty alarms more: every status goes, then the oldest alarms, each
    // with its diagnostic.
    for (int n = 100; n < 120; n++)
        for (const char *kind : {"A.dat", "D.dat"})
            zmTestWriteFile(folder() + "/" + id(n) + kind, "x");
    manager_->writeNotSetStatus("C1", "V1");
    ASSERT_TRUE(zmTestEventually([&] { return logCount("Removed 41 old not consumed packets") == 1; }));
    const std::vector<std::string> left = packets();
    EXPECT_EQ(left.size(), 100u);
    for (const std::string &name : left) {
        EXPECT_TRUE(name[14] == 'A' || name[14] == 'D') << name << ": a status kept before an alarm";
        const std::string other = name.substr(0, 14) + (name[14] == 'A' ? "D.dat" : "A.dat");
        EXPECT_TRUE(std::count(left.begin(), left.end(), other)) << name << " without its pair";
    }
    EXPECT_EQ(left.front(), id(20) + "A.dat") << "the ten oldest alarms went";
}

// Without a thread for the remover the manager still writes its packets; the
// folder is then left to the agent that consumes it.
TEST_F(AlarmTest, WithoutAThreadForTheRemoverPacketsAreStillWritten)
{
    {
        ZmNoNewThreads full;
        manager(1);
    }
    EXPECT_EQ(
        logCount("No thread for the packet remover (Resource temporarily unavailable), old packets are not "
                 "removed"),
        1u);
    manager_->writeNotSetStatus("C1", "V1");
    manager_->writeNotSetStatus("C2", "V2");
    EXPECT_EQ(packets().size(), 2u);
    EXPECT_EQ(logCount("Packet remover thread started"), 0u);
}
} // namespace
