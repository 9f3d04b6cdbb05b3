#include "agent/netcheck/vaintegrity.h"

#include <gtest/gtest.h>

#include "agent/netcheck/vaworker_fixture.h"

namespace
{

class VaIntegrity : public ZmVaWorkerTest
{
protected:
    zmVaCheckState &checks() { return zmVaChecks(worker.va->dev); }
    zmSnmpMapping &mapping(int key, const char *name)
    {
        zmSnmpMapping &m = zmVaMapping(checks(), key);
        m.name = name;
        return m;
    }
    // One forwarding-table walk of (bridge port, MAC OID suffix) answers.
    void fdbWalk(const std::vector<std::pair<int, const char *>> &answers)
    {
        zmSnmpMappingMark(checks());
        for (const auto &[bridgePort, suffix] : answers)
            zmSnmpMapEntrySet(checks(), bridgePort,
                              zmSnmpMacFromOid(std::string(".1.3.6.1.2.1.17.4.3.1.2.") + suffix));
    }
    // One profile walk of (OID, value) answers, as processSnmpGetProfile takes it.
    void profileWalk(const std::vector<std::pair<std::string, std::string>> &answers)
    {
        zmSnmpProfileMark(checks());
        worker.va->dev.profileKnown = 1;
        for (const auto &[oid, value] : answers)
            zmSnmpProfileEntrySet(checks(), oid, value);
    }
    std::string bodyOf(const std::string &payload)
    {
        size_t at = 0;
        for (int i = 0; i < 5; i++)
            at = payload.find('\n', at) + 1;
        return payload.substr(at);
    }
};

TEST_F(VaIntegrity, MacTextsOfForwardingTableOids)
{
    for (auto [oid, mac] : std::vector<std::pair<const char *, const char *>>{
             {".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77.94", "001A2B3C4D5E"},
             {".1.3.6.1.2.1.17.4.3.1.2.255.255.255.255.255.255", "FFFFFFFFFFFF"},
             {".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77", ""},
             {".1.3.6.1.2.1.17.4.3.1.2.0.26.43.60.77.94.1", ""},
             {".1.3.6.1.2.1.17.4.3.1.2", ""}}) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(zmSnmpMacFromOid(oid), mac);
    }
}

TEST_F(VaIntegrity, AMacThatMovesGivesOneAlarmWithBothPorts)
{
    device("T0:300\n");
    mapping(3, "Fa0/3");
    mapping(5, "Fa0/5");
    // The first walk learns; bridge port 9 has no mapping and is dropped.
    fdbWalk({{3, "0.26.43.60.77.94"}, {9, "1.2.3.4.5.6"}});
    ASSERT_EQ(checks().mappings[0].entries.size(), 1u);
    EXPECT_EQ(checks().mappings[0].entries[0].mac, "001A2B3C4D5E");
    fdbWalk({{3, "0.26.43.60.77.94"}});
    zmVaPortMapAlarm(&worker);
    EXPECT_TRUE(points().empty());

    fdbWalk({{5, "0.26.43.60.77.94"}});
    zmVaPortMapAlarm(&worker);
    auto pts = points();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_EQ(pts[0].first, 'A');
    EXPECT_EQ(bodyOf(pts[0].second), "e\nif3 Fa0/3 [001A2B3C4D5E]\n3\n\ne\nif5 Fa0/5 [001A2B3C4D5E]\n2\n\n");
    EXPECT_EQ(bodyOf(pts[1].second), "D\n\n");
    EXPECT_NE(entries("log/alarm.dbg").find("INITAL DIAG:\n"), std::string::npos);

    // Back to port 3: the entry that left port 3 is taken again, none added.
    clearQueue();
    fdbWalk({{3, "0.26.43.60.77.94"}});
    EXPECT_EQ(checks().mappings[0].entries.size(), 1u);
    EXPECT_EQ(checks().mappings[1].entries.size(), 1u);
    zmVaPortMapAlarm(&worker);
    ASSERT_EQ(points().size(), 2u);
    EXPECT_EQ(bodyOf(points()[0].second),
              "e\nif3 Fa0/3 [001A2B3C4D5E]\n2\n\ne\nif5 Fa0/5 [001A2B3C4D5E]\n3\n\n");
}

