#include "agent/netcheck/ica_fixture.h"

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/collect/packets.h"
#include "agent/core/cfgbuf.h"
#include "common/crc32.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/strings.h"

namespace
{

TEST_F(ZmIcaTest, EntryLinesMakeRecords)
{
    struct Case {
        std::string what, cfg;
        int records, enabled = 0, port = 0, frequency = 0, threshold = 0, timeout = 0;
    } cases[] = {
        {"five fields", "I0:1\n" + ii("ica1.test", 2598, 30, 800, 7), 1, 1, 2598, 30, 800, 7},
        {"four fields ignored", "I0:1\nII:ica1.test\t1494\t30\t800\n", 0},
        {"six fields ignored", "I0:1\nII:ica1.test\t1494\t30\t800\t5\t1\n", 0},
        {"frequency 0 disables", "I0:1\n" + ii("ica1.test", 1494, 0), 1, 0, 1494, 0, -1, 5},
        {"timeout 0 becomes 1", "I0:1\n" + ii("ica1.test", 1494, 30, -1, 0), 1, 1, 1494, 30, -1, 1},
        {"numbers that do not read keep the defaults", "I0:1\nII:ica1.test\tx\t30\ty\tz\n", 1, 1, 1494, 30,
         -1, 5},
        {"a CR LF line", "I0:1\r\nII:ica1.test\t1494\t30\t100\t2\r\n", 1, 1, 1494, 30, 100, 2},
        {"after the extension separator nothing counts", "I0:1\nZM_EXT_SEPARATOR\n" + ii("ica1.test"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmIcaCfgReset();
        zmIcaParse(c.cfg.c_str());
        ASSERT_EQ(records(), c.records);
        if (!c.records)
            continue;
        zmIcaRec *r = rec("ica1.test");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->enabled, c.enabled);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->frequency, c.frequency);
        EXPECT_EQ(r->threshold, c.threshold);
        EXPECT_EQ(r->timeout, c.timeout);
    }
    EXPECT_NE(entries("log/ica.dbg").find("zmIcaParse(): Frequency < 1. Disabling ICA 'ica1.test'.\n"),
              std::string::npos);
}

TEST_F(ZmIcaTest, SwitchesDecideWhetherTheThreadProbes)
{
    struct Case {
        const char *what, *cfg;
        int enabled, alarms, trend;
    } cases[] = {
        {"nothing", "", 0, 0, 0},
        {"alarms", "I0:1\n", 1, 1, 0},
        {"trend", "I1:true\n", 1, 0, 1},
        {"trend override", "TO:1\t600\n", 1, 0, 1},
        {"override off", "TO:0\t600\n", 0, 0, 0},
        {"override before I1:0 still wins", "TO:1\t600\nI1:0\n", 1, 0, 1},
        {"alarms off", "I0:0\nI1:1\n", 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmIcaCfgReset();
        zmIcaParse(c.cfg);
        EXPECT_EQ(g_zmIcaCfg.enabled, c.enabled);
        EXPECT_EQ(g_zmIcaCfg.alarms, c.alarms);
        EXPECT_EQ(g_zmIcaCfg.trend, c.trend);
    }
    // The alarms switch keeps its value until an I0 line sets it.
    zmIcaParse("I0:1\n");
    zmIcaParse("I1:0\n");
    EXPECT_EQ(g_zmIcaCfg.alarms, 1);
    EXPECT_NE(entries("log/ica.dbg").find("zmIcaParse(): Trend override enabled and set to 600 seconds.\n"),
              std::string::npos);
}

TEST_F(ZmIcaTest, LaterLineForAKnownHostWinsAndKeepsItsRecord)
{
    zmIcaParse(("I0:1\n" + ii("a.test", 1494, 60, 500) + ii("b.test")).c_str());
    zmIcaRec *a = rec("a.test");
    ASSERT_TRUE(a);
    zmCalcRecAdd(&a->connTimeStats, 42);
    open(a, ZM_ICA_CONN_FAIL, "20240115110000");
    // Every further parse finds the host again; two lines in one parse too.
    for (int i = 0; i < 3; i++)
        zmIcaParse(
            ("I0:1\n" + ii("a.test", 1494, 60, 500) + ii("b.test") + ii("a.test", 2000, 90, 700)).c_str());
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(rec("a.test"), a);
    EXPECT_EQ(a->port, 2000);
    EXPECT_EQ(a->frequency, 90);
    EXPECT_EQ(a->threshold, 700);
    EXPECT_EQ(a->connTimeStats.samples, 1);
    EXPECT_EQ(a->slots[ZM_ICA_CONN_FAIL].active, 1);
    EXPECT_TRUE(queued().empty());
    // The order of first appearance stays.
    EXPECT_EQ(static_cast<zmIcaRec *>(g_zmIcaList.head->data), a);
}

TEST_F(ZmIcaTest, ParseClearsWhatItNoLongerChecks)
{
    const std::string hosts = ii("a.test", 1494, 60, 500) + ii("b.test");
    const char *slowId = "20240115110000", *timeoutId = "20240115110500";
    struct Clear {
        const char *id, *host, *item;
    };
    const Clear slowA = {slowId, "a.test", "CONN_TIME[a.test]"},
                timeoutB = {timeoutId, "b.test", "CONN_TO[b.test]"};
    struct Case {
        std::string what, cfg;
        std::vector<Clear> clears; // in the order sent
    } cases[] = {
        {"same configuration", "I0:1\n" + hosts, {}},
        {"changed threshold ends the open slow alarm",
         "I0:1\n" + ii("a.test", 1494, 60, 900) + ii("b.test"),
         {slowA}},
        {"host gone from the configuration", "I0:1\n" + ii("b.test"), {slowA}},
        {"alarms off ends every open alarm", "I0:0\n" + hosts, {slowA, timeoutB}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmIcaCfgReset();
        zmIcaParse(("I0:1\n" + hosts).c_str());
        open(rec("a.test"), ZM_ICA_CONN_TIME, slowId);
        open(rec("b.test"), ZM_ICA_CONN_TO, timeoutId);
        zmIcaParse(c.cfg.c_str());
        std::vector<ZmQueuedDp> dps = take();
        ASSERT_EQ(dps.size(), c.clears.size());
        for (size_t i = 0; i < dps.size(); i++) {
            EXPECT_EQ(dps[i].type, 'S');
            EXPECT_EQ(dps[i].payload, clear(c.clears[i].id, kNow, c.clears[i].item));
            EXPECT_EQ(rec(c.clears[i].host)->sent, 0);
        }
    }
}

TEST_F(ZmIcaTest, ConfigurationDump)
{
    zmIcaParse(
        ("I0:1\n" + ii("a.test", 1494, 60, 500, 3) + ii("off.test", 1494, 0) + ii("10.0.0.7")).c_str());
    std::string log = entries("log/ica.dbg");
    std::string dump = "ICA Cfg:\n"
                       "   Enabled: 1\n"
                       "   Alarms:  1\n"
                       "   Trend:   0\n"
                       "   List:\n"
                       "      Entry: 1\n"
                       "         Host:                        a.test\n"
                       "         Frequency:                   60 (s)\n"
                       "         Timeout:                     3 (s)\n"
                       "         Threshold:                   500 (ms)\n"
                       "      Entry: 2\n"
                       "         Host:                        10.0.0.7\n"
                       "         Frequency:                   60 (s)\n"
                       "         Timeout:                     5 (s)\n"
                       "         Threshold:                   -1 (ms)\n";
    EXPECT_NE(log.find(dump), std::string::npos) << log;

    // A line holds 1023 bytes: a longer one is cut after the last whole
    // character that fits, its line end with it.
    zmIcaParse(("I0:1\n" + ii(std::string(984, 'h') + "é.test")).c_str());
    zmConsoleReset();
    zmIcaCfgPrint(path("print.txt").c_str());
    EXPECT_NE(
        read("print.txt")
            .find("         Host:                        " + std::string(984, 'h') + "         Frequency:"),
        std::string::npos);
    zmConsoleReset();

    zmIcaCfgReset();
    zmIcaParse("");
    EXPECT_NE(entries("log/ica.dbg").find("   Trend:   0\n   List:\n     none\n"), std::string::npos);
    testing::internal::CaptureStdout();
    zmIcaCfgPrint(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ICA Cfg:\n   Enabled: 0\n   Alarms:  0\n   Trend:   0\n   List:\n     none\n");
}

// --- passes on the fake clock ---------------------------------------------------------

class ZmIcaPassTest : public ZmIcaTest
{
protected:
    void SetUp() override
    {
        ZmIcaTest::SetUp();
        // Each host answers with what the test set for it: ms, or a negative code.
        zmIcaSetProbeFn([this](zmIcaRec *r, char *reason) {
            probed_.push_back(r->host);
            int result = results_.count(r->host) ? results_[r->host] : 10;
            if (result == ZM_ICA_NO_DNS)
                std::snprintf(reason, ZM_ERR_LEN, "Failed to resolve hostname '%s'", r->host);
            if (result == ZM_ICA_TIMEOUT)
                std::snprintf(reason, ZM_ERR_LEN, "Timeout on receiving information");
            return result;
        });
    }
    // A pass at wall time now; the hosts it probed.
    std::vector<std::string> passAt(time_t now)
    {
        zmPlatClockSetWall(now);
        probed_.clear();
        zmIcaRun();
        return probed_;
    }
    static std::string stampOf(time_t t)
    {
        char stamp[ZM_DP_ID_LEN];
        return zmTimeText(t, stamp);
    }

    std::map<std::string, int> results_;
    std::vector<std::string> probed_;
};

TEST_F(ZmIcaPassTest, ResolutionFailureThenTimeoutClearsBeforeItAlarms)
{
    zmIcaParse(("I0:1\n" + ii("ica.test", 1494, 60, -1, 4)).c_str());
    results_["ica.test"] = ZM_ICA_NO_DNS;
    ASSERT_EQ(passAt(kStart).size(), 1u);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].file, std::string(kNow) + "A.dat");
    EXPECT_EQ(dps[0].payload, head(kNow, kNow) + "b\nDNS_FAIL[ica.test]\n\n");
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[1].payload, head(kNow, kNow) + "D\n\n");
    zmIcaRec *r = rec("ica.test");
    EXPECT_EQ(r->slots[ZM_ICA_DNS_FAIL].active, 1);
    EXPECT_STREQ(r->slots[ZM_ICA_DNS_FAIL].dpId, kNow);
    EXPECT_EQ(r->sent, 1);

    // Not due again before its frequency; an open alarm is not raised twice.
    EXPECT_TRUE(passAt(kStart + 30).empty());
    passAt(kStart + 60);
    EXPECT_TRUE(take().empty());

    // The time-out: the clear of DNS_FAIL is written before the new alarm.
    results_["ica.test"] = ZM_ICA_TIMEOUT;
    std::vector<std::string> written;
    zmFileSetWriteFault([&](const std::string &path) {
        written.push_back(path.substr(path.rfind('/') + 1));
        return 0;
    });
    time_t t = kStart + 120;
    passAt(t);
    zmFileSetWriteFault(nullptr);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].substr(written[0].size() - 5), "S.dat");
    EXPECT_EQ(written[1], stampOf(t) + "A.dat");
    dps = take();
    ASSERT_EQ(dps.size(), 3u);
    EXPECT_EQ(dps[0].payload, head(stampOf(t), stampOf(t)) + "b\nCONN_TO[ica.test]\n14\n24\n\n");
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[2].type, 'S');
    EXPECT_EQ(dps[2].payload, clear(kNow, stampOf(t), "DNS_FAIL[ica.test]"));
    EXPECT_EQ(r->slots[ZM_ICA_DNS_FAIL].active, 0);
    EXPECT_EQ(r->slots[ZM_ICA_CONN_TO].active, 1);

    // A good probe clears it; the clear does not depend on the alarms switch.
    results_["ica.test"] = 15;
    zmIcaParse(("I0:0\n" + ii("ica.test", 1494, 60, -1, 4)).c_str());
    ASSERT_EQ(take().size(), 1u); // I0 off ends it at the parse already
    open(r, ZM_ICA_CONN_TO, "20240115110000");
    passAt(kStart + 180);
    dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload, clear("20240115110000", stampOf(kStart + 180), "CONN_TO[ica.test]"));
    EXPECT_EQ(r->sent, 0);
    EXPECT_EQ(r->slots[ZM_ICA_CONN_TO].active, 0);
}

