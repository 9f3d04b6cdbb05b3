#include "agent/netcheck/gwag.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/collection.h"
#include "agent/collect/icmp.h"
#include "agent/collect/packets.h"
#include "agent/core/cfgbuf.h"
#include "agent/netcheck/url.h"
#include "common/cabundle.h"
#include "common/crc32.h"
#include "common/exclude.h"
#include "common/files.h"
#include "tests/support/httppeer.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/curlcore.h"
#include "zm/platform/icmp.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

namespace
{

// The fakes answer by script. An echo script is one word per try, the last
// one repeating: "-" not sent, "t" timed out, "u" host unreachable, or the
// answer's ms. A fetch is "dns" (name not resolved), a status, or "200:<ms>".
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        end = end == std::string::npos ? text.size() : end;
        if (end > at)
            out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

class ZmGwAgTest : public ZmCollectTest
{
protected:
    void SetUp() override
    {
        ZmCollectTest::SetUp();
        openLog(&zmDbgAlarm, "alarm.dbg");
        openLog(&zmDbgTrend, "trend.dbg");
        zmGwAgPingInit();
        zmGwAgThreadsReset();
        zmGwAgSetEchoFn([this](const char *address, int timeout, int ttl, zmIcmpReply *reply) {
            echoes_.push_back(std::string(address) + "/" + std::to_string(timeout) + "/" +
                              std::to_string(ttl));
            size_t &turn = echoTurn_[address];
            std::vector<std::string> script = words(echoScript_[address]);
            std::string e = script.empty() ? "-" : script[std::min(turn++, script.size() - 1)];
            if (e == "-")
                return 0;
            reply->status = e == "t"   ? ZM_IP_REQ_TIMED_OUT
                            : e == "u" ? ZM_IP_DEST_HOST_UNREACHABLE
                                       : ZM_IP_SUCCESS;
            reply->rtt = reply->status == ZM_IP_SUCCESS ? static_cast<uint32_t>(std::stoul(e)) : 0;
            return 1;
        });
        zmGwAgSetFetchFn([this](zmUrlRec *r) {
            fetches_.push_back(r->url);
            std::string f = fetchScript_[r->url].empty() ? "200:10" : fetchScript_[r->url];
            for (zmUrlAlarmBlock &b : r->alarms)
                b.failing = 0;
            bool dns = f == "dns", ok = f.rfind("200:", 0) == 0;
            r->alarms[ZM_URL_DNS_FAIL].failing = dns;
            r->alarms[ZM_URL_FAIL].failing = !dns && !ok;
            r->responseCode = dns ? 0 : std::stol(f);
            r->elapsedMs = ok ? std::stoi(f.substr(4)) : -1;
        });
    }
    void TearDown() override
    {
        zmGwAgSetEchoFn(nullptr);
        zmGwAgSetFetchFn(nullptr);
        zmDebugRecFree(&zmDbgGwAgPing);
        zmDebugRecFree(&zmDbgGwAgUrl);
        ZmCollectTest::TearDown();
    }

    static std::string cf(const std::string &name, const std::string &address, int retries = 1,
                          int timeout = 3, int threshold = 100)
    {
        return "cf:" + name + "\t" + address + "\t" + std::to_string(retries) + "\t" +
               std::to_string(timeout) + "\t" + std::to_string(threshold) + "\n";
    }
    static std::string ce(const std::string &name, const std::string &url, int timeout = 5,
                          int threshold = 1000)
    {
        return "ce:" + name + "\t" + url + "\t" + std::to_string(timeout) + "\t" + std::to_string(threshold) +
               "\n";
    }
    static zmGwAgPingRec *target(const std::string &name)
    {
        for (zmListNode *n = g_zmGwAgPingList.head; n; n = n->next) {
            auto *t = static_cast<zmGwAgPingRec *>(n->data);
            if (t && t->name && name == t->name)
                return t;
        }
        return nullptr;
    }
    static zmUrlRec *urlTarget(const std::string &name)
    {
        for (zmListNode *n = g_zmGwAgUrlList.head; n; n = n->next) {
            auto *t = static_cast<zmUrlRec *>(n->data);
            if (t && t->name && name == t->name)
                return t;
        }
        return nullptr;
    }
    static size_t count(const zmList &list)
    {
        size_t n = 0;
        for (zmListNode *node = list.head; node; node = node->next)
            n++;
        return n;
    }
    static std::string head(const std::string &id, const std::string &t)
    {
        return "CLIENT1\nVAR1\n" + id + "\n" + t + "\n" + t + "\n";
    }
    static std::string stampOf(time_t t)
    {
        char stamp[ZM_DP_ID_LEN];
        return zmTimeText(t, stamp);
    }
    // The samples in a trend part, 0 when there is none.
    static int samples(char *part)
    {
        if (!part)
            return 0;
        std::string text = part;
        zmFreeMemory(part);
        size_t at = text.rfind("\n0");
        return std::atoi(text.c_str() + at + 2);
    }
    std::string pingLog() const { return entries("log/gwagPing.dbg"); }
    // The fixture clock's time text.
    static constexpr const char *kNow = "20240115120000";
    std::string urlLog() const { return entries("log/gwagUrl.dbg"); }

