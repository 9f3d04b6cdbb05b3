#include "agent/netcheck/urlthread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/core/cfgbuf.h"
#include "agent/netcheck/url_fixture.h"
#include "common/crc32.h"
#include "common/override.h"
#include "tests/support/httppeer.h"
#include "tests/support/withoutlib.h"
#include "zm/platform/curlcore.h"

namespace
{

// Counts the occurrences of a text.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class ZmUrlThreadTest : public ZmUrlTest
{
protected:
    void SetUp() override
    {
        ZmUrlTest::SetUp();
        zmCrc32TableInit();
        zmCfgBufInit();
        zmCollectWarmupSet(1);
        zmRebootHoldOffSet(0);
        // The checks run here: each records its name and leaves the outcome
        // the test asked for.
        zmUrlSetFetchFn([this](zmUrlRec *r) -> char * {
            {
                std::lock_guard<std::mutex> g(mu_);
                fetched_.push_back(r->name);
            }
            if (gate_)
                gate_->acquire();
            for (zmUrlAlarmBlock &b : r->alarms)
                b.failing = 0;
            auto it = outcomes_.find(r->name);
            if (it != outcomes_.end())
                it->second(r);
            return nullptr;
        });
    }
    void TearDown() override
    {
        if (gate_)
            gate_->release(100);
        zmUrlThreadPoolStop();
        zmCfgBufUpdate(nullptr);
        zmCollectWarmupSet(0);
        ZmUrlTest::TearDown();
    }
    // The configuration the thread finds in the buffer, its first parse and pool.
    void start(const std::string &cfg)
    {
        zmCfgBufUpdate(cfg.c_str());
        ASSERT_EQ(zmUrlThreadStart(), 1);
    }
    // The checks run since the last look, in the order they began.
    std::vector<std::string> fetched()
    {
        std::lock_guard<std::mutex> g(mu_);
        std::vector<std::string> out;
        out.swap(fetched_);
        return out;
    }
    // The same as a set: workers of one pass run side by side.
    std::vector<std::string> fetchedSorted()
    {
        std::vector<std::string> out = fetched();
        std::sort(out.begin(), out.end());
        return out;
    }

    std::mutex mu_;
    std::vector<std::string> fetched_;
    std::map<std::string, std::function<void(zmUrlRec *)>> outcomes_;
    std::unique_ptr<std::counting_semaphore<100>> gate_;
};

TEST_F(ZmUrlThreadTest, DueChecksAreDispatchedOncePerFrequency)
{
    start("U0:1\nUN:2\n" + uu("a", "http://a.test/") + uu("off", "http://off.test/", 0) +
          uu("b", "http://b.test/", 120));
    zmUrlThreadPass();
    // Both new checks in the first pass; the one of frequency 0 never.
    EXPECT_EQ(fetchedSorted(), (std::vector<std::string>{"a", "b"}));
    time_t t = rec("a")->dispatchTime;
    EXPECT_EQ(rec("a")->nextDue, t + 60);
    EXPECT_EQ(rec("b")->nextDue, t + 120);

    struct Step {
        time_t at;
        std::vector<std::string> dispatched;
    } steps[] = {
        {t + 59, {}}, {t + 60, {"a"}}, {t + 119, {}}, {t + 120, {"a", "b"}}, {t + 125, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at - t);
        zmPlatClockSetWall(s.at);
        zmUrlThreadPass();
        EXPECT_EQ(fetchedSorted(), s.dispatched);
    }
    // A clock that went back makes every check due.
    zmPlatClockSetWall(t + 10);
    zmUrlThreadPass();
    EXPECT_EQ(fetchedSorted(), (std::vector<std::string>{"a", "b"}));
    std::string log = entries("log/url.dbg");
    EXPECT_NE(log.find("Dispatching a to thread 0.\n"), std::string::npos);
    EXPECT_EQ(count(log, "Dispatching off"), 0u);
}

TEST_F(ZmUrlThreadTest, NoPassWhileChecksAreOffOrTheRebootHoldOffStands)
{
    start("U0:0\n" + uu("a", "http://a.test/"));
    zmUrlThreadPass();
    EXPECT_TRUE(fetched().empty());
    EXPECT_EQ(rec("a")->reusable, 1);

    zmCfgBufUpdate(("U0:1\n" + uu("a", "http://a.test/")).c_str());
    zmRebootHoldOffSet(zmPlatNow() + 300);
    zmUrlThreadPass();
    EXPECT_TRUE(fetched().empty());
    zmRebootHoldOffSet(0);
    zmUrlThreadPass();
    EXPECT_EQ(fetched(), std::vector<std::string>{"a"});
}

TEST_F(ZmUrlThreadTest, BusyPoolMakesEachWaitingCheckLogItsWaitOnce)
{
    zmPlatClockFake(kStart, false);
    std::atomic<int> naps{0};
    zmPlatClockOnSleep([&](int64_t) { naps++; });
    gate_ = std::make_unique<std::counting_semaphore<100>>(0);
    std::string cfg = "U0:1\nUN:3\n";
    for (int i = 1; i <= 5; i++)
        cfg += uu("c" + std::to_string(i), "http://c.test/" + std::to_string(i));
    start(cfg);

    std::atomic<bool> done{false};
    std::thread pass([&] {
        zmUrlThreadPass();
        done = true;
    });
    auto waitFor = [&](auto pred) {
        for (int i = 0; i < 2000 && !pred(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return pred();
    };
    const std::string waiting = "No threads available to service request for '%s'. Waiting for one to become "
                                "available.\n";
    auto waitLine = [&](const std::string &name) {
        std::string line = waiting;
        return line.replace(line.find("%s"), 2, name);
    };
    // Three checks run; the fourth waits, and keeps waiting over two more seconds.
    ASSERT_TRUE(waitFor([&] { return naps.load() >= 1; }));
    for (int second = 0; second < 2; second++) {
        int seen = naps;
        zmPlatClockAdvance(1000);
        ASSERT_TRUE(waitFor([&] { return naps.load() > seen; }));
    }
    // One check ends: the fourth goes, the fifth waits.
    gate_->release(1);
    ASSERT_TRUE(waitFor([&] {
        if (count(entries("log/url.dbg"), waitLine("c5")))
            return true;
        zmPlatClockAdvance(1000);
        return false;
    }));
    gate_->release(4);
    ASSERT_TRUE(waitFor([&] {
        zmPlatClockAdvance(1000);
        return done.load();
    }));
    pass.join();

    std::string log = entries("log/url.dbg");
    EXPECT_EQ(count(log, waitLine("c4")), 1u) << log;
    EXPECT_EQ(count(log, waitLine("c5")), 1u) << log;
    EXPECT_EQ(count(log, "No threads available"), 2u);
    EXPECT_EQ(fetchedSorted(), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5"}));
    // Each waiting check went only after its wait, in list order.
    size_t wait4 = log.find(waitLine("c4")), go4 = log.find("Dispatching c4 to thread "),
           wait5 = log.find(waitLine("c5")), go5 = log.find("Dispatching c5 to thread ");
    EXPECT_TRUE(wait4 < go4 && go4 < wait5 && wait5 < go5 && go5 != std::string::npos) << log;
}

TEST_F(ZmUrlThreadTest, WorkerLogsTheOutcomeAndThePassRaisesTheAlarm)
{
    start("U0:1\nUN:1\n" + uu("down", "http://down.test/") + uu("noname", "http://gone.test/") +
          uu("late", "http://late.test/") + uu("slow", "http://slow.test/", 60, 5, 100, "want", 1, "bad", 0) +
          uu("fine", "http://fine.test/"));
    outcomes_["down"] = [](zmUrlRec *r) { r->alarms[ZM_URL_FAIL].failing = 1; };
    outcomes_["noname"] = [](zmUrlRec *r) { r->alarms[ZM_URL_DNS_FAIL].failing = 1; };
    outcomes_["late"] = [](zmUrlRec *r) { r->alarms[ZM_URL_TIMEOUT].failing = 1; };
    outcomes_["slow"] = [](zmUrlRec *r) {
        r->elapsedMs = 250;
        for (int code : {ZM_URL_CONN_TIME, ZM_URL_PATTERN, ZM_URL_ANTI_PATTERN})
            r->alarms[code].failing = 1;
    };
    outcomes_["fine"] = [](zmUrlRec *r) { r->elapsedMs = 12; };
    zmUrlThreadPass();

    std::string log = entries("log/urlThread0.dbg");
    auto check = [](const std::string &name, const std::string &url, const std::string &outcome) {
        return "zmUrlWorkerThread(): Giving thread to '" + name + "'.\nzmUrlWorkerThread(): Getting '" + url +
               "'.\n" + outcome + "zmUrlWorkerThread(): Releasing thread from '" + name + "'.\n";
    };
    EXPECT_EQ(log, "Start of URL Thread 0.\n" +
                       check("down", "http://down.test/", "zmUrlWorkerThread(): FAILED.\n") +
                       check("noname", "http://gone.test/", "zmUrlWorkerThread(): DNS ISSUE.\n") +
                       check("late", "http://late.test/", "zmUrlWorkerThread(): TIMEOUT.\n") +
                       check("slow", "http://slow.test/",
                             "zmUrlWorkerThread(): Retrieved in 250 (ms).\n"
                             "zmUrlWorkerThread(): SLOW. 250 >= 100\n"
                             "zmUrlWorkerThread(): PATTERN NOT FOUND 'want' (case sensitive)\n"
                             "zmUrlWorkerThread(): PATTERN FOUND 'bad'\n") +
                       check("fine", "http://fine.test/", "zmUrlWorkerThread(): Retrieved in 12 (ms).\n"));

    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 2u);
    EXPECT_EQ(dps[0].type, 'A');
    const std::string &a = dps[0].payload;
    // Records in list order, each with its codes in the pass's order.
    std::vector<size_t> at;
    for (const char *section : {"\nV\nFAIL[down", "\nV\nDNS_FAIL[noname", "\nV\nTIMEOUT[late",
                                "\nV\nANTI_PATTERN[slow", "\nV\nPATTERN[slow", "\nV\nCONN_TIME[slow"})
        at.push_back(a.find(section));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()) && at.back() != std::string::npos) << a;
    EXPECT_EQ(a.find("fine ("), std::string::npos);
    EXPECT_EQ(rec("slow")->nextDue, rec("slow")->dispatchTime + 60);
}

// Without libcurl a check makes no transfer and is no sample of its URL: no
// alarm, no clear of the one that stands, no availability; one line a pass
// in url.dbg says why. With it, the checks are samples again.
TEST_F(ZmUrlThreadTest, ChecksWithoutLibcurlAreNoSample)
{
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    ASSERT_GT(peer.port(), 0);
    zmUrlSetFetchFn(nullptr);
    start("U0:1\nU1:1\nUN:2\n" + uu("up", peer.url("/page")) + uu("back", peer.url("/page")));
    raise(rec("back"), ZM_URL_DNS_FAIL, "20240115110000");
    {
        ZmTestHiddenLib noCurl(zmCurlLibHide);
        zmUrlThreadPass();
        zmPlatClockAdvance(60000);
        zmUrlThreadPass();
    }
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(rec("back")->alarms[ZM_URL_DNS_FAIL].raised, 1);
    for (const char *name : {"up", "back"})
        EXPECT_EQ(rec(name)->availStats.samples, 0) << name;
    const std::string log = entries("log/url.dbg");
    EXPECT_EQ(count(log, "zmUrlThreadPass(): 2 URL check(s) not made: libcurl "), 2u) << log;
    EXPECT_EQ(count(entries("log/urlThread0.dbg") + entries("log/urlThread1.dbg"),
                    "zmUrlWorkerThread(): NOT CHECKED (no transfer can be made).\n"),
              4u);

    zmPlatClockAdvance(60000);
    zmUrlThreadPass();
    std::vector<ZmQueuedDp> dps = take();
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'S');
    EXPECT_NE(dps[0].payload.find("DNS_FAIL[back ("), std::string::npos) << dps[0].payload;
    for (const char *name : {"up", "back"})
        EXPECT_EQ(rec(name)->availStats.samples, 1) << name;
}