// An entry absent from two walks in a row is taken by the next new MAC of
// its port; the MAC it held is new again when it comes back.
TEST_F(VaIntegrity, AnEntryGoneForTwoWalksTakesTheNextNewMac)
{
    device("T0:300\n");
    mapping(3, "Fa0/3");
    const char *a = "0.26.43.60.77.94", *b = "0.26.43.60.77.95";
    fdbWalk({{3, a}});
    fdbWalk({});
    fdbWalk({});
    fdbWalk({{3, b}});
    const zmSnmpMapping &m = checks().mappings[0];
    ASSERT_EQ(m.entries.size(), 1u);
    EXPECT_EQ(m.entries[0].mac, "001A2B3C4D5F");
    fdbWalk({{3, b}, {3, a}});
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].mac, "001A2B3C4D5F");
    EXPECT_EQ(m.entries[1].mac, "001A2B3C4D5E");
    EXPECT_EQ(m.entries[1].isNew, 1);
}

TEST_F(VaIntegrity, ProfileChangesButNotTheUptime)
{
    device("T0:300\n");
    const std::string up = ".1.3.6.1.2.1.1.3.0", name = ".1.3.6.1.2.1.1.5.0", loc = ".1.3.6.1.2.1.1.6.0";
    profileWalk({{up, "100"}, {name, "sw1"}, {loc, "room 1"}});
    profileWalk({{up, "200"}, {name, "sw1"}, {loc, "room 1"}});
    zmSnmpProfileChangeCheck(&worker);
    EXPECT_TRUE(points().empty());

    profileWalk({{up, "300"}, {name, "sw2"}, {".1.3.6.1.2.1.1.4.0", "ops"}});
    zmSnmpProfileChangeCheck(&worker);
    auto pts = points();
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].first, 'g');
    EXPECT_EQ(bodyOf(pts[0].second), "H\n.1.3.6.1.2.1.1.5.0\n4sw1\n5sw2\n\nH\n.1.3.6.1.2.1.1.6.0\n3room 1\n\n"
                                     "H\n.1.3.6.1.2.1.1.4.0\n2ops\n\n");

    // The trend carries the present entries only.
    clearQueue();
    EXPECT_EQ(zmVaBuildTrendPkt(&worker), 1);
    ASSERT_EQ(points().size(), 1u);
    EXPECT_EQ(points()[0],
              (std::pair<char, std::string>{'F', "VA1\nVAR1\n20240115120000\n20240115120000\nS\n\n"
                                                 "?.1.3.6.1.2.1.1.3.0\n300\n?.1.3.6.1.2.1.1.5.0\nsw2\n"
                                                 "?.1.3.6.1.2.1.1.4.0\nops\n"}));
    // Nothing present, no trend.
    clearQueue();
    profileWalk({});
    EXPECT_EQ(zmVaBuildTrendPkt(&worker), 0);
    EXPECT_TRUE(points().empty());
}