    // One run with an alarm of the check open before it (0 none, 1 down,
    // 2 slow, under the id "20240115110000"): its result, and the types of
    // the DPs it wrote in the order written.
    std::string runWriting(zmGwAgAlarmState *state, int openBefore, int (*run)(), int *next)
    {
        state->downOpen = openBefore == 1;
        state->slowOpen = openBefore == 2;
        std::snprintf(state->dpId, ZM_DP_ID_LEN, "20240115110000");
        echoTurn_.clear();
        std::string written;
        zmFileSetWriteFault([&](const std::string &path) {
            written += path[path.size() - 5];
            return 0;
        });
        *next = run();
        zmFileSetWriteFault(nullptr);
        return written;
    }

    std::map<std::string, std::string> echoScript_;
    std::map<std::string, size_t> echoTurn_;
    std::vector<std::string> echoes_;
    std::map<std::string, std::string> fetchScript_;
    std::vector<std::string> fetches_;
};

const char *kOn = "cl:1\nci:60\nU3:1\n";

TEST_F(ZmGwAgTest, PingTargetLines)
{
    zmGwAgPingCfgParse((std::string(kOn) + cf("a", "10.0.0.1", 2, 4, 150) + cf("host", "router.test") +
                        cf("zero", "10.0.0.2", 0, 0, 5) + "cf:four\t10.0.0.3\t1\t3\n" +
                        cf("long", "010.000.000.0001") + "cf:x\t10.0.0.4\tr\tt\th\n")
                           .c_str());
    EXPECT_EQ(count(g_zmGwAgPingList), 3u);
    zmGwAgPingRec *a = target("a");
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->address, "10.0.0.1");
    EXPECT_EQ(a->retries, 2);
    EXPECT_EQ(a->timeout, 4);
    EXPECT_EQ(a->threshold, 150);
    EXPECT_EQ(a->lastResponse, -1);
    zmGwAgPingRec *zero = target("zero");
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->retries, 1);
    EXPECT_EQ(zero->timeout, 1);
    // Numbers that do not read keep the defaults.
    zmGwAgPingRec *x = target("x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->retries, 1);
    EXPECT_EQ(x->timeout, 3);
    EXPECT_EQ(x->threshold, 0);
    std::string agent = agentLog();
    EXPECT_NE(agent.find("zmGwAgParsePing(): 'router.test' is not a valid IP Address.\n"), std::string::npos);
    EXPECT_NE(agent.find("zmGwAgParsePing(): '010.000.000.0001' is not a valid IP Address.\n"),
              std::string::npos);
    EXPECT_EQ(g_zmGwAgPingCfg.enabled, 1);
    EXPECT_EQ(g_zmGwAgPingCfg.frequency, 60);
    EXPECT_EQ(g_zmGwAgPingCfg.trend, 1);

    // A name that leaves frees its record; the next new name takes it over.
    zmGwAgPingCfgParse((cf("a", "10.0.0.1") + cf("x", "10.0.0.4")).c_str());
    EXPECT_EQ(zero->free, 1);
    EXPECT_EQ(zero->enabled, 0);
    EXPECT_EQ(g_zmGwAgPingCfg.enabled, 0);
    zmGwAgPingCfgParse((cf("a", "10.0.0.1") + cf("b", "10.0.0.9", 1, 3, 20)).c_str());
    EXPECT_EQ(count(g_zmGwAgPingList), 3u);
    // x was still configured when b came: b takes the record freed before.
    EXPECT_EQ(target("b"), zero);
    EXPECT_EQ(target("b")->threshold, 20);
    EXPECT_EQ(target("b")->free, 0);
    // The name whose record b took comes back to x's, freed meanwhile.
    zmGwAgPingCfgParse((cf("b", "10.0.0.9") + cf("zero", "10.0.0.2")).c_str());
    EXPECT_EQ(target("b"), zero);
    EXPECT_EQ(target("zero"), x);
    zmGwAgPingCfgParse((cf("a", "10.0.0.1") + cf("b", "10.0.0.9", 1, 3, 20)).c_str());

    std::string dump = "Gateway Agent Ping Cfg:\n"
                       "   Ping Check Enabled:   0\n"
                       "   Ping Check Frequency: 0\n"
                       "   Trend PING_RSP_TIME:  0\n"
                       "   Ping List:\n"
                       "      Entry: 1\n"
                       "         IP Address: 10.0.0.1\n"
                       "         Retries:    1\n"
                       "         Timeout:    3 (s)\n"
                       "         Threshold:  100 (ms)\n"
                       "      Entry: 2\n"
                       "         IP Address: 10.0.0.9\n"
                       "         Retries:    1\n"
                       "         Timeout:    3 (s)\n"
                       "         Threshold:  20 (ms)\n";
    EXPECT_NE(pingLog().find(dump), std::string::npos) << pingLog();
    zmGwAgPingCfgParse("");
    EXPECT_NE(pingLog().find("   Ping List:\n     none\n"), std::string::npos);
}

