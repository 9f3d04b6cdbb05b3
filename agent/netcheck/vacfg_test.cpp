#include "agent/netcheck/vacfg.h"

#include <functional>

#include "agent/netcheck/snmp.h"
#include "agent/netcheck/va_fixture.h"

namespace
{

class VaCfg : public ZmVaTest
{
protected:
    void SetUp() override
    {
        ZmVaTest::SetUp();
        setList("VA1\t10.0.0.1\t10.0.0.2\tsecret-ro\n");
        rec = va("VA1");
        zmVaDeviceInit(rec);
    }

    // The zmVaParseCfg lines a parse writes, without their prefix.
    std::vector<std::string> parse(const std::string &text)
    {
        size_t from = logSize();
        zmVaParseCfg(rec, text);
        std::vector<std::string> lines;
        std::string log = logSince(from);
        const std::string prefix = "zmVaParseCfg(): ";
        for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
            lines.push_back(log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()));
        return lines;
    }

    zmVaCfgRec *rec = nullptr;
};

TEST_F(VaCfg, EveryTagSetsItsField)
{
    std::vector<std::string> lines =
        parse("T0:900\nTO:0\t60\nVa:60\nVb:2\nVc:3\nVd:0\nVe:5\nVf:7\nVg:false\nVh:12.5\nVl:TRUE\nVm:250.5\n"
              "Vi:0\nVj:0\nVk:0\nVz:1\nVA:300\nVB:1800\nVC:20\nVD:4\nVF:1\nVG:1\nVH:1.5\nVI:0\nVJ:2.5\n"
              "VK:1\nVL:3.5\nVM:0\nVN:4.5\nVO:0\nVP:1\nVQ:0\nVR:0\nVZ:1\nXx:9\n");
    zmVaSettings want;
    want.trendFreq = 900;
    want.trendOn = 1;
    want.trendOverrideSecs = 60; // the flag is off: only recorded
    want.pingFreq = 60;
    want.pingTimeout = 2;
    want.pingEchoes = 3;
    want.detectPingFail = 0;
    want.pingTries = 5;
    want.pingDelay = 7;
    want.detectPktLoss = 0;
    want.pktLossThreshold = 12.5;
    want.detectSlow = 1;
    want.slowThreshold = 250.5;
    want.trendRspTime = want.trendPktLoss = want.trendAvail = 0;
    want.utilFreq = 300;
    want.integrityFreq = 1800;
    want.snmpTimeout = 20;
    want.snmpTries = 4;
    want.version = "1";
    want.inSerialLimit = 1.5;
    want.outSerial = 0;
    want.outSerialLimit = 2.5;
    want.inEthernetLimit = 3.5;
    want.outEthernet = 0;
    want.outEthernetLimit = 4.5;
    want.detectDevices = 0;
    want.trendProfile = want.trendBandwidth = 0;
    EXPECT_EQ(rec->dev.cfg, want);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(rec->dev.enabled, 1);
    // Both SNMP checks are due at the next run.
    EXPECT_EQ(rec->dev.nextUtil, 300);
    EXPECT_EQ(rec->dev.nextIntegrity, 1800);
}

