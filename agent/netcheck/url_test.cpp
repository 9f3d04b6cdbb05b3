#include "agent/netcheck/url_fixture.h"

#include <string>
#include <vector>

#include "agent/collect/packets.h"
#include "common/exclude.h"
#include "common/override.h"
#include "common/strings.h"

namespace
{

const char *kWeb = "http://web.test/index.html";

TEST_F(ZmUrlTest, SectionLinesMakeRecords)
{
    struct Case {
        std::string what, cfg;
        int records, enabled;
        const char *pattern, *anti;
        int patternCase, antiCase, frequency, timeout, threshold;
    } cases[] = {
        {"nine fields", "U0:1\n" + uu("shop", kWeb, 60, 5, 800, "Welcome", 1, "Error", 0), 1, 1, "Welcome",
         "Error", 1, 0, 60, 5, 800},
        {"ZM_EMPTY is no pattern", "U0:1\n" + uu("shop", kWeb), 1, 1, nullptr, nullptr, 0, 0, 60, 5, -1},
        {"case flags", "U0:1\n" + uu("shop", kWeb, 60, 5, -1, "a", 0, "b", 1), 1, 1, "a", "b", 0, 1, 60, 5,
         -1},
        {"eight fields ignored", "U0:1\nUU:shop\thttp://x\t60\t5\t-1\tZM_EMPTY\t0\tZM_EMPTY\n", 0, 0, nullptr,
         nullptr, 0, 0, 0, 0, 0},
        {"frequency 0 disables", "U0:1\n" + uu("shop", kWeb, 0), 1, 0, nullptr, nullptr, 0, 0, 0, 5, -1},
        {"timeout 0 becomes 1", "U0:1\n" + uu("shop", kWeb, 30, 0), 1, 1, nullptr, nullptr, 0, 0, 30, 1, -1},
        {"numbers that do not read keep the defaults",
         "U0:1\nUU:shop\t  " + std::string(kWeb) + " \t60\tx\ty\tZM_EMPTY\t0\tZM_EMPTY\t0\n", 1, 1, nullptr,
         nullptr, 0, 0, 60, 5, -1},
        // '+' escapes the TAB after it, as everywhere in the format: the line has 8 fields.
        {"pattern ending in + swallows the next field", "U0:1\n" + uu("shop", kWeb, 60, 5, -1, "a+", 0), 0, 0,
         nullptr, nullptr, 0, 0, 0, 0, 0},
        {"after the extension separator nothing counts", "U0:1\nZM_EXT_SEPARATOR\n" + uu("shop", kWeb), 0, 0,
         nullptr, nullptr, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmUrlCfgReset();
        zmCfgUrlParse(c.cfg.c_str());
        ASSERT_EQ(records(), c.records);
        if (!c.records)
            continue;
        zmUrlRec *r = rec("shop");
        ASSERT_TRUE(r);
        EXPECT_STREQ(r->url, kWeb);
        EXPECT_EQ(r->enabled, c.enabled);
        EXPECT_EQ(r->reusable, !c.enabled);
        EXPECT_STREQ(r->pattern, c.pattern);
        EXPECT_STREQ(r->antiPattern, c.anti);
        EXPECT_EQ(r->patternRegex != nullptr, c.pattern != nullptr);
        EXPECT_EQ(r->antiPatternRegex != nullptr, c.anti != nullptr);
        EXPECT_EQ(r->patternCase, c.patternCase);
        EXPECT_EQ(r->antiPatternCase, c.antiCase);
        EXPECT_EQ(r->frequency, c.frequency);
        EXPECT_EQ(r->timeout, c.timeout);
        EXPECT_EQ(r->threshold, c.threshold);
    }
    EXPECT_NE(entries("log/url.dbg")
                  .find("zmUrlParse(): Frequency < 1. Disabling URL '" + std::string(kWeb) + "'.\n"),
              std::string::npos);
}

TEST_F(ZmUrlTest, CaseFlagDecidesHowThePatternMatches)
{
    zmCfgUrlParse(
        ("U0:1\n" + uu("a", kWeb, 60, 5, -1, "welcome", 0) + uu("b", kWeb, 60, 5, -1, "welcome", 1)).c_str());
    EXPECT_EQ(zmRegExTest(rec("a")->patternRegex, "WELCOME home"), 1);
    EXPECT_EQ(zmRegExTest(rec("b")->patternRegex, "WELCOME home"), 0);
    EXPECT_EQ(zmRegExTest(rec("b")->patternRegex, "welcome home"), 1);
}

TEST_F(ZmUrlTest, SwitchesThreadsAndTrendOverride)
{
    struct Case {
        std::string cfg, override;
        int enabled, trend, threads;
    } cases[] = {
        {"", "", 0, 0, 3},
        {"U0:1\nU1:true\nUN:7\n", "", 1, 1, 7},
        {"U0:1\nUN:0\n", "", 1, 0, 1},
        {"U0:1\nUN:500\n", "", 1, 0, 100},
        {"UN:7\n", "12", 0, 0, 12},
        {"U0:1\nTO:1\t300\n", "", 1, 1, 3},
        {"U0:1\nTO:1\t0\n", "", 1, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cfg + "/" + c.override);
        g_zmUrlCfg.firstParse = 1;
        write("override/urlthreads.txt", c.override);
        if (c.override.empty())
            zmOverrideSet("urlthreads", 0);
        zmCfgUrlParse(c.cfg.c_str());
        EXPECT_EQ(g_zmUrlCfg.enabled, c.enabled);
        EXPECT_EQ(g_zmUrlCfg.trend, c.trend);
        EXPECT_EQ(g_zmUrlCfg.threads, c.threads);
    }
    EXPECT_NE(entries("log/url.dbg").find("zmUrlParse(): Trend override enabled and set to 300 seconds.\n"),
              std::string::npos);
    // None of these was a change after a first parse.
    EXPECT_FALSE(zmOverrideExists("restartagent", 0));
}

TEST_F(ZmUrlTest, ThreadCountChangeAsksForARestartEachTime)
{
    zmCfgUrlParse("U0:1\nUN:3\n");
    EXPECT_FALSE(zmOverrideExists("restartagent", 1));
    zmCfgUrlParse("U0:1\nUN:5\n");
    EXPECT_TRUE(zmOverrideExists("restartagent", 1));
    zmCfgUrlParse("U0:1\nUN:5\n");
    EXPECT_FALSE(zmOverrideExists("restartagent", 1));
    zmCfgUrlParse("U0:1\nUN:3\n");
    EXPECT_TRUE(zmOverrideExists("restartagent", 1));
    std::string log = entries("log/url.dbg");
    const std::string line = "zmCfgUrlParse(): URL Thread number has changed. Need to restart agent.\n";
    EXPECT_EQ(log.find(line, log.find(line) + 1) != std::string::npos, true);
}

TEST_F(ZmUrlTest, DumpOfTheSection)
{
    zmCfgUrlParse(
        ("U0:1\nU1:1\nUN:4\n" + uu("shop", kWeb, 60, 5, 800, "Welcome", 1) + uu("off", kWeb, 0)).c_str());
    const std::string entry = "      Entry: 1\n"
                              "         Name:                        shop\n"
                              "         URL:                         http://web.test/index.html\n"
                              "         Frequency:                   60 (s)\n"
                              "         Timeout:                     5 (s)\n"
                              "         Threshold:                   800 (ms)\n"
                              "         Pattern:                     Welcome\n"
                              "         Pattern Case Sensitive:      1\n"
                              "         Anti-Pattern:                \n"
                              "         Anti-Pattern Case Sensitive: 0\n";
    EXPECT_NE(entries("log/url.dbg")
                  .find("URL Cfg:\n   Threads: 4\n   Enabled: 1\n   Trend:   1\n   List:\n" + entry),
              std::string::npos)
        << entries("log/url.dbg");
    zmUrlCfgPrint(path("print.txt").c_str());
    EXPECT_EQ(read("print.txt"), "URL Cfg:\n   Enabled: 1\n   Trend:   1\n   List:\n" + entry);

    zmConsoleReset();
    zmCfgUrlParse("U0:1\n");
    zmUrlCfgPrint(path("print.txt").c_str());
    EXPECT_EQ(read("print.txt"), "URL Cfg:\n   Enabled: 1\n   Trend:   0\n   List:\n     none\n");
    zmConsoleReset();
}

// A dump line holds 1023 bytes: a longer one (a long URL) is cut after the
// last whole character that fits, its line end with it.
TEST_F(ZmUrlTest, ALongLineOfTheDumpIsCutAfterAWholeCharacter)
{
    const std::string head = "         URL:                         http://web.test/"; // 54 bytes
    struct Case {
        size_t fill; // the u before the é
        std::string kept;
    } cases[] = {
        {968, head + std::string(968, 'u')},
        {967, head + std::string(967, 'u') + "é"},
    };
    for (const Case &c : cases) {
        zmConsoleReset();
        zmCfgUrlParse(("U0:1\n" + uu("long", "http://web.test/" + std::string(c.fill, 'u') + "é/x")).c_str());
        zmUrlCfgPrint(path("print.txt").c_str());
        EXPECT_NE(read("print.txt").find(c.kept + "         Frequency:"), std::string::npos) << c.fill;
    }
    zmConsoleReset();
}

// Clears a parse makes: ('S' payload, in the order queued).
std::vector<std::string> statuses(const std::vector<ZmQueuedDp> &dps)
{
    std::vector<std::string> out;
    for (const ZmQueuedDp &dp : dps)
        if (dp.type == 'S')
            out.push_back(dp.payload);
    return out;
}

TEST_F(ZmUrlTest, ChangedConfigurationClearsTheAlarmsItEnds)
{
    const std::string shop = uu("shop", kWeb, 60, 5, 800, "Welcome", 0, "Error", 0);
    struct Case {
        std::string what, cfg;
        std::vector<std::string> cleared; // codes, in the order cleared
        const char *reported;             // the URL the clears name
    } cases[] = {
        {"same configuration", shop, {}, kWeb},
        {"threshold", uu("shop", kWeb, 60, 5, 900, "Welcome", 0, "Error", 0), {"CONN_TIME"}, kWeb},
        {"pattern", uu("shop", kWeb, 60, 5, 800, "Hello", 0, "Error", 0), {"PATTERN"}, kWeb},
        {"anti-pattern gone", uu("shop", kWeb, 60, 5, 800, "Welcome", 0), {"ANTI_PATTERN"}, kWeb},
        {"URL",
         uu("shop", "http://web.test/new", 60, 5, 800, "Welcome", 0, "Error", 0),
         {"CONN_TIME", "PATTERN", "ANTI_PATTERN"},
         kWeb},
        {"frequency 0 retires",
         uu("shop", kWeb, 0, 5, 800, "Welcome", 0, "Error", 0),
         {"CONN_TIME", "PATTERN", "ANTI_PATTERN"},
         kWeb},
        {"no longer named", "", {"CONN_TIME", "PATTERN", "ANTI_PATTERN"}, kWeb},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmUrlCfgReset();
        zmCfgUrlParse(("U0:1\n" + shop).c_str());
        zmUrlRec *r = rec("shop");
        raise(r, ZM_URL_CONN_TIME, "20240101000001");
        raise(r, ZM_URL_PATTERN, "20240101000002");
        raise(r, ZM_URL_ANTI_PATTERN, "20240101000003");
        take();
        zmCfgUrlParse(("U0:1\n" + c.cfg).c_str());
        std::vector<std::string> got = statuses(take()), want;
        for (const std::string &code : c.cleared) {
            const char *id = code == "CONN_TIME" ? "20240101000001"
                             : code == "PATTERN" ? "20240101000002"
                                                 : "20240101000003";
            want.push_back(head(id, kNow) + "V\n" + code + "[shop (" + c.reported + ")]\n\n");
        }
        EXPECT_EQ(got, want);
        for (int code : {ZM_URL_CONN_TIME, ZM_URL_PATTERN, ZM_URL_ANTI_PATTERN}) {
            bool cleared = false;
            for (const std::string &name : c.cleared)
                cleared |= name == zmUrlCodeName(code);
            EXPECT_EQ(r->alarms[code].raised, cleared ? 0 : 1) << zmUrlCodeName(code);
        }
    }
    EXPECT_NE(entries("log/url.dbg")
                  .find("CLEAR: Alarm ID: 20240101000001, Name: shop, URL: " + std::string(kWeb) +
                        ", Code: CONN_TIME\n"),
              std::string::npos);
}

TEST_F(ZmUrlTest, ChecksOffRetireEveryRecordAndANewCheckStartsAfresh)
{
    zmCfgUrlParse(("U0:1\n" + uu("a", kWeb) + uu("b", "http://b.test/")).c_str());
    zmUrlRec *a = rec("a");
    raise(a, ZM_URL_FAIL, "20240101000009");
    a->nextDue = 999;
    a->elapsedMs = 42;
    zmCalcRecAdd(&a->availStats, 100);
    take();
    zmCfgUrlParse(("U0:0\n" + uu("a", kWeb) + uu("b", "http://b.test/")).c_str());
    EXPECT_EQ(statuses(take()), std::vector<std::string>{head("20240101000009", kNow) + "V\nFAIL[a (" +
                                                         std::string(kWeb) + ")]\n\n"});
    for (zmUrlRec *r : {rec("a"), rec("b")}) {
        EXPECT_EQ(r->enabled, 0);
        EXPECT_EQ(r->reusable, 1);
    }
    // A new name takes over the first reusable record, without its past.
    zmCfgUrlParse(("U0:1\n" + uu("c", "http://c.test/")).c_str());
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(rec("a"), nullptr);
    zmUrlRec *c = rec("c");
    ASSERT_EQ(c, a);
    EXPECT_EQ(c->enabled, 1);
    EXPECT_EQ(c->nextDue, 0);
    EXPECT_EQ(c->elapsedMs, -1);
    EXPECT_EQ(c->availStats.samples, 0);
    EXPECT_EQ(c->alarms[ZM_URL_FAIL].raised, 0);
    // A retired record is found again by its own name first.
    zmCfgUrlParse(("U0:1\n" + uu("c", "http://c.test/") + uu("b", "http://b.test/")).c_str());
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(rec("b")->enabled, 1);
    // The name whose record c took comes back to a record of its own.
    zmCfgUrlParse(("U0:1\n" + uu("c", "http://c.test/") + uu("a", kWeb)).c_str());
    EXPECT_EQ(rec("c"), c);
    ASSERT_NE(rec("a"), nullptr);
    EXPECT_NE(rec("a"), c);
    EXPECT_EQ(records(), 3);
}

// Marks a record's failing flags as a worker's check leaves them.
void failing(zmUrlRec *r, std::initializer_list<int> codes)
{
    for (zmUrlAlarmBlock &b : r->alarms)
        b.failing = 0;
    for (int code : codes)
        r->alarms[code].failing = 1;
    r->dispatched = 1;
}

TEST_F(ZmUrlTest, SlowPageWithoutItsPatternIsOneAlarm)
{
    zmCfgUrlParse(("U0:1\n" + uu("shop", kWeb, 60, 5, 800, "Welcome", 1)).c_str());
    zmUrlRec *r = rec("shop");
    r->elapsedMs = 1234;
    failing(r, {ZM_URL_CONN_TIME, ZM_URL_PATTERN});
    zmUrlAlarmProcess(kStart);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    const std::string h = head(kNow, kNow);
    EXPECT_EQ(dps[0].file, std::string(kNow) + "A.dat");
    EXPECT_EQ(dps[0].payload, h + "V\nPATTERN[shop (" + kWeb + ")]\n1Welcome (case sensitive)\n\n" +
                                  "V\nCONN_TIME[shop (" + kWeb + ")]\n11234\n6800\n\n");
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[1].file, std::string(kNow) + "D.dat");
    EXPECT_EQ(dps[1].payload, h + "D\n\n");
    EXPECT_EQ(r->alarmPending, 1);
    for (int code : {ZM_URL_CONN_TIME, ZM_URL_PATTERN}) {
        EXPECT_EQ(r->alarms[code].raised, 1);
        EXPECT_STREQ(r->alarms[code].alarmId, kNow);
    }
    EXPECT_NE(read("log/alarm.dbg").find("NEW ALARM:\n" + dps[0].payload), std::string::npos);
    EXPECT_NE(read("log/alarm.dbg").find("INITIAL DIAG:\n" + dps[1].payload), std::string::npos);

    // Still failing: nothing new. Recovered: the clears name the alarm's id.
    zmPlatClockAdvance(60000);
    zmUrlAlarmProcess(kStart + 60);
    EXPECT_TRUE(take().empty());
    failing(r, {});
    zmUrlAlarmProcess(kStart + 120);
    EXPECT_EQ(statuses(take()), (std::vector<std::string>{
                                    head(kNow, "20240115120100") + "V\nPATTERN[shop (" + kWeb + ")]\n\n",
                                    head(kNow, "20240115120100") + "V\nCONN_TIME[shop (" + kWeb + ")]\n\n"}));
}

TEST_F(ZmUrlTest, SectionsOfEveryCode)
{
    zmCfgUrlParse(("U0:1\n" + uu("s", kWeb, 60, 7, 500, "want", 0, "bad", 1)).c_str());
    zmUrlRec *r = rec("s");
    r->elapsedMs = 650;
    const std::string item = std::string("[s (") + kWeb + ")]\n";
    struct Case {
        int code;
        std::string section;
    } cases[] = {
        {ZM_URL_DNS_FAIL, "V\nDNS_FAIL" + item + "\n"},
        {ZM_URL_TIMEOUT, "V\nTIMEOUT" + item + "17\n27\n\n"},
        {ZM_URL_FAIL, "V\nFAIL" + item + "\n"},
        {ZM_URL_CONN_TIME, "V\nCONN_TIME" + item + "1650\n6500\n\n"},
        {ZM_URL_PATTERN, "V\nPATTERN" + item + "1want\n\n"},
        {ZM_URL_ANTI_PATTERN, "V\nANTI_PATTERN" + item + "1bad (case sensitive)\n\n"},
    };
    time_t t = kStart;
    for (const Case &c : cases) {
        SCOPED_TRACE(zmUrlCodeName(c.code));
        for (zmUrlAlarmBlock &b : r->alarms)
            zmUrlAlarmBlockReset(&b);
        failing(r, {c.code});
        zmUrlAlarmProcess(t);
        std::vector<ZmQueuedDp> dps = take();
        ASSERT_EQ(dps.size(), 2u);
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(t, stamp);
        EXPECT_EQ(dps[0].payload, head(stamp, stamp) + c.section);
        t += 10;
    }
}

TEST_F(ZmUrlTest, NewFailuresReplaceWhatTheyContradict)
{
    zmCfgUrlParse(("U0:1\n" + uu("a", kWeb, 60, 5, 800, "want") + uu("b", "http://b.test/")).c_str());
    zmUrlRec *a = rec("a"), *b = rec("b");
    raise(a, ZM_URL_PATTERN, "20240101000001");
    raise(a, ZM_URL_CONN_TIME, "20240101000002");
    raise(b, ZM_URL_FAIL, "20240101000003");
    // a's name stops resolving; b's page comes back slow.
    failing(a, {ZM_URL_DNS_FAIL});
    failing(b, {ZM_URL_CONN_TIME});
    b->elapsedMs = 900;
    b->threshold = 800;
    zmUrlAlarmProcess(kStart);
    std::vector<ZmQueuedDp> dps = take();
    std::vector<std::string> s = statuses(dps);
    ASSERT_EQ(s.size(), 3u);
    // a's DNS_FAIL clears its other alarms (in block order), then b's slow page its FAIL.
    EXPECT_NE(s[0].find("\nV\nCONN_TIME[a ("), std::string::npos);
    EXPECT_NE(s[1].find("\nV\nPATTERN[a ("), std::string::npos);
    EXPECT_NE(s[2].find("20240101000003\n"), std::string::npos);
    EXPECT_NE(s[2].find("\nV\nFAIL[b ("), std::string::npos);
    const ZmQueuedDp *alarm = nullptr;
    for (const ZmQueuedDp &dp : dps)
        if (dp.type == 'A')
            alarm = &dp;
    ASSERT_TRUE(alarm);
    EXPECT_EQ(alarm->payload, head(kNow, kNow) + "V\nDNS_FAIL[a (" + kWeb + ")]\n\n" +
                                  "V\nCONN_TIME[b (http://b.test/)]\n1900\n6800\n\n");
    EXPECT_EQ(a->alarms[ZM_URL_DNS_FAIL].raised, 1);
    EXPECT_EQ(a->alarms[ZM_URL_PATTERN].raised + a->alarms[ZM_URL_CONN_TIME].raised, 0);
    EXPECT_EQ(b->alarms[ZM_URL_FAIL].raised, 0);
}

TEST_F(ZmUrlTest, ExcludedCodeIsNeitherRaisedNorKept)
{
    zmCfgUrlParse(("U0:1\n" + uu("a", kWeb, 60, 5, 800, "want")).c_str());
    zmUrlRec *a = rec("a");
    raise(a, ZM_URL_PATTERN, "20240101000001");
    failing(a, {ZM_URL_PATTERN, ZM_URL_CONN_TIME});
    a->elapsedMs = 900;
    zmExcludeListParse("V\tPATTERN\ta \\(http://web\\.test/.*\t__NULL__\t__NULL__\t__NULL__\t0");
    zmExcludeListParse("V\tCONN_TIME\t__NULL__\t__NULL__\t__NULL__\t__NULL__\t0");
    zmUrlAlarmProcess(kStart);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload, head("20240101000001", kNow) + "V\nPATTERN[a (" + kWeb + ")]\n\n");
    EXPECT_EQ(a->alarms[ZM_URL_PATTERN].raised, 0);
    EXPECT_EQ(a->alarms[ZM_URL_CONN_TIME].raised, 0);
    EXPECT_EQ(a->alarmPending, 0);
}