TEST_F(ZmGwAgTest, UrlTargetLines)
{
    zmGwAgUrlCfgParse("U4:1\nch:120\nU2:1\nce:shop\t http://a.test/ \t0\t500\nce:three\thttp://b.test/\t5\n"
                      "ce:five\thttp://c.test/\t5\t1\t1\n");
    EXPECT_EQ(count(g_zmGwAgUrlList), 1u);
    zmUrlRec *shop = urlTarget("shop");
    ASSERT_TRUE(shop);
    EXPECT_STREQ(shop->url, "http://a.test/");
    EXPECT_EQ(shop->timeout, 1);
    EXPECT_EQ(shop->threshold, 500);
    EXPECT_EQ(shop->retries, 3);
    EXPECT_EQ(g_zmGwAgUrlCfg.enabled, 1);
    EXPECT_EQ(g_zmGwAgUrlCfg.frequency, 120);
    EXPECT_EQ(g_zmGwAgUrlCfg.trend, 1);
    // Gone, then reused by a new name with the defaults of a new record.
    zmGwAgUrlCfgParse("U4:1\n");
    EXPECT_EQ(shop->reusable, 1);
    zmGwAgUrlCfgParse("U4:1\nce:news\thttp://n.test/\tx\t700\n");
    EXPECT_EQ(urlTarget("news"), shop);
    EXPECT_EQ(shop->timeout, 5);
    EXPECT_EQ(shop->reusable, 0);
    EXPECT_NE(urlLog().find("Gateway Agent Cfg:\n"
                            "   URL Check Enabled:    1\n"
                            "   URL Check Frequency:  0\n"
                            "   Trend CONN_TIME:      0\n"
                            "   URL List:\n"
                            "      Entry: 1\n"
                            "         Name:      news\n"
                            "         URL:       http://n.test/\n"
                            "         Timeout:   5 (s)\n"
                            "         Threshold: 700 (ms)\n"),
              std::string::npos)
        << urlLog();
}

