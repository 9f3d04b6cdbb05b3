#include "agent/netcheck/vautil.h"

#include <gtest/gtest.h>

#include "agent/netcheck/vaintegrity.h"
#include "agent/netcheck/vaworker_fixture.h"

namespace
{

class VaUtil : public ZmVaWorkerTest
{
protected:
    zmVaSnmpPort &port(int ifIndex, char type, const char *name, uint32_t speed)
    {
        zmVaSnmpPort &p = zmVaPort(zmVaChecks(worker.va->dev), ifIndex);
        p.type = type;
        p.name = name;
        p.speed = speed;
        return p;
    }
};

TEST_F(VaUtil, CountersBecomeUtilizationAndKbs)
{
    device("T0:300\nVL:50\n");
    zmVaDevice &d = worker.va->dev;
    struct Case {
        const char *name;
        char type;
        uint32_t speed, first, second;
        long elapsed;
        bool listed;
        uint32_t delta;
        double util, kbs;
        double samples; // of the trend statistics
        bool raised;
    };
    const Case cases[] = {
        // 296 below the limit, then 200: one wrap.
        {"wrap", 'e', 100000000, 4294967000u, 200, 10, true, 496, 49 * 8 / 1e8 * 100, 49 / 1024.0, 1, false},
        {"speed 0", 'e', 0, 0, 100000000, 10, true, 100000000, 0, 0, 1, false},
        {"no time passed", 's', 1000, 0, 5000, 0, false, 5000, 0, 0, 1, false},
        {"capped at 100", 's', 1000, 0, 5000, 1, false, 5000, 100, 5000 / 1024.0, 1, true},
        // Not in the port list: alarms, adds nothing to the trend.
        {"unlisted Ethernet port", 'e', 1000, 0, 5000, 1, false, 5000, 100, 5000 / 1024.0, 0, true},
        {"type not known", 'o', 1000, 0, 5000, 1, true, 5000, 100, 5000 / 1024.0, 0, false},
    };
    int ifIndex = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zmVaSnmpPort &p = port(ifIndex++, c.type, "p", c.speed);
        d.utilRaise = 0;
        // The baseline measures nothing and gives no sample.
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, c.first, 0, c.listed);
        EXPECT_EQ(p.dir[ZM_VA_IN].delta, 0u);
        EXPECT_EQ(p.dir[ZM_VA_IN].utilStats.samples, 0);
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, c.second, c.elapsed, c.listed);
        const zmVaPortDir &pd = p.dir[ZM_VA_IN];
        EXPECT_EQ(pd.delta, c.delta);
        EXPECT_DOUBLE_EQ(pd.util, c.util);
        EXPECT_DOUBLE_EQ(pd.kbs, c.kbs);
        EXPECT_EQ(pd.utilStats.samples, c.samples);
        EXPECT_EQ(pd.kbsStats.samples, c.samples);
        EXPECT_EQ(pd.prevCounter, c.second);
        EXPECT_EQ(d.utilRaise == 1, c.raised);
        EXPECT_EQ(pd.alarm.active == 1, c.raised);
    }
}

TEST_F(VaUtil, PortListMatchesWholeNumbers)
{
    for (auto [list, port, in] : std::vector<std::tuple<const char *, int, bool>>{{"3", 3, true},
                                                                                  {"3 5", 3, true},
                                                                                  {"1 3 5", 3, true},
                                                                                  {"1 3", 3, true},
                                                                                  {"13 30", 3, false},
                                                                                  {"", 3, false}}) {
        SCOPED_TRACE(list);
        EXPECT_EQ(zmVaPortListed(list, port), in);
    }
    device("T0:300\n");
    write("virtualAgents/VA1.ports", "  1\t3\n\n 5 \n");
    zmSnmpPortListOverride(&worker);
    EXPECT_EQ(zmVaChecks(worker.va->dev).portsText, " 1 3 5");
    EXPECT_NE(read("log/vaThread0.dbg")
                  .find("zmSnmpPortListOverride(): Ethernet Port Override for 'VA1':\n 1 3 5\n"),
              std::string::npos);
    // A deleted file leaves the list in force.
    std::filesystem::remove(path("virtualAgents/VA1.ports"));
    zmSnmpPortListOverride(&worker);
    EXPECT_EQ(zmVaChecks(worker.va->dev).portsText, " 1 3 5");
}

