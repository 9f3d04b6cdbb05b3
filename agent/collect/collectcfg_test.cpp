#include "agent/collect/collectcfg.h"

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/collectcfg_entries.h"
#include "common/strings.h"
#include "sysinfo/processes.h"

#include <climits>
#include <functional>

namespace
{

class CollectCfg : public ZmCollectTest
{
protected:
    void parse(const std::string &text) { zmCollectCfgParse(text.c_str()); }
    template <class Rec> std::vector<Rec *> entries(const zmList &list)
    {
        std::vector<Rec *> out;
        for (zmListNode *n = list.head; n; n = n->next)
            out.push_back(static_cast<Rec *>(n->data));
        return out;
    }
};

struct LineCase {
    const char *text;
    std::function<bool()> holds;
    const char *what;
};

TEST_F(CollectCfg, LinesSetTheirFields)
{
    const zmAlarmCfgRec &a = g_zmAlarmCfg;
    const zmTrendCfgRec &t = g_zmTrendCfg;
    const LineCase cases[] = {
        {"A0:true", [&] { return a.alarmingEnabled == 1; }, "switch true"},
        {"A0:TRUE", [&] { return a.alarmingEnabled == 1; }, "switch TRUE"},
        {"A0:yes", [&] { return a.alarmingEnabled == 0; }, "switch yes is off"},
        {"A0:", [&] { return a.alarmingEnabled == 0; }, "too short: skipped"},
        {"CR:30", [&] { return g_zmCollect.pollRate == 30; }, "long"},
        {"CR:abc", [&] { return g_zmCollect.pollRate == 0; }, "no number gives 0"},
        {"T0:900", [&] { return t.rate == 900; }, "trend rate"},
        {"AF:x", [&] { return a.serviceTimeframe == 0; }, "int no number"},
        {"A6:1\t90\t300",
         [&] { return a.cpuBusy.enabled && a.cpuBusy.threshold == 90 && a.cpuBusy.overtime == 300; },
         "threshold"},
        {"A6:1", [&] { return a.cpuBusy.enabled && a.cpuBusy.threshold == 90 && a.cpuBusy.overtime == 300; },
         "partial threshold keeps the rest"},
        {"A6:1\t0\t60", [&] { return !a.cpuBusy.enabled && a.cpuBusy.overtime == 60; }, "threshold 0 is off"},
        {"A6:1\t\t",
         [&] { return !a.cpuBusy.enabled && a.cpuBusy.threshold == -1.0 && a.cpuBusy.overtime == 60; },
         "empty threshold: -1, off; a trailing TAB adds no field"},
        {"A6:1\t80\t\t", [&] { return a.cpuBusy.enabled && a.cpuBusy.overtime == -1; }, "empty overtime: -1"},
        {"AK:1\t1000\t0", [&] { return a.physMemMb.enabled && a.physMemMb.overtime == 0; }, "AK"},
        {"Aa:1", [&] { return a.alarmOnPubApps == 1 && a.alarmOnApps == 0; }, "case-sensitive keys"},
        {"AA:1", [&] { return a.alarmOnApps == 1; }, "AA"},
        {"T2:1", [&] { return t.memory == 1; }, "T2"},
        {"# :comment", [&] { return true; }, "comment"},
        {"//:1", [&] { return true; }, "comment //"},
        {"A1=1", [&] { return a.alarmOnReboot == 0; }, "no colon"},
        {"ZZ:1", [&] { return true; }, "unknown key"},
        {"LA:0", [&] { return g_zmCollect.advLog == 0; }, "LA"},
    };
    for (const LineCase &c : cases) {
        parse(c.text);
        EXPECT_TRUE(c.holds()) << c.what << ": " << c.text;
    }
}

TEST_F(CollectCfg, MissingKeysKeepTheirValues)
{
    parse("T0:900\nA0:1\nCR:20\n");
    parse("T1:1\n");
    EXPECT_EQ(g_zmTrendCfg.rate, 900);
    EXPECT_EQ(g_zmAlarmCfg.alarmingEnabled, 1);
    EXPECT_EQ(g_zmCollect.pollRate, 20);
    // A key given twice takes its last value.
    parse("CR:5\nCR:7");
    EXPECT_EQ(g_zmCollect.pollRate, 7);
}

TEST_F(CollectCfg, SeparatorEndsTheSection)
{
    parse("A0:1\nZM_EXT_SEPARATOR\nA1:1\nCR:99\n");
    EXPECT_EQ(g_zmAlarmCfg.alarmingEnabled, 1);
    EXPECT_EQ(g_zmAlarmCfg.alarmOnReboot, 0);
    EXPECT_EQ(g_zmCollect.pollRate, 10);
    parse("ZM_PATCH_GUID_SEPARATOR\nA1:1\n");
    EXPECT_EQ(g_zmAlarmCfg.alarmOnReboot, 0);
}

TEST_F(CollectCfg, TrendOverrideSwitchesEverythingOn)
{
    parse("TO:1\t120");
    EXPECT_EQ(g_zmCollect.trendOverride, 1);
    EXPECT_EQ(g_zmTrendCfg.rate, 120);
    EXPECT_EQ(g_zmProfileCfg.rate, 120);
    EXPECT_EQ(g_zmTrendCfg.eventLogRate, 300);
    for (int s : {g_zmTrendCfg.cpu, g_zmTrendCfg.memory, g_zmTrendCfg.diskTime, g_zmProfileCfg.apps})
        EXPECT_EQ(s, 1);
    // A TO value of another field count changes nothing.
    parse("TO:0\t60\t1");
    EXPECT_EQ(g_zmCollect.trendOverrideSecs, 120);
    // The override `eventLogTrend` lifts the event-log rate.
    ASSERT_TRUE(zmTestWriteFile(path("override/eventLogTrend"), "900"));
    parse("T0:60");
    EXPECT_EQ(g_zmTrendCfg.eventLogRate, 900);
}

TEST_F(CollectCfg, ListEntriesAreMarkedNotDeleted)
{
    parse("NC:1\t80\ttcp\nNC:1\t81\nNc:53\tudp\nSC:Spooler\nSA:60\tW32Time\nPC:Notepad.exe\n"
          "LC:Application|Any|1000\nLC:System|2\nWL:System\n");
    auto ports = entries<zmPortRec>(g_zmAlarmCfg.ports);
    ASSERT_EQ(ports.size(), 1u) << "two fields are ignored";
    EXPECT_EQ(ports[0]->port, 80);
    EXPECT_EQ(ports[0]->protocol, 0);
    EXPECT_EQ(ports[0]->alarmWhenDown, 1);
    auto allowed = entries<zmPortRec>(g_zmAlarmCfg.allowedPorts);
    ASSERT_EQ(allowed.size(), 1u);
    EXPECT_EQ(allowed[0]->protocol, 1);
    auto services = entries<zmServiceRec>(g_zmAlarmCfg.services);
    ASSERT_EQ(services.size(), 2u);
    EXPECT_STREQ(services[0]->displayName, "Spooler");
    EXPECT_STREQ(services[0]->lowerServiceName, "spooler");
    EXPECT_EQ(services[0]->timeframe, -1);
    EXPECT_EQ(services[1]->timeframe, 60);
    auto procs = entries<zmProcessAlarmRec>(g_zmAlarmCfg.processes);
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_STREQ(procs[0]->lowerName, "notepad.exe");
    auto logs = entries<zmEventLogRec>(g_zmAlarmCfg.eventLogs);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]->type, ZM_EVENTLOG_ANY);
    EXPECT_EQ(logs[0]->eventId, 1000u);

    // The next configuration drops port 80 and re-lists it with the alarm
    // switch off: the entry stays, keeps alarm-when-down, and is unmarked
    // only while missing.
    parse("NC:0\t80\ttcp\n");
    ports = entries<zmPortRec>(g_zmAlarmCfg.ports);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]->alarmWhenDown, 1);
    EXPECT_EQ(ports[0]->watched, 1);
    EXPECT_EQ(entries<zmServiceRec>(g_zmAlarmCfg.services)[0]->configured, 0);
    EXPECT_EQ(entries<zmProcessAlarmRec>(g_zmAlarmCfg.processes)[0]->watched, 0);
    EXPECT_EQ(entries<zmEventLogRec>(g_zmAlarmCfg.eventLogs)[0]->enabled, 0);
}

