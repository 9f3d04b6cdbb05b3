// The SNMP checks of a virtual agent against snmpd serving an interface
// table, ifName and a bridge forwarding table from rows the tests rewrite.
#include <gtest/gtest.h>

#include "agent/netcheck/snmplib.h"
#include "agent/netcheck/vaintegrity.h"
#include "agent/netcheck/vautil.h"
#include "agent/netcheck/vaworker_fixture.h"
#include "tests/support/snmppeer_fixture.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/registry.h"

namespace
{

const std::vector<std::string> kRoots = {".1.3.6.1.2.1.2.2.1", ".1.3.6.1.2.1.31.1.1.1.1",
                                         ".1.3.6.1.2.1.17.4.3.1.2"};

class VaSnmp : public ZmVaWorkerTest
{
protected:
    void SetUp() override
    {
        ZmVaWorkerTest::SetUp();
        zmSnmpInit();
        setRows(500, 100, 3);
        int port = peer.start(0, kRoots);
        if (port < 0)
            GTEST_SKIP() << "snmpd did not start: " << peer.errors();
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "SnmpPort", zmRegValueDword(port)),
                  ZM_ERROR_SUCCESS);
    }

    // Ports 1 (Ethernet, 1000 bit/s), 3 (Ethernet, 10 Mbit/s) and 9
    // (serial); the octet counters of port 1; the MAC 0.26.43.60.77.94 on
    // bridge port macPort. outOctets < 0: no outbound counters.
    void setRows(uint32_t inOctets, int64_t outOctets, int macPort)
    {
        const std::string t = ".1.3.6.1.2.1.2.2.1.";
        std::vector<ZmSnmpPeer::Row> rows;
        for (int i : {1, 3, 9}) {
            std::string n = std::to_string(i);
            rows.push_back({t + "2." + n, "string", "port" + n});
            rows.push_back({t + "3." + n, "integer", i == 9 ? "23" : "6"});
            rows.push_back({t + "5." + n, "gauge", i == 1 ? "1000" : "10000000"});
            rows.push_back({t + "10." + n, "counter", i == 1 ? std::to_string(inOctets) : "0"});
            if (outOctets >= 0)
                rows.push_back({t + "16." + n, "counter", i == 1 ? std::to_string(outOctets) : "0"});
            rows.push_back({".1.3.6.1.2.1.31.1.1.1.1." + n, "string", "Fa0/" + n});
        }
        rows.push_back({".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77.94", "integer", std::to_string(macPort)});

        peer.setTable(rows);
    }

    void newRun()
    {
        zmVaCheckState &c = zmVaChecks(worker.va->dev);
        c.typesWalked = c.speedsWalked = c.namesWalked = c.profileWalked = 0;
    }

    std::string alarms() const
    {
        std::string out;
        for (const ZmExtDp &d : vaDps())
            if (d.type == 'A')
                out += d.payload;
        return out;
    }

    ZmSnmpPeer peer;
};

TEST_F(VaSnmp, TheFirstMappingLearnsAndAMovedMacAlarms)
{
    device("T0:300\nVP:0\n");
    zmVaPortMapCheck(&worker);
    EXPECT_TRUE(alarms().empty()) << workerLog();
    const zmVaCheckState &c = zmVaChecks(worker.va->dev);
    ASSERT_EQ(c.mappings.size(), 3u);
    EXPECT_EQ(c.mappings[1].key, 3);
    EXPECT_EQ(c.mappings[1].name, "Fa0/3");
    ASSERT_EQ(c.mappings[1].entries.size(), 1u);
    EXPECT_EQ(c.mappings[1].entries[0].mac, "001A2B3C4D5E");

    setRows(500, 100, 9);
    newRun();
    zmVaPortMapCheck(&worker);
    std::string a = alarms();
    EXPECT_NE(a.find("e\nif3 Fa0/3 [001A2B3C4D5E]\n3\n\ne\nif9 Fa0/9 [001A2B3C4D5E]\n2\n\n"),
              std::string::npos)
        << a;
}

TEST_F(VaSnmp, TheFirstProfileWalkLearnsAndAMovingUptimeIsNoChange)
{
    zmVaCfgRec *r = device("T0:300\nVO:0\n");
    zmVaIntegrityCheck(&worker);
    EXPECT_TRUE(vaDps().empty()) << workerLog();
    EXPECT_GE(zmVaChecks(r->dev).profile.size(), 7u);
    EXPECT_NE(read("virtualAgents/state/VA1.zmp")
                  .find(std::string(".1.3.6.1.2.1.1.5.0 -> ") + zmsnmptest::kSysNameValue + "\n"),
              std::string::npos);
    // snmpd's uptime moves between the walks; nothing else does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    newRun();
    zmVaIntegrityCheck(&worker);
    EXPECT_TRUE(vaDps().empty());
    const zmVaCheckState &c = zmVaChecks(r->dev);
    bool upChanged = false;
    for (const zmSnmpProfileEntry &e : c.profile)
        upChanged = upChanged || (e.oid == ".1.3.6.1.2.1.1.3.0" && e.changed);
    EXPECT_TRUE(upChanged);
}