TEST_F(VaCfg, RulesInTheirOrder)
{
    // Cases with a trend frequency get "T0:300" first (no trend line, trend on).
    using Change = std::function<void(zmVaSettings &)>;
    const Change none = [](zmVaSettings &) {};
    struct Case {
        const char *name;
        bool trend;
        const char *text, *versionFile;
        std::vector<std::string> lines;
        Change change;
    } cases[] = {
        {"defaults", true, "", nullptr, {}, none},
        {"trend override",
         false,
         "TO:1\t900\nVi:0\nVj:0\nVk:0\nVQ:0\nVR:0\n",
         nullptr,
         {"Trend override enabled and set to 900 seconds for 'VA1'."},
         [](zmVaSettings &s) {
             s.trendOverride = 1;
             s.trendOverrideSecs = s.trendFreq = 900;
             s.trendOn = 1;
         }},
        {"ping frequency 0",
         true,
         "Va:0\n",
         nullptr,
         {"Ping frequency < 1. Disabling ping for 'VA1'. "},
         [](zmVaSettings &s) { s.pingFreq = s.pingOn = 0; }},
        {"no trend frequency",
         false,
         "VQ:1\n",
         nullptr,
         {"Trend frequency < 1. Disabling trend for 'VA1'. "},
         [](zmVaSettings &s) { s.trendProfile = s.trendBandwidth = 0; }},
        {"no change detection",
         true,
         "VO:0\nVP:0\n",
         nullptr,
         {"Snmp detect connected device changes and detect profile changes both off. Setting integrity "
          "frequency to 0 for 'VA1'. ",
          "Snmp Integrity frequency < 1. Disabling snmp integrity for 'VA1'. "},
         [](zmVaSettings &s) { s.detectDevices = s.detectProfile = s.integrityFreq = s.integrityOn = 0; }},
        {"integrity frequency 0",
         true,
         "VB:0\n",
         nullptr,
         {"Snmp Integrity frequency < 1. Disabling snmp integrity for 'VA1'. "},
         [](zmVaSettings &s) { s.integrityFreq = s.integrityOn = 0; }},
        {"no utilization switch",
         true,
         "VG:0\nVI:0\nVK:0\nVM:false\n",
         nullptr,
         {"All SMP utilization settings are off. Setting utilization frequency to 0 for 'VA1'. ",
          "Snmp Utilization frequency < 1. Disabling snmp utilization for 'VA1'. "},
         [](zmVaSettings &s) {
             s.inSerial = s.outSerial = s.inEthernet = s.outEthernet = 0;
             s.utilFreq = s.utilOn = 0;
         }},
        {"utilization frequency below 1",
         true,
         "VA:-5\n",
         nullptr,
         {"Snmp Utilization frequency < 1. Disabling snmp utilization for 'VA1'. "},
         [](zmVaSettings &s) {
             s.utilFreq = -5;
             s.utilOn = 0;
         }},
        {"both SNMP checks off",
         true,
         "VA:0\nVB:0\n",
         nullptr,
         {"Snmp Integrity frequency < 1. Disabling snmp integrity for 'VA1'. ",
          "Snmp Utilization frequency < 1. Disabling snmp utilization for 'VA1'. ",
          "SNMP Integrity and SNMP Utilization frequency disabled. Disabling whole snmp for 'VA1'. "},
         [](zmVaSettings &s) {
             s.utilFreq = s.utilOn = s.integrityFreq = s.integrityOn = 0;
             s.snmpOn = s.trendProfile = s.trendBandwidth = 0;
         }},
        {"version 3 is not taken", true, "VF:3\n", nullptr, {}, none},
        {"version 2", true, "VF:1\nVF:2\n", nullptr, {}, [](zmVaSettings &s) { s.version = "2"; }},
        {"version override",
         true,
         "VF:2c\n",
         "1\n",
         {"SNMP version override set to '1' for 'VA1'."},
         [](zmVaSettings &s) { s.version = "1"; }},
        {"version override with blanks",
         true,
         "VF:1\n",
         "2c \t\r\n\n",
         {"SNMP version override set to '2c' for 'VA1'."},
         [](zmVaSettings &s) { s.version = "2c"; }},
        {"version override of another text", true, "", "3\n", {}, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path("virtualAgents/VA1.version"));
        if (c.versionFile)
            write("virtualAgents/VA1.version", c.versionFile);
        size_t agentFrom = logSize("log/agent.dbg");
        EXPECT_EQ(parse(std::string(c.trend ? "T0:300\n" : "") + c.text), c.lines);
        zmVaSettings want;
        if (c.trend) {
            want.trendFreq = 300;
            want.trendOn = 1;
        }
        c.change(want);
        EXPECT_EQ(rec->dev.cfg, want);
        // The same lines go to agent.dbg.
        for (const std::string &line : c.lines)
            EXPECT_NE(logSince(agentFrom, "log/agent.dbg").find(line), std::string::npos) << line;
    }
}

TEST_F(VaCfg, ALaterConfigurationSwitchesChecksOnAgain)
{
    parse("T0:300\nVA:0\nVB:0\nVa:0\n");
    ASSERT_EQ(rec->dev.cfg.snmpOn, 0);
    ASSERT_EQ(rec->dev.cfg.utilOn, 0);
    EXPECT_TRUE(parse("T0:300\n").empty());
    EXPECT_EQ(rec->dev.cfg.snmpOn, 1);
    EXPECT_EQ(rec->dev.cfg.utilOn, 1);
    EXPECT_EQ(rec->dev.cfg.integrityOn, 1);
    EXPECT_EQ(rec->dev.cfg.pingOn, 1);
    EXPECT_EQ(rec->dev.nextUtil, 600);
}