TEST_F(ZmGwAgTest, PingRuns)
{
    const std::string cfg = std::string(kOn) + cf("A", "10.0.0.1", 2) + cf("B", "10.0.0.2", 1);
    const char *up = "zmGwAgRunPing(): Finished run. Internet is up.\n",
               *slowAlarm = "zmGwAgRunPing(): FINISED RUN. INTERNET SLOW (ALARM).\n",
               *slowAgain = "zmGwAgRunPing(): FINISED RUN. INTERNET SLOW (CONTINUE).\n",
               *downAlarm = "zmGwAgRunPing(): FINISED RUN. INTERNET IS DOWN (ALARM).\n",
               *downAgain = "zmGwAgRunPing(): FINISED RUN. INTERNET IS DOWN (CONTINUE).\n",
               *off = "zmGwAgRunPing(): Ping checking is disabled.\n",
               *nothing = "zmGwAgRunPing(): Finished run. Nothing valid to check.\n";
    struct Case {
        const char *what;
        std::string cfg;
        int openBefore;    // 0 none, 1 down, 2 slow
        const char *a, *b; // echo scripts of A and B
        const char *dps;   // types in the order written
        int downOpen, slowOpen;
        int samples; // in the trend after the run
        const char *line;
        int next;
    } cases[] = {
        {"A fails, B within its threshold", cfg, 1, "t", "30", "S", 0, 0, 1, up, 60},
        {"A slow, B fails", cfg, 0, "500", "-", "AD", 0, 1, 1, slowAlarm, 60},
        {"down while slow is open", cfg, 2, "t", "t", "SAD", 1, 0, 0, downAlarm, 60},
        {"down again", cfg, 1, "-", "t", "", 1, 0, 0, downAgain, 60},
        {"slow again", cfg, 2, "300 200", "900", "", 0, 1, 1, slowAgain, 60},
        {"check off", "cl:0\nci:60\n" + cf("A", "10.0.0.1"), 2, "1", "", "S", 0, 0, 0, off, 10},
        {"frequency 0", "cl:1\nci:0\n" + cf("A", "10.0.0.1"), 1, "1", "", "S", 0, 0, 0, off, 10},
        {"no target", "cl:1\nci:60\n", 1, "", "", "S", 0, 0, 0, nothing, 60},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmGwAgPingInit();
        zmGwAgPingCfgParse(c.cfg.c_str());
        echoScript_ = {{"10.0.0.1", c.a}, {"10.0.0.2", c.b}};
        int next = 0;
        EXPECT_EQ(runWriting(&g_zmGwAgPingAlarm, c.openBefore, zmGwAgRunPing, &next), c.dps);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(g_zmGwAgPingAlarm.downOpen, c.downOpen);
        EXPECT_EQ(g_zmGwAgPingAlarm.slowOpen, c.slowOpen);
        EXPECT_EQ(samples(zmGwAgTrendPktPing()), c.samples);
        std::string log = pingLog();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_LT(log.find("zmGwAgRunPing(): Waiting on lock.\nzmGwAgRunPing(): Got lock.\n"),
                  log.find("zmGwAgRunPing(): Released lock.\nzmGwAgRunPing(): Next run in " +
                           std::to_string(c.next) + " seconds.\n"));
        // A clear names the alarm it ends; a new alarm takes the id buffer.
        for (const ZmQueuedDp &dp : take()) {
            if (dp.type == 'S') {
                EXPECT_EQ(dp.payload.rfind("CLIENT1\nVAR1\n20240115110000\n", 0), 0u) << dp.payload;
            } else if (dp.type == 'A') {
                EXPECT_EQ(dp.file, std::string(g_zmGwAgPingAlarm.dpId) + "A.dat");
            }
        }
    }
}