// A device's texts hold line ends (a system description often has several)
// and may be in another code page: each is one valid UTF-8 line of the
// packets that carry it.
TEST_F(VaIntegrity, DeviceTextsAreOneValidLineInEveryPacket)
{
    device("T0:300\n");
    const std::string descr = ".1.3.6.1.2.1.1.1.0", name = ".1.3.6.1.2.1.1.5.0";
    profileWalk({{descr, "Switch OS 4.2"}, {name, "sw1"}});
    profileWalk({{descr, "Switch OS 4.3\r\n?.1.3.6.1.2.1.1.5.0\nforged"},
                 {name, "K\xfc"
                        "che"}});
    zmSnmpProfileChangeCheck(&worker);
    ASSERT_EQ(points().size(), 1u);
    EXPECT_EQ(bodyOf(points()[0].second),
              "H\n.1.3.6.1.2.1.1.1.0\n4Switch OS 4.2\n5Switch OS 4.3  ?.1.3.6.1.2.1.1.5.0 "
              "forged\n\nH\n.1.3.6.1.2.1.1.5.0\n4sw1\n5K\xEF\xBF\xBD"
              "che\n\n");
    clearQueue();
    EXPECT_EQ(zmVaBuildTrendPkt(&worker), 1);
    ASSERT_EQ(points().size(), 1u);
    std::string trend = points()[0].second;
    EXPECT_EQ(trend.substr(trend.find("\nS\n\n") + 4),
              "?.1.3.6.1.2.1.1.1.0\nSwitch OS 4.3  ?.1.3.6.1.2.1.1.5.0 forged\n"
              "?.1.3.6.1.2.1.1.5.0\nK\xEF\xBF\xBD"
              "che\n");
    EXPECT_EQ(checks().profile[0].value, "Switch OS 4.3\r\n?.1.3.6.1.2.1.1.5.0\nforged") << "kept as given";

    // An interface name in the port-map alarm.
    clearQueue();
    mapping(3, "Fa0/3\nif9 forged");
    fdbWalk({{3, "0.26.43.60.77.94"}});
    fdbWalk({{3, "0.26.43.60.77.94"}});
    mapping(5, "Fa0/5");
    fdbWalk({{5, "0.26.43.60.77.94"}});
    zmVaPortMapAlarm(&worker);
    ASSERT_FALSE(points().empty());
    EXPECT_EQ(bodyOf(points()[0].second),
              "e\nif3 Fa0/3 if9 forged [001A2B3C4D5E]\n3\n\ne\nif5 Fa0/5 [001A2B3C4D5E]\n2\n\n");
}

TEST_F(VaIntegrity, TheStateFileKeepsValuesWholeAcrossARestart)
{
    zmVaCfgRec *r = device("T0:300\n");
    const std::string descr = ".1.3.6.1.2.1.1.1.0", name = ".1.3.6.1.2.1.1.5.0";
    const std::string text = "Switch OS 4.2\r\nCopyright -> 2024 \\ vendor\r\n";
    profileWalk({{descr, text}, {name, "sw1"}});
    ASSERT_EQ(zmVaProfileStateWrite(r), 1);
    profileWalk({{descr, text}, {name, "sw2"}});
    ASSERT_EQ(zmVaProfileStateWrite(r), 1);
    EXPECT_EQ(read("virtualAgents/state/VA1.zmp"),
              ".1.3.6.1.2.1.1.1.0 -> Switch OS 4.2\\r\\nCopyright -> 2024 \\\\ vendor\\r\\n\n"
              ".1.3.6.1.2.1.1.5.0 -> sw2\nEOF");
    EXPECT_NE(read("virtualAgents/state/VA1.zmp1").find("sw1"), std::string::npos);

    struct Case {
        const char *name;
        bool cutZmp;
        const char *expectName;
    };
    for (const Case &c : {Case{"whole .zmp", false, "sw2"}, Case{".zmp cut short", true, "sw1"}}) {
        SCOPED_TRACE(c.name);
        if (c.cutZmp)
            write("virtualAgents/state/VA1.zmp", ".1.3.6.1.2.1.1.5.0 -> sw");
        // A restart: a device without checks, read from the state file.
        r->dev.checks.reset();
        r->dev.profileKnown = 0;
        r->dev.firstProfile = 1;
        ASSERT_EQ(zmVaProfileStateRead(r), 1);
        EXPECT_TRUE(r->dev.profileKnown);
        EXPECT_FALSE(r->dev.firstProfile);
        ASSERT_EQ(checks().profile.size(), 2u);
        EXPECT_EQ(checks().profile[0].value, text);
        EXPECT_EQ(checks().profile[1].value, c.expectName);
        // The same values walked again report nothing.
        clearQueue();
        profileWalk({{descr, text}, {name, c.expectName}});
        zmSnmpProfileChangeCheck(&worker);
        EXPECT_TRUE(points().empty());
    }
    // Neither file whole: nothing read.
    write("virtualAgents/state/VA1.zmp1", "x -> y\n");
    r->dev.checks.reset();
    EXPECT_EQ(zmVaProfileStateRead(r), 0);
}

} // namespace