TEST_F(ZmIcaPassTest, SlowConnectionThresholds)
{
    struct Case {
        const char *what;
        int threshold, ms;
        bool alarm;
    } cases[] = {
        {"threshold 0, 1 ms", 0, 1, true},
        {"threshold 0, 0 ms", 0, 0, false},
        {"threshold -1 never", -1, 60000, false},
        {"at the threshold", 200, 200, false},
        {"above it", 200, 201, true},
    };
    time_t t = kStart;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmIcaCfgReset();
        zmIcaParse(("I0:1\n" + ii("slow.test", 1494, 60, c.threshold)).c_str());
        results_["slow.test"] = c.ms;
        t += 100;
        passAt(t);
        std::vector<ZmQueuedDp> dps = take();
        ASSERT_EQ(dps.size(), c.alarm ? 2u : 0u);
        if (c.alarm) {
            EXPECT_EQ(dps[0].payload, head(stampOf(t), stampOf(t)) + "b\nCONN_TIME[slow.test]\n1" +
                                          std::to_string(c.ms) + "\n6" + std::to_string(c.threshold) +
                                          "\n\n");
        }
    }
    EXPECT_NE(entries("log/ica.dbg").find("zmIcaRun(): Threshold: 201 >= 200\n"), std::string::npos);
}