TEST_F(VaSnmp, UtilizationOfTheCountersWithAnOverrideAndAFailedOutboundWalk)
{
    device("T0:300\nVL:50\nVN:50\nVS:3=100\n");
    zmVaSnmpUtilization(&worker);
    zmVaCheckState &c = zmVaChecks(worker.va->dev);
    ASSERT_EQ(c.ports.size(), 3u) << workerLog();
    EXPECT_EQ(zmVaPort(c, 1).speed, 1000u);
    // The override's port speed used: 100 multiplied by 131072.
    EXPECT_EQ(zmVaPort(c, 3).speed, 100u * 131072u);
    EXPECT_EQ(zmVaPort(c, 9).type, 's');
    EXPECT_EQ(zmVaPort(c, 1).name, "port1");
    EXPECT_TRUE(alarms().empty());

    // 10 s later port 1 took 1000 bytes in (80 % of 1000 bit/s), and the
    // outbound counters are gone: the inbound alarm still goes out.
    zmPlatClockAdvance(10 * 1000);
    setRows(1500, -1, 3);
    zmVaSnmpUtilization(&worker);
    const zmVaSnmpPort &p1 = zmVaPort(c, 1);
    EXPECT_EQ(p1.dir[ZM_VA_IN].delta, 1000u);
    EXPECT_DOUBLE_EQ(p1.dir[ZM_VA_IN].util, 80);
    std::string a = alarms();
    EXPECT_NE(a.find("B\nETH_IN[if1 port1]\n180.00\n650.00\n\n"), std::string::npos) << a;
    // The failed walk raised its own alarm.
    EXPECT_EQ(zmVaDescriptor(worker.va->dev, ".1.3.6.1.2.1.2.2.1.16", 'B')->alarmActive, 1);
    EXPECT_TRUE(p1.dir[ZM_VA_IN].alarm.active);
    EXPECT_FALSE(p1.dir[ZM_VA_IN].alarm.dpId.empty());
    EXPECT_FALSE(worker.va->dev.utilRaise);
}

// Without the SNMP library no request goes out, and a device's SNMP checks
// are no sample of it: no alarm or clear, no trend, no profile stored, each
// run saying why; the first run with the library walks the device.
TEST_F(VaSnmp, ChecksWithoutTheSnmpLibraryAreNoSampleOfTheDevice)
{
    zmVaCfgRec *r = device("T0:300\nVz:0\nVA:300\nVB:300\nVQ:1\nVR:1\nVL:1\nVN:1\n");
    {
        ZmTestHiddenLib noSnmp(zmSnmpLibHide);
        for (int run = 0; run < 2; run++) {
            zmVaWorkerRun(&worker);
            zmPlatClockAdvance(301 * 1000);
        }
    }
    for (const auto &[type, text] : points())
        EXPECT_EQ(std::string("ADSTFg").find(type), std::string::npos) << type << "\n" << text;
    EXPECT_FALSE(exists("virtualAgents/state/VA1.zmp"));
    EXPECT_TRUE(zmVaChecks(r->dev).ports.empty());
    EXPECT_NE(workerLog().find("allocPscIfNeeded(): The SNMP library "), std::string::npos) << workerLog();

    zmVaWorkerRun(&worker);
    EXPECT_NE(read("virtualAgents/state/VA1.zmp")
                  .find(std::string(".1.3.6.1.2.1.1.5.0 -> ") + zmsnmptest::kSysNameValue + "\n"),
              std::string::npos)
        << workerLog();
    EXPECT_EQ(zmVaChecks(r->dev).ports.size(), 3u);
}

class VaSnmpBrokenDevice : public ZmVaWorkerTest
{
};

// A device that keeps answering rising OIDs, short values or long ones: its
// walk ends at a cap (the count, or the bytes of its text), in the worker's
// log, and counts as a walk that answered.
TEST_F(VaSnmpBrokenDevice, AWalkThatReachesItsCapIsLogged)
{
    const std::string names = ".1.3.6.1.2.1.2.2.1.2";
    zmSnmpInit();
    device("T0:300\nVC:20\n");
    worker.va->dev.snmpAddress = "127.0.0.1";
    struct {
        const char *what;
        std::vector<std::string> values;
        bool byBytes;
    } cases[] = {{"short values", {}, false},
                 {"long values", {"--run", "30", "--value-bytes", "2000"}, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--root", names, "--rows", "0"};
        args.insert(args.end(), c.values.begin(), c.values.end());
        ZmSnmpStub stub;
        int port = stub.start("table", args);
        ASSERT_GT(port, 0) << stub.errors();
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Brightfold\\Zemra", "SnmpPort", zmRegValueDword(port)),
                  ZM_ERROR_SUCCESS);
        worker.va->dev.psc.reset(); // a session with the new port
        zmSnmpOidList answers;
        EXPECT_TRUE(zmVaWalkOid(&worker, names.c_str(), 'B', "zmGetInterfaceName", &answers));
        if (c.byBytes)
            EXPECT_LT(answers.size(), ZM_SNMP_WALK_BYTES_MAX / 2000);
        else
            EXPECT_EQ(answers.size(), ZM_SNMP_WALK_MAX);
        EXPECT_NE(workerLog().find("zmVaWalk(): The SNMP walk of " + names +
                                   " (interface name) for 'VA1' stopped at " +
                                   std::to_string(answers.size()) + " entries.\n"),
                  std::string::npos)
            << workerLog();
        EXPECT_EQ(zmVaDescriptor(worker.va->dev, names.c_str(), 'B')->alarmActive, 0);
    }
}

} // namespace