TEST_F(VaCfg, PortSpeedOverrides)
{
    parse("T0:300\nVS:1=100\t2=10.9\t=5\tnoequals\nVS:1=200\n");
    auto &o = rec->dev.speedOverrides;
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].port, 1);
    EXPECT_DOUBLE_EQ(o[0].speed, 200);
    EXPECT_EQ(o[0].speedUsed, 200 * 131072);
    EXPECT_EQ(o[1].speedUsed, 10 * 131072);
    EXPECT_EQ(o[2].port, -1); // an empty port number reads -1, as every empty number
    for (auto &e : o)
        EXPECT_EQ(e.inUse, 1);
    // A speed beyond 32 bits of units holds at the largest.
    parse("VS:2=1e12\n");
    EXPECT_EQ(o[1].speedUsed, 2147483647);
    EXPECT_EQ(o[0].inUse, 0);
    EXPECT_EQ(o[1].inUse, 1);
    parse("T0:300\n");
    ASSERT_EQ(o.size(), 3u);
    for (auto &e : o)
        EXPECT_EQ(e.inUse, 0);
}

TEST_F(VaCfg, LinesThatAreNoTags)
{
    parse("T0:300\r\nVb:7\r\n//:5\nVa:\nVc 9\nVe\n\nXX:1\nVd:0+\nVf:9\n");
    zmVaSettings want;
    want.trendFreq = 300;
    want.trendOn = 1;
    want.pingTimeout = 7;
    // "Vd:0+" joins the next line into its value: "0+\nVf:9" is no switch.
    want.detectPingFail = 0;
    EXPECT_EQ(rec->dev.cfg, want);
}

TEST_F(VaCfg, TheExtensionSectionGoesToTheExtensionParser)
{
    parse("T0:300\nZM_EXT_SEPARATOR\nEXT\tmain\ntimeout=20\nVb:9\n");
    EXPECT_EQ(rec->dev.cfg.pingTimeout, 1);
    zmExtCfgRec *cfg = cfgOf(g_zmExt.tmp, "EXT", "VA1", "main");
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->enabled, 1);
    EXPECT_EQ(cfg->timeout, 20);
    EXPECT_EQ(g_zmExt.touched, 1);
    // A configuration without the section switches its cfgs off.
    g_zmExt.touched = 0;
    parse("T0:300\n");
    EXPECT_EQ(cfg->enabled, 0);
    EXPECT_EQ(g_zmExt.touched, 1);
}

TEST_F(VaCfg, ReadingTheFile)
{
    // Missing: the device is disabled.
    size_t from = logSize("log/agent.dbg");
    EXPECT_EQ(zmVaReadCfg(rec), 0);
    EXPECT_EQ(rec->dev.enabled, 0);
    EXPECT_EQ(rec->dev.crc, 0u);
    EXPECT_NE(logSince(from, "log/agent.dbg").find("zmVaReadCfg(): Failed to read cfg for clientid 'VA1'.\n"),
              std::string::npos);
    EXPECT_TRUE(vaDps().empty());

    // The first read restores the trend time and clears every class.
    const std::string text = "T0:300\r\nVa:60\r\n";
    write("virtualAgents/VA1.va", text);
    write("virtualAgents/state/VA1.zmt", "1705400000");
    EXPECT_EQ(zmVaReadCfg(rec), 1);
    EXPECT_EQ(rec->dev.crc, zmCrc32Update(0, text.data(), text.size()));
    EXPECT_EQ(rec->dev.cfg.pingFreq, 60);
    EXPECT_EQ(rec->dev.nextTrend, 1705400000);
    EXPECT_EQ(rec->dev.firstRead, 0);
    std::vector<ZmExtDp> points = vaDps();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].file, "20240115120000S.dat");
    EXPECT_EQ(points[0].payload, status("VA1", "nNcBe"));

    // Later reads queue nothing.
    write("virtualAgents/VA1.va", "T0:600\n");
    EXPECT_EQ(zmVaReadCfg(rec), 1);
    EXPECT_EQ(rec->dev.cfg.trendFreq, 600);
    EXPECT_EQ(vaDps().size(), 1u);
}