TEST_F(ZmIcaPassTest, OnePassWritesOneAlarmForAllItsHosts)
{
    zmIcaParse(("I0:1\n" + ii("a.test") + ii("b.test", 1494, 60, 5) + ii("c.test") + ii("d.test")).c_str());
    results_ = {{"a.test", ZM_ICA_FAILED}, {"b.test", 9}, {"c.test", 3}, {"d.test", ZM_ICA_TIMEOUT}};
    passAt(kStart);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].payload, head(kNow, kNow) + "b\nCONN_FAIL[a.test]\n\n"
                                                 "b\nCONN_TIME[b.test]\n19\n65\n\n"
                                                 "b\nCONN_TO[d.test]\n15\n25\n\n");
    for (const char *host : {"a.test", "b.test", "d.test"})
        EXPECT_EQ(rec(host)->sent, 1) << host;
    EXPECT_EQ(rec("c.test")->sent, 0);
}

TEST_F(ZmIcaPassTest, ExcludedAlarmsAreNotRaisedAndAnOpenOneEnds)
{
    zmIcaParse(("I0:1\n" + ii("slow.test", 1494, 60, 5)).c_str());
    results_["slow.test"] = 50;
    passAt(kStart);
    ASSERT_EQ(take().size(), 2u);
    // Still slow: nothing more. Excluded: the next slow probe ends it.
    passAt(kStart + 60);
    EXPECT_TRUE(take().empty());
    zmExcludeListParse("b\tCONN_TIME\tslow.test\t__NULL__\t__NULL__\t__NULL__\t0");
    passAt(kStart + 120);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload, clear(kNow, stampOf(kStart + 120), "CONN_TIME[slow.test]"));
    passAt(kStart + 180);
    EXPECT_TRUE(take().empty());
}