TEST_F(CollectCfg, ExcludeEntriesAreRebuiltOnEveryParse)
{
    parse("EN:C\tOVERALL\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0\n");
    EXPECT_TRUE(zmExcludeListMatch('C', "OVERALL", nullptr, nullptr, nullptr, nullptr));
    parse("A0:1\n");
    EXPECT_FALSE(zmExcludeListMatch('C', "OVERALL", nullptr, nullptr, nullptr, nullptr));
}

TEST_F(CollectCfg, DumpsHoldTheirLabelsAtColumn37)
{
    parse("A0:1\nA6:1\t90\t300\nAM:1\t500\t0\nPC:app.exe\nNC:1\t80\ttcp\nLC:Src|*|*\nSA:30\tSvc\n");
    std::string out = path("cfg.txt");
    zmConsoleReset();
    zmAlarmCfgPrint(&g_zmAlarmCfg, out.c_str());
    std::string text = zmTestReadFile(out);
    for (const char *line :
         {"Alarm Cfg Record:\n", "   Alarming Enabled:                1\n",
          "   CPU Busy Threshold:              90.00\n", "   CPU Busy Overtime:               300\n",
          "   Physical Memory (MB) Overtime:   -1\n", "   Alarm on % Disk Time:            0\n",
          "   Global Service Time Frame:       0\n", "   Alarm on Disk Default:           0\n",
          "   Disk Default Threshold MB:       500.00\n", "   Disk Default Overtime MB:        0\n",
          "   Processes:\n     app.exe\n", "   Services:\n     Svc\n", "     Src: Src, Type: *, EID: *\n",
          "   Ports:\n     80/TCP when DOWN\n", "   Windows Event Log Rate:          900\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.find("Ports Allowed"), std::string::npos);

    zmDebugRec *log = nullptr;
    zmDebugRecAllocate("cfgdump.dbg", &log);
    zmDebugOpen(&log, 1);
    zmAlarmCfgLog(&g_zmAlarmCfg, &log);
    zmTrendCfgLog(&g_zmTrendCfg, &log);
    zmDebugRecFree(&log);
    std::string logText = zmTestReadFile(path("log/cfgdump.dbg"));
    for (const char *line :
         {"   Alarm on Disk Default :          0\n", "   Disk Default MB Threshold:       500.00\n",
          "   Alarm on Ports Allowed:          0\n", "   Ports Allowed List:\n",
          "   # of Tries to Restart Services:  0\n", "     'Svc' with timeframe 30.\n", "Exclude Lists:\n",
          "   Handles:          0\n", "   Windows Event Log:\n"})
        EXPECT_NE(logText.find(line), std::string::npos) << line;

    zmConsoleReset();
    zmTrendCfgPrint(&g_zmTrendCfg, out.c_str());
    text = zmTestReadFile(out);
    EXPECT_NE(text.find("   Handled:          0\n"), std::string::npos);
    EXPECT_EQ(text.find("Server Stats"), std::string::npos);
}

// A dump line holds 1023 bytes: a longer one (a long process name) is cut
// after the last whole character that fits, its line end with it.
TEST_F(CollectCfg, ALongLineOfTheDumpIsCutAfterAWholeCharacter)
{
    struct Case {
        size_t fill; // the x of the name before its é
        std::string kept;
    } cases[] = {
        {1017, "     " + std::string(1017, 'x') + "   Alarm on App Crash:"},
        {1016, "     " + std::string(1016, 'x') + "é   Alarm on App Crash:"},
    };
    std::string out = path("cfg.txt");
    for (const Case &c : cases) {
        parse("A0:1\nPC:" + std::string(c.fill, 'x') + "é.exe\n");
        zmConsoleReset();
        zmAlarmCfgPrint(&g_zmAlarmCfg, out.c_str());
        EXPECT_NE(zmTestReadFile(out).find(c.kept), std::string::npos) << c.fill;
    }
}

TEST_F(CollectCfg, PercentSignInALabelIsText)
{
    parse("Ad:1\t85.5\t120\n");
    std::string out = path("cfg.txt");
    zmConsoleReset();
    // A label inside a format would put a conversion "% D" into it: the
    // sanitizer's printf check says so on standard error.
    testing::internal::CaptureStderr();
    zmAlarmCfgPrint(&g_zmAlarmCfg, out.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string text = zmTestReadFile(out);
    for (const char *line :
         {"   Alarm on % Disk Time:            1\n", "   % Disk Time Threshold:           85.50\n",
          "   % Disk Time Overtime:            120\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(CollectCfg, NumbersBeyondTheirTypeAreHeldToIt)
{
    // scanf leaves such numbers undefined; the parse holds them to the range.
    parse("CR:99999999999999999999\nT0:-99999999999999999999\nP0:99999999999999999999\n"
          "AF:-99999999999999999999\nA6:1\t90\t99999999999999999999\nTO:1\t99999999999999999999\n");
    EXPECT_EQ(g_zmCollect.pollRate, LONG_MAX);
    EXPECT_EQ(g_zmAlarmCfg.cpuBusy.overtime, LONG_MAX);
    EXPECT_EQ(g_zmAlarmCfg.serviceTimeframe, INT_MIN);
    // The trend override takes its seconds as the trend and profile rates.
    EXPECT_EQ(g_zmCollect.trendOverride, 1);
    EXPECT_EQ(g_zmTrendCfg.rate, INT_MAX);
    EXPECT_EQ(g_zmProfileCfg.rate, INT_MAX);
    parse("T0:-99999999999999999999\nP0:99999999999999999999\n");
    EXPECT_EQ(g_zmTrendCfg.rate, LONG_MIN);
    EXPECT_EQ(g_zmProfileCfg.rate, INT_MAX);
}

} // namespace