// The collection thread builds the URL trend while a pass waits for a free
// worker (b behind a on one worker) and for the last check to end.
TEST_F(ZmUrlThreadTest, TrendIsBuiltWhileAPassWaitsOnItsChecks)
{
    start("U0:1\nU1:1\nUN:1\n" + uu("a", "http://a.test/") + uu("b", "http://b.test/"));
    zmCalcRecAdd(&rec("a")->availStats, 100); // a sample of an earlier pass
    // A builder still waiting outlives the check: it may wait for the pass.
    std::vector<std::future<char *>> parts;
    std::vector<bool> built;
    auto buildNow = [&](zmUrlRec *) {
        parts.push_back(std::async(std::launch::async, zmUrlTrendPkt));
        // Only a bound on a lock that is never let go; a free one answers at once.
        built.push_back(parts.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    };
    outcomes_["a"] = buildNow;
    outcomes_["b"] = buildNow;
    zmUrlThreadPass();
    EXPECT_EQ(built, (std::vector<bool>{true, true}));
    ASSERT_EQ(parts.size(), 2u);
    char *text = parts[0].get();
    EXPECT_STREQ(text, "V\nAVAIL[http://a.test/]\n1100.00\n2100.00\n3100.00\n4100.00\n50.00\n01\n\n");
    zmFreeMemory(text);
    EXPECT_EQ(parts[1].get(), nullptr);
}

TEST_F(ZmUrlThreadTest, AdvancedLoggingReopensTheWorkerLogs)
{
    start("U0:1\nUN:3\n");
    ASSERT_EQ(zmUrlPoolSize(), 3);
    zmLogSetCollectLA(0);
    zmAdvLogApply(); // no LA, no advlog: closed
    write("override/advlog.txt", "");
    zmAdvLogApply();
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        std::string first = "Start of URL Thread " + std::to_string(i) + ".\n";
        EXPECT_EQ(entries("log/urlThread" + std::to_string(i) + ".dbg"), first);
        EXPECT_EQ(entries("log/urlThread" + std::to_string(i) + ".1"), first);
    }
}

} // namespace