TEST_F(VaUtil, AlarmsGoToTheDeviceQueueAndClearsToTheAgents)
{
    device("T0:300\nVL:50\nVN:50\nVH:10\n");
    zmVaDevice &d = worker.va->dev;
    port(3, 'e', "eth3", 8000);
    port(7, 's', "ser7", 8000);
    zmVaSnmpPort &e = zmVaPort(zmVaChecks(d), 3), &s = zmVaPort(zmVaChecks(d), 7);
    auto feed = [&](zmVaSnmpPort &p, int dir, uint32_t bytesPerSecond) {
        zmVaPortCounterUpdate(d, p, dir, p.dir[dir].prevCounter + bytesPerSecond * 10, 10, true);
    };
    for (zmVaSnmpPort *p : {&e, &s})
        for (int dir : {ZM_VA_IN, ZM_VA_OUT})
            zmVaPortCounterUpdate(d, *p, dir, 0, 0, true);
    feed(e, ZM_VA_IN, 800); // 80 %
    feed(e, ZM_VA_OUT, 100);
    feed(s, ZM_VA_IN, 200); // 20 % > 10
    ASSERT_TRUE(d.utilRaise);
    zmVaUtilAlarm(&worker);
    auto pts = points();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].first, 'A');
    std::string a = pts[0].second;
    EXPECT_EQ(a.substr(a.find("B\n")),
              "B\nETH_IN[if3 eth3]\n180.00\n650.00\n\nB\nSER_IN[if7 ser7]\n120.00\n610.00\n\n");
    std::string dg = pts[1].second;
    EXPECT_EQ(
        dg.substr(dg.find("P\n")),
        "P\nSNMP_IN\n?if3 eth3\n80.00\n?if7 ser7\n20.00\n\nP\nSNMP_OUT\n?if3 eth3\n10.00\n?if7 ser7\n0.00\n");
    std::string alarmId = a.substr(9, a.find('\n', 9) - 9);
    EXPECT_EQ(e.dir[ZM_VA_IN].alarm.dpId, alarmId);
    EXPECT_FALSE(e.dir[ZM_VA_IN].alarm.raised);
    EXPECT_NE(workerLog().find("ALARM: In Pkts on ethernet port 3 (80.000000 > 50.000000).\n"),
              std::string::npos);

    // 80 % to 20 %: the clear names the port and goes to the agent's own queue.
    clearQueue();
    d.utilRaise = d.utilClear = 0;
    feed(e, ZM_VA_IN, 200);
    ASSERT_TRUE(d.utilClear);
    zmVaUtilAlarm(&worker);
    EXPECT_TRUE(points().empty());
    auto own = dps("data");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].type, 'S');
    EXPECT_EQ(own[0].payload, head(alarmId) + "B\nETH_IN[if3 eth3]\n\n");
    EXPECT_NE(workerLog().find("CLEAR: In Pkts on ethernet port 3 (20.000000)\n"), std::string::npos);
    EXPECT_FALSE(e.dir[ZM_VA_IN].alarm.active || e.dir[ZM_VA_IN].alarm.cleared);
}