TEST_F(ZmIcaPassTest, ClockSetBackMakesEveryHostDue)
{
    zmIcaParse(("I0:1\n" + ii("a.test", 1494, 300) + ii("b.test", 1494, 600)).c_str());
    time_t t = kStart + 1000;
    EXPECT_EQ(passAt(t).size(), 2u);
    struct Case {
        const char *what;
        time_t wall;
        size_t probed;
    } cases[] = {
        {"a second later", t + 1, 0},
        {"back by 5 s: the pass waits until it is later", t - 5, 0},
        {"back by 20 s", t - 20, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(passAt(c.wall).size(), c.probed);
    }
}

TEST_F(ZmIcaPassTest, TrendSectionsPerHost)
{
    zmIcaParse(("I1:1\n" + ii("a.test") + ii("b.test")).c_str());
    results_ = {{"a.test", 20}, {"b.test", ZM_ICA_FAILED}};
    passAt(kStart);
    results_["a.test"] = 40;
    passAt(kStart + 60);
    char *text = zmIcaTrendPkt();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, "b\nAVAIL[a.test]\n1100.00\n2100.00\n3100.00\n4100.00\n50.00\n02\n\n"
                       "b\nCONN_TIME[a.test]\n140.00\n220.00\n340.00\n430.00\n510.00\n02\n\n"
                       "b\nAVAIL[b.test]\n10.00\n20.00\n30.00\n40.00\n50.00\n02\n\n");
    zmFreeMemory(text);
    // Each report starts the statistics over.
    EXPECT_EQ(zmIcaTrendPkt(), nullptr);
    EXPECT_TRUE(take().empty()); // no alarms: I0 is off

    // Trend off: nothing, and the samples go; the collect section's override turns it on.
    zmIcaParse(("I0:1\n" + ii("a.test")).c_str());
    passAt(kStart + 120);
    EXPECT_EQ(zmIcaTrendPkt(), nullptr);
    EXPECT_EQ(rec("a.test")->availStats.samples, 0);
    passAt(kStart + 180);
    g_zmCollect.trendOverride = 1;
    text = zmIcaTrendPkt();
    g_zmCollect.trendOverride = 0;
    ASSERT_TRUE(text);
    EXPECT_NE(std::string(text).find("b\nAVAIL[a.test]\n"), std::string::npos);
    EXPECT_EQ(std::string(text).find("b.test"), std::string::npos); // disabled hosts report nothing
    zmFreeMemory(text);
}

