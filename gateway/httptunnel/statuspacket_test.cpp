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