TEST_F(VaUtil, ANewSnmpPeerStartsFromABaselineWithNoOpenAlarm)
{
    struct {
        const char *name, *list;
        bool restarted;
    } cases[] = {
        {"ping host", "VA1\t192.0.2.9\t127.0.0.1\tzm-public\n", false},
        {"SNMP host", "VA1\t192.0.2.1\t127.0.0.2\tzm-public\n", true},
        {"community", "VA1\t192.0.2.1\t127.0.0.1\tzm-other\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        device("T0:300\nVL:50\n");
        zmVaDevice &d = worker.va->dev;
        zmVaCheckState &st = zmVaChecks(d);
        zmVaSnmpPort &p = port(3, 'e', "eth3", 8000);
        p.dir[ZM_VA_IN] = zmVaPortDir{};
        zmVaMapping(st, 3);
        // The old peer: a baseline near the counter's limit, then 80 %.
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, 4000000000u, 0, true);
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, 4000008000u, 10, true);
        ASSERT_TRUE(p.dir[ZM_VA_IN].alarm.active);
        d.firstMapping = d.firstUtil = 0;
        d.utilRaise = 0;

        setList(c.list);
        zmVaCfgUpdate(0);
        // The new peer's counter is low: a baseline, not a wrap of the old one.
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, 200, 10, true);
        EXPECT_EQ(p.dir[ZM_VA_IN].delta == 0, c.restarted);
        EXPECT_EQ(p.dir[ZM_VA_IN].utilStats.samples, c.restarted ? 0 : 2);
        // The server dropped the alarm with the reset: 80 % raises it anew.
        d.utilRaise = 0;
        zmVaPortCounterUpdate(d, p, ZM_VA_IN, 8200, 10, true);
        EXPECT_EQ(d.utilRaise == 1, c.restarted);
        EXPECT_EQ(d.firstUtil == 1, c.restarted);
        EXPECT_EQ(d.firstMapping == 1, c.restarted);
        // The lists never shrink.
        EXPECT_EQ(st.ports.size(), 1u);
        EXPECT_EQ(st.mappings.size(), 1u);
    }
}

TEST_F(VaUtil, BandwidthTrendTakesThePortsWithSamples)
{
    device("T0:300\nVI:0\n");
    zmVaDevice &d = worker.va->dev;
    port(3, 'e', "eth3", 8000);
    port(7, 's', "ser7", 8000);
    port(9, 'e', "eth9", 8000); // no samples
    zmVaSnmpPort &e = zmVaPort(zmVaChecks(d), 3), &s = zmVaPort(zmVaChecks(d), 7);
    for (zmVaSnmpPort *p : {&e, &s})
        for (int dir : {ZM_VA_IN, ZM_VA_OUT}) {
            zmVaPortCounterUpdate(d, *p, dir, 0, 0, true);
            zmVaPortCounterUpdate(d, *p, dir, 10240, 10, true);
        }
    sleeps.clear();
    EXPECT_EQ(zmSnmpBandwidthTrendPkt(&worker), 1);
    auto pts = points();
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].first, 'T');
    const char *stats100 = "\n1100.00\n2100.00\n3100.00\n4100.00\n50.00\n01\n\n";
    const char *stats1 = "\n11.00\n21.00\n31.00\n41.00\n50.00\n01\n\n";
    // Serial outbound is off (VI): neither its utilization nor its KB/s.
    EXPECT_EQ(pts[0].second, std::string("VA1\nVAR1\n20240115120000\n20240115120000\n") +
                                 "B\nETH_IN[if3 eth3]" + stats100 + "B\nETH_OUT[if3 eth3]" + stats100 +
                                 "B\nETH_IN_KBS[if3 eth3]" + stats1 + "B\nETH_OUT_KBS[if3 eth3]" + stats1 +
                                 "B\nSER_IN[if7 ser7]" + stats100 + "B\nSER_IN_KBS[if7 ser7]" + stats1);
    EXPECT_EQ(sleeps, std::vector<int64_t>{1000});
    EXPECT_EQ(e.dir[ZM_VA_IN].utilStats.samples, 0);
    clearQueue();
    EXPECT_EQ(zmSnmpBandwidthTrendPkt(&worker), 0);
    EXPECT_TRUE(points().empty());
}

} // namespace