// The collection thread builds the trend while a probe still waits on its
// host; a host probed earlier in the pass is in it, the waiting one in the next.
TEST_F(ZmIcaPassTest, TrendIsBuiltWhileAProbeWaitsOnItsHost)
{
    zmIcaParse(("I1:1\n" + ii("a.test") + ii("b.test")).c_str());
    std::future<char *> trend;
    bool builtDuringProbe = false;
    zmIcaSetProbeFn([&](zmIcaRec *r, char *) {
        if (std::string(r->host) == "b.test") {
            trend = std::async(std::launch::async, zmIcaTrendPkt);
            // Only a bound on a lock that is never let go; a free one answers at once.
            builtDuringProbe = trend.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        }
        return 20;
    });
    passAt(kStart);
    EXPECT_TRUE(builtDuringProbe);
    char *text = trend.get();
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, "b\nAVAIL[a.test]\n1100.00\n2100.00\n3100.00\n4100.00\n50.00\n01\n\n"
                       "b\nCONN_TIME[a.test]\n120.00\n220.00\n320.00\n420.00\n50.00\n01\n\n");
    zmFreeMemory(text);
    text = zmIcaTrendPkt();
    ASSERT_TRUE(text);
    EXPECT_NE(std::string(text).find("b\nAVAIL[b.test]\n"), std::string::npos);
    EXPECT_EQ(std::string(text).find("a.test"), std::string::npos);
    zmFreeMemory(text);
}

TEST_F(ZmIcaPassTest, ThreadParsesChangesAndProbesWhileEnabled)
{
    zmCrc32TableInit();
    zmCfgBufInit();
    zmCollectWarmupSet(1);
    zmRebootHoldOffSet(0);
    zmCfgBufUpdate(("I0:1\n" + ii("a.test")).c_str());
    zmIcaThreadStart();
    std::string log = entries("log/ica.dbg");
    EXPECT_NE(
        log.find("Start of ICA thread.\nWaiting all other threads to be ready.\nGetting initial cfg for "
                 "ICA.\n"),
        std::string::npos);
    EXPECT_NE(log.find("Entering ICA main loop.\n"), std::string::npos);
    ASSERT_TRUE(rec("a.test"));

    struct Step {
        const char *what;
        std::string cfg; // "" keeps the buffer
        time_t holdOff;
        size_t probed;
    } steps[] = {
        {"enabled", "", 0, 1},
        {"reboot hold-off", "I0:1\n" + ii("a.test", 1494, 1), zmPlatNow() + 1000, 0},
        {"switched off", "I0:0\nI1:0\n" + ii("a.test", 1494, 1), 0, 0},
        {"on again", "I1:1\n" + ii("a.test", 1494, 1), 0, 1},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (!s.cfg.empty())
            zmCfgBufUpdate(s.cfg.c_str());
        zmRebootHoldOffSet(s.holdOff);
        zmPlatClockAdvance(60000);
        probed_.clear();
        zmIcaThreadPass();
        EXPECT_EQ(probed_.size(), s.probed);
    }
    zmRebootHoldOffSet(0);
    zmCollectWarmupSet(0);
    zmCfgBufUpdate(nullptr);
}

} // namespace