TEST_F(VaCfg, FileNamesOnlyForPlainIds)
{
    EXPECT_EQ(zmVaFilePath("VA1", ".va"), path("virtualAgents/VA1.va"));
    EXPECT_EQ(zmVaFilePath("a.b", ".zmt", true), path("virtualAgents/state/a.b.zmt"));
    for (const char *id : {"..", "a/b", "a\\b", "", "x\ny"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(zmVaFilePath(id, ".version"), "");
        EXPECT_EQ(zmVaFilePath(id, ".zmp", true), "");
    }
    // A record whose id is not plain reads nothing and writes nothing.
    write("x.version", "1\n");
    rec->clientId = "../x";
    EXPECT_EQ(zmVaReadCfg(rec), 0);
    EXPECT_EQ(zmVaVersionOverride(rec), 0);
    EXPECT_EQ(zmVaTrendStateWrite(rec), 0);
}

TEST_F(VaCfg, StatusResets)
{
    zmVaDevice &d = rec->dev;
    for (zmVaAlarmSlot *s :
         {&d.pingUnresolved, &d.pingTimeoutAlarm, &d.rspTimeAlarm, &d.pktLossAlarm, &d.snmpUnresolved})
        s->active = 1;
    for (auto &o : d.oids)
        o.alarmActive = 1;
    EXPECT_EQ(zmVaResetStatus(rec, zmVaSide::Ping), 1);
    EXPECT_EQ(d.pingTimeoutAlarm.active + d.rspTimeAlarm.active + d.pktLossAlarm.active +
                  d.pingUnresolved.active,
              0);
    EXPECT_EQ(d.snmpUnresolved.active, 1);
    EXPECT_EQ(zmVaResetStatus(rec, zmVaSide::Snmp), 1);
    EXPECT_EQ(d.snmpUnresolved.active, 0);
    for (auto &o : d.oids)
        EXPECT_EQ(o.alarmActive, 0);
    std::vector<std::string> payloads = vaPayloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], status("VA1", "Nc"));
    // Same second: the next status id, the same time texts.
    EXPECT_EQ(vaDps()[1].file, "20240115120001S.dat");
    EXPECT_EQ(payloads[1], status("VA1", "nBe"));
}

TEST_F(VaCfg, TheNineDescriptors)
{
    const auto &o = rec->dev.oids;
    ASSERT_EQ(o.size(), 9u);
    EXPECT_EQ(o[0].oid, ".1.3.6.1.2.1.17.4.3.1.2");
    EXPECT_EQ(o[0].cls, 'e');
    EXPECT_EQ(o[0].description, "mac to bridge");
    EXPECT_EQ(o[3].oid, o[2].oid);
    EXPECT_NE(o[3].cls, o[2].cls);
    EXPECT_EQ(o[8].oid, ".1.3.6.1.2.1.1");
    EXPECT_EQ(o[8].cls, 'n');
}

TEST_F(VaCfg, TrendState)
{
    rec->dev.nextTrend = 1705400000;
    EXPECT_EQ(zmVaTrendStateWrite(rec), 1);
    EXPECT_EQ(read("virtualAgents/state/VA1.zmt"), "1705400000");
}

TEST_F(VaCfg, PrintHidesTheCommunity)
{
    setList("VA1\t10.0.0.1\t10.0.0.2\tsecret-ro\nVA2\th\ts\tother-secret\n");
    zmVaDeviceInit(va("VA2"));
    parse("T0:300\nVF:1\n");
    size_t from = logSize("log/agent.dbg");
    zmVaCfgPrint("test");
    std::string text = logSince(from, "log/agent.dbg");
    EXPECT_NE(text.find("Virtual Agent Cfg (test):\n"), std::string::npos);
    EXPECT_NE(text.find("'VA1'"), std::string::npos);
    EXPECT_NE(text.find("version '1'"), std::string::npos);
    EXPECT_NE(text.find("Client ID: 'VA2'"), std::string::npos);
    EXPECT_NE(text.find("NO CFG FOR THIS CLIENTID"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("********"), std::string::npos);
    EXPECT_NE(read("log/virtualAgent.dbg").find("Virtual Agent Cfg (test):\n"), std::string::npos);
}

} // namespace