TEST_F(ZmUrlTest, RecordsNotDispatchedAreLeftAlone)
{
    zmCfgUrlParse(("U0:1\n" + uu("a", kWeb)).c_str());
    zmUrlRec *a = rec("a");
    raise(a, ZM_URL_FAIL, "20240101000001");
    failing(a, {});
    a->dispatched = 0;
    zmUrlAlarmProcess(kStart);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(a->alarms[ZM_URL_FAIL].raised, 1);
}

TEST_F(ZmUrlTest, TrendOfAvailabilityAndRetrievalTime)
{
    zmCfgUrlParse(("U0:1\nU1:1\n" + uu("a", kWeb) + uu("b", "http://b.test/")).c_str());
    zmUrlRec *a = rec("a");
    zmCalcRecAdd(&a->availStats, 100);
    zmCalcRecAdd(&a->availStats, 0);
    zmCalcRecAdd(&a->connTimeStats, 120);
    char *text = zmUrlTrendPkt();
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text), std::string("V\nAVAIL[") + kWeb +
                                     "]\n10.00\n20.00\n3100.00\n450.00\n550.00\n02\n\n" + "V\nCONN_TIME[" +
                                     kWeb + "]\n1120.00\n2120.00\n3120.00\n4120.00\n50.00\n01\n\n");
    zmFreeMemory(text);
    // The statistics started over: nothing until the next check.
    EXPECT_EQ(zmUrlTrendPkt(), nullptr);

    zmCalcRecAdd(&a->availStats, 100);
    zmCfgUrlParse(("U0:1\nU1:0\n" + uu("a", kWeb)).c_str());
    EXPECT_EQ(zmUrlTrendPkt(), nullptr);
    EXPECT_EQ(a->availStats.samples, 0);
}

} // namespace