TEST_F(ZmGwAgTest, PingTriesAndTheirLogLines)
{
    zmGwAgPingCfgParse(
        (std::string(kOn) + cf("A", "10.0.0.1", 3, 2, 100) + cf("B", "10.0.0.2", 0, 0)).c_str());
    echoScript_ = {{"10.0.0.1", "150 u 120"}, {"10.0.0.2", "-"}};
    zmGwAgRunPing();
    // Three tries of A, one of B (retries 0 is 1), each with its time-out and TTL 128.
    EXPECT_EQ(echoes_, (std::vector<std::string>{"10.0.0.1/2/128", "10.0.0.1/2/128", "10.0.0.1/2/128",
                                                 "10.0.0.2/1/128"}));
    std::string log = pingLog();
    for (const char *line : {
             "zmGwAgRunPing(): Checking 'A (10.0.0.1)'.\n",
             "zmGwAgRunPing(): SLOW: Retrieval. 150 > 100 (ms). (try 1 of 3).\n",
             "zmGwAgRunPing(): UNDESIRED PING STATUS to addr '10.0.0.1'. Status = 11003 (try 2 of 3).\n",
             "zmGwAgRunPing(): SLOW: Retrieval. 120 > 100 (ms). (try 3 of 3).\n",
             "zmGwAgRunPing(): Ping Failed for unknown reason. (try 1 of 1).\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // One sample per slow run: its lowest time.
    char *part = zmGwAgTrendPktPing();
    ASSERT_TRUE(part);
    EXPECT_STREQ(part, "g\nPING_RSP_TIME\n1120.00\n2120.00\n3120.00\n4120.00\n50.00\n01\n\n");
    zmFreeMemory(part);
    EXPECT_EQ(target("A")->lastResponse, 120);
    EXPECT_EQ(target("B")->lastResponse, -1);
}

TEST_F(ZmGwAgTest, ExcludedTargetsCountForNothing)
{
    zmGwAgPingCfgParse((std::string(kOn) + cf("A", "10.0.0.1", 2) + cf("B", "10.0.0.2")).c_str());
    zmExcludeListParse("g\tFAIL\t10\\.0\\.0\\.1\t__NULL__\t__NULL__\t__NULL__\t0");
    zmExcludeListParse("g\tPING_RSP_TIME\t10\\.0\\.0\\.2\t__NULL__\t__NULL__\t__NULL__\t0");
    echoScript_ = {{"10.0.0.1", "t"}, {"10.0.0.2", "900"}};
    g_zmGwAgPingAlarm.downOpen = 1;
    std::snprintf(g_zmGwAgPingAlarm.dpId, ZM_DP_ID_LEN, "20240115110000");
    zmGwAgRunPing();
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload, head("20240115110000", kNow) + "g\nPING_TIMEOUT\n");
    EXPECT_EQ(g_zmGwAgPingAlarm.downOpen, 0);
    std::string log = pingLog();
    // An excluded failure leaves its target at once.
    EXPECT_EQ(echoes_.size(), 2u);
    EXPECT_NE(
        log.find("zmGwAgRunPing(): UNDESIRED PING STATUS to addr '10.0.0.1'. Status = 11010 (try 1 of 2) "
                 "(excluded).\n"),
        std::string::npos);
    EXPECT_NE(log.find("zmGwAgRunPing(): UNDESIRED PING STATUS to addr '10.0.0.2'. Status = 0 (try 1 of 1) "
                       "(excluded).\n"),
              std::string::npos);
    EXPECT_NE(log.find("zmGwAgRunPing(): Finished run. Nothing valid to check.\n"), std::string::npos);
    EXPECT_NE(log.find("zmGwAgAlarmClear(): CLEAR: PING_TIMEOUT (20240115110000).\n"), std::string::npos);
}

TEST_F(ZmGwAgTest, AlarmTextsNameEveryTarget)
{
    zmGwAgPingCfgParse(
        (std::string(kOn) + cf("A", "10.0.0.1", 2, 3, 100) + cf("B", "10.0.0.2", 1, 3, 50)).c_str());
    echoScript_ = {{"10.0.0.1", "400"}, {"10.0.0.2", "t"}};
    zmGwAgRunPing();
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].type, 'A');
    EXPECT_EQ(dps[0].payload,
              head(kNow, kNow) +
                  "g\nPING_RSP_TIME\n1p\tA\t10.0.0.1\t400\t100\t2*p\tB\t10.0.0.2\t-1\t50\t1\n\n");
    EXPECT_EQ(dps[1].type, 'D');
    EXPECT_EQ(dps[1].payload, head(kNow, kNow) + "D\n\n");
    EXPECT_NE(read("log/alarm.dbg").find("NEW ALARM:\n" + dps[0].payload), std::string::npos);

    zmGwAgUrlCfgParse(("U4:1\nch:60\n" + ce("shop", "http://a.test/", 5, 300) +
                       ce("gone", "http://nowhere.test/", 5, 300) + ce("down", "http://d.test/", 5, 300))
                          .c_str());
    fetchScript_ = {
        {"http://a.test/", "200:450"}, {"http://nowhere.test/", "dns"}, {"http://d.test/", "404"}};
    zmPlatClockAdvance(5000);
    zmGwAgRunUrl();
    dps = take();
    ASSERT_EQ(dps.size(), 2u);
    std::string t = stampOf(kStart + 5);
    EXPECT_EQ(dps[0].payload, head(t, t) + "g\nCONN_TIME\n1u\tshop\thttp://a.test/\t450\t300*d\tgone\thttp://"
                                           "nowhere.test/*u\tdown\thttp://d.test/\t-1\t300\n\n");
    EXPECT_EQ(g_zmGwAgUrlAlarm.slowOpen, 1);
}

TEST_F(ZmGwAgTest, UrlRuns)
{
    const std::string cfg =
        "U4:1\nch:90\nU2:1\n" + ce("A", "http://a.test/", 5, 300) + ce("B", "http://b.test/", 5, 300);
    struct Case {
        const char *what;
        std::string cfg;
        int openBefore;    // 0 none, 1 down, 2 slow
        const char *a, *b; // fetches of A and B
        const char *dps;
        int downOpen, slowOpen, samples;
        std::vector<const char *> lines;
        int next;
    } cases[] = {
        {"A down, B up",
         cfg,
         1,
         "404",
         "200:120",
         "S",
         0,
         0,
         1,
         {"zmGwAgRunUrl(): FAILED.\n", "zmGwAgRunUrl(): Retrieved in 120 (ms).\n",
          "zmGwAgRunUrl(): Finished run. Internet is up.\n"},
         90},
        {"A unresolved, B slow",
         cfg,
         1,
         "dns",
         "200:700",
         "SAD",
         0,
         1,
         1,
         {"zmGwAgRunUrl(): DNS ISSUE.\n", "zmGwAgRunUrl(): SLOW: Retrieval. 700 > 300 (ms).\n",
          "zmGwAgRunUrl(): FINISED RUN. INTERNET SLOW (ALARM).\n"},
         90},
        {"both down while slow is open",
         cfg,
         2,
         "500",
         "dns",
         "SAD",
         1,
         0,
         0,
         {"zmGwAgRunUrl(): FINISED RUN. INTERNET IS DOWN (ALARM).\n"},
         90},
        {"down again",
         cfg,
         1,
         "500",
         "503",
         "",
         1,
         0,
         0,
         {"zmGwAgRunUrl(): FINISED RUN. INTERNET IS DOWN (CONTINUE).\n"},
         90},
        {"check off",
         "U4:0\nch:90\n" + ce("A", "http://a.test/"),
         2,
         "",
         "",
         "S",
         0,
         0,
         0,
         {"zmGwAgRunUrl(): URL checking is disabled.\n"},
         10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmGwAgPingInit();
        zmGwAgUrlCfgParse(c.cfg.c_str());
        fetchScript_ = {{"http://a.test/", c.a}, {"http://b.test/", c.b}};
        int next = 0;
        EXPECT_EQ(runWriting(&g_zmGwAgUrlAlarm, c.openBefore, zmGwAgRunUrl, &next), c.dps);
        EXPECT_EQ(next, c.next);
        EXPECT_EQ(g_zmGwAgUrlAlarm.downOpen, c.downOpen);
        EXPECT_EQ(g_zmGwAgUrlAlarm.slowOpen, c.slowOpen);
        EXPECT_EQ(samples(zmGwAgTrendPkt()), c.samples);
        for (const char *line : c.lines)
            EXPECT_NE(urlLog().find(line), std::string::npos) << line;
        take();
    }
    // Excluded findings: a failure and a slow page count for nothing.
    zmGwAgPingInit();
    zmGwAgUrlCfgParse(cfg.c_str());
    zmExcludeListParse("g\tFAIL\thttp://a\\.test/\t__NULL__\t__NULL__\t__NULL__\t0");
    zmExcludeListParse("g\tCONN_TIME\thttp://b\\.test/\t__NULL__\t__NULL__\t__NULL__\t0");
    fetchScript_ = {{"http://a.test/", "404"}, {"http://b.test/", "200:900"}};
    zmGwAgRunUrl();
    EXPECT_TRUE(take().empty());
    for (const char *line : {"zmGwAgRunUrl(): FAILED (excluded).\n",
                             "zmGwAgRunUrl(): SLOW: Retrieval (excluded). 900 > 300 (ms).\n",
                             "zmGwAgRunUrl(): Finished run. Nothing valid to check.\n"})
        EXPECT_NE(urlLog().find(line), std::string::npos) << line;
}

// A run's log line holds 1023 bytes: a longer one (a long URL) is cut after
// the last whole character that fits.
TEST_F(ZmGwAgTest, ALongLogLineIsCutAfterAWholeCharacter)
{
    struct Case {
        size_t fill; // the u of the URL before its é
        size_t kept; // of the URL's bytes
    } cases[] = {{998, 14 + 998}, {997, 14 + 997 + 2}};
    for (const Case &c : cases) {
        const std::string url = "http://a.test/" + std::string(c.fill, 'u') + "é";
        zmGwAgPingInit();
        zmGwAgUrlCfgParse(("U4:1\nch:90\nU2:1\n" + ce("A", url)).c_str());
        const size_t before = urlLog().size();
        zmGwAgRunUrl();
        take();
        const std::string run = urlLog().substr(before);
        EXPECT_NE(run.find("zmGwAgRunUrl(): Checking '" + url.substr(0, c.kept)), std::string::npos);
        EXPECT_TRUE(zmUtf8IsValid(run)) << c.fill;
    }
}

TEST_F(ZmGwAgTest, TrendPartsFollowTheirSwitches)
{
    zmGwAgPingCfgParse(("cl:1\nci:60\nU3:0\n" + cf("A", "10.0.0.1")).c_str());
    zmGwAgUrlCfgParse(("U4:1\nch:60\nU2:1\n" + ce("A", "http://a.test/")).c_str());
    echoScript_["10.0.0.1"] = "20";
    fetchScript_["http://a.test/"] = "200:250";
    zmGwAgRunPing();
    zmGwAgRunUrl();
    EXPECT_EQ(zmGwAgTrendPktPing(), nullptr);
    char *url = zmGwAgTrendPkt();
    ASSERT_TRUE(url);
    EXPECT_STREQ(url, "g\nCONN_TIME\n1250.00\n2250.00\n3250.00\n4250.00\n50.00\n01\n\n");
    zmFreeMemory(url);
    EXPECT_EQ(zmGwAgTrendPkt(), nullptr);
    // The collect section's trend override turns the ping part on.
    g_zmCollect.trendOverride = 1;
    EXPECT_EQ(samples(zmGwAgTrendPktPing()), 1);
    g_zmCollect.trendOverride = 0;
}

// The collection thread builds a check's trend part while a run waits on a
// target's echo or page; it holds the samples of the runs before.
TEST_F(ZmGwAgTest, TrendPartsAreBuiltWhileARunWaitsOnItsTarget)
{
    zmGwAgPingCfgParse((std::string(kOn) + cf("A", "10.0.0.1")).c_str());
    zmGwAgUrlCfgParse(("U4:1\nch:60\nU2:1\n" + ce("A", "http://a.test/")).c_str());
    echoScript_["10.0.0.1"] = "20";
    zmGwAgRunPing();
    zmGwAgRunUrl();

    std::future<char *> part;
    bool built = false;
    char *(*trend)() = nullptr;
    auto buildNow = [&] {
        part = std::async(std::launch::async, trend);
        // Only a bound on a lock that is never let go; a free one answers at once.
        built = part.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    zmGwAgSetEchoFn([&](const char *, int, int, zmIcmpReply *reply) {
        buildNow();
        reply->status = ZM_IP_SUCCESS;
        reply->rtt = 20;
        return 1;
    });
    zmGwAgSetFetchFn([&](zmUrlRec *r) {
        buildNow();
        r->responseCode = 200;
        r->elapsedMs = 10;
    });
    struct Check {
        const char *what;
        int (*run)();
        char *(*trend)();
    } checks[] = {{"ping", zmGwAgRunPing, zmGwAgTrendPktPing}, {"url", zmGwAgRunUrl, zmGwAgTrendPkt}};
    for (const Check &c : checks) {
        SCOPED_TRACE(c.what);
        trend = c.trend;
        built = false;
        c.run();
        EXPECT_TRUE(built);
        EXPECT_EQ(samples(part.get()), 1);
        EXPECT_EQ(samples(c.trend()), 1); // the run's own sample, in the next part
    }
}

TEST_F(ZmGwAgTest, ThreadPassesParseChangesAndSayWhenToRunAgain)
{
    zmCrc32TableInit();
    zmCfgBufInit();
    zmCfgBufUpdate(
        (std::string(kOn) + cf("A", "10.0.0.1") + "U4:1\nch:45\n" + ce("A", "http://a.test/")).c_str());
    echoScript_["10.0.0.1"] = "5";
    EXPECT_EQ(zmGwAgPingThreadPass(), 60);
    EXPECT_EQ(zmGwAgUrlThreadPass(), 45);
    EXPECT_EQ(echoes_.size(), 1u);
    EXPECT_EQ(fetches_.size(), 1u);
    zmCfgBufUpdate("cl:0\n");
    EXPECT_EQ(zmGwAgPingThreadPass(), 10);
    EXPECT_EQ(zmGwAgUrlThreadPass(), 10);
    EXPECT_EQ(echoes_.size(), 1u);
    zmCfgBufUpdate(nullptr);
}

// --- with the real echo and fetch ------------------------------------------------------

class ZmGwAgRealTest : public ZmGwAgTest
{
protected:
    void SetUp() override
    {
        ZmGwAgTest::SetUp();
        zmGwAgSetEchoFn(nullptr);
        zmGwAgSetFetchFn(nullptr);
        // The fetch's tries are a second apart on the platform clock.
        zmPlatClockReal();
        zmPlatClockSetSpeed(20);
        zmUrlInit();
    }
    void TearDown() override
    {
        zmPlatClockSetSpeed(1);
        zmCaBundleReload();
        ZmGwAgTest::TearDown();
    }
};

TEST_F(ZmGwAgRealTest, PingOfTheLoopbackIsUp)
{
    zmGwAgPingCfgParse((std::string(kOn) + cf("lo", "127.0.0.1", 2, 2, 1000)).c_str());
    zmIcmpReply probe{};
    if (!zmIcmpEcho("127.0.0.1", 1, 128, &probe))
        GTEST_SKIP() << "this process may not send ICMP echoes";
    EXPECT_EQ(zmGwAgRunPing(), 60);
    EXPECT_NE(pingLog().find("zmGwAgRunPing(): Finished run. Internet is up.\n"), std::string::npos)
        << pingLog();
    EXPECT_EQ(samples(zmGwAgTrendPktPing()), 1);
    EXPECT_TRUE(take().empty());
}

// A silent loopback exists only in a network namespace of the test's own:
// the run happens in a child that makes one, where echoes go unanswered.
TEST_F(ZmGwAgRealTest, PingOfASilentLoopbackIsDown)
{
    zmGwAgPingCfgParse((std::string(kOn) + cf("lo", "127.0.0.1", 2, 1, 1000)).c_str());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(77);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "lo");
        bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags |= IFF_UP;
        up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        if (!up || !zmTestWriteFile("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1\n"))
            _exit(77);
        zmGwAgRunPing();
        _exit(g_zmGwAgPingAlarm.downOpen ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no network namespace of its own for this test";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_NE(dps[0].payload.find("\ng\nPING_TIMEOUT\n1p\tlo\t127.0.0.1\t-1\t1000\t2\n\n"), std::string::npos)
        << dps[0].payload;
    EXPECT_NE(
        pingLog().find("zmGwAgRunPing(): UNDESIRED PING STATUS to addr '127.0.0.1'. Status = 11010 (try 2 "
                       "of 2).\n"),
        std::string::npos)
        << pingLog();
}

TEST_F(ZmGwAgRealTest, PagesOfTheHttpPeer)
{
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    ASSERT_GT(peer.port(), 0);
    struct Case {
        const char *what, *path;
        int threshold;
        const char *line;
        const char *alarm; // "" none
    } cases[] = {
        {"200", "/page", 5000, "zmGwAgRunUrl(): Finished run. Internet is up.\n", ""},
        {"404", "/status/404", 5000, "zmGwAgRunUrl(): FINISED RUN. INTERNET IS DOWN (ALARM).\n", "FAIL"},
        {"slower than the threshold", "/slow/400", 100,
         "zmGwAgRunUrl(): FINISED RUN. INTERNET SLOW (ALARM).\n", "CONN_TIME"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmGwAgPingInit();
        zmGwAgUrlCfgParse(("U4:1\nch:60\n" + ce("web", peer.url(c.path), 5, c.threshold)).c_str());
        zmGwAgRunUrl();
        EXPECT_NE(urlLog().find(c.line), std::string::npos) << urlLog();
        std::vector<ZmQueuedDp> dps = take();
        ASSERT_EQ(dps.size(), *c.alarm ? 2u : 0u);
        if (*c.alarm) {
            EXPECT_NE(dps[0].payload.find(std::string("g\n") + c.alarm + "\n1u\tweb\t" + peer.url(c.path)),
                      std::string::npos)
                << dps[0].payload;
        }
    }
}

// Without libcurl no page is fetched: a run is no sample of the Internet,
// whatever alarm stands (none, down or slow) stays as it is and no trend
// sample is taken; a line says why. With it, a run is one again.
TEST_F(ZmGwAgRealTest, ARunWithoutLibcurlIsNoSample)
{
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    zmGwAgUrlCfgParse(("U4:1\nch:60\nU2:1\n" + ce("web", peer.url("/page"), 5, 5000) +
                       ce("other", peer.url("/page"), 5, 5000))
                          .c_str());
    for (int open : {0, 1, 2}) {
        SCOPED_TRACE(open);
        int next = 0;
        ZmTestHiddenLib noCurl(zmCurlLibHide);
        EXPECT_EQ(runWriting(&g_zmGwAgUrlAlarm, open, zmGwAgRunUrl, &next), "");
        EXPECT_EQ(next, 60);
        EXPECT_EQ(g_zmGwAgUrlAlarm.downOpen, open == 1);
        EXPECT_EQ(g_zmGwAgUrlAlarm.slowOpen, open == 2);
    }
    EXPECT_EQ(samples(zmGwAgTrendPkt()), 0);
    const std::string log = urlLog();
    auto times = [&log](const std::string &what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(times("zmGwAgRunUrl(): FINISHED RUN. NOTHING CHECKED: libcurl "), 3u) << log;
    EXPECT_EQ(times("Checking '"), 3u) << "the first target ends the run: " << log;

    int next = 0;
    EXPECT_EQ(runWriting(&g_zmGwAgUrlAlarm, 1, zmGwAgRunUrl, &next), "S");
    EXPECT_EQ(g_zmGwAgUrlAlarm.downOpen, 0);
    EXPECT_EQ(samples(zmGwAgTrendPkt()), 1);
}

} // namespace
