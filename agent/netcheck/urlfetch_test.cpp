#include "agent/netcheck/url_fixture.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/http.h"
#include "tests/support/httppeer.h"
#include "zm/platform/registry.h"

namespace
{

class ZmUrlFetchTest : public ZmUrlTest
{
protected:
    void SetUp() override
    {
        ZmUrlTest::SetUp();
        peer_ = &ZmHttpPeer::shared();
        ZmHttpPeer::trustCa();
        zmNetSetResolver(ZmHttpPeer::testNames);
    }
    // The record of one UU line.
    zmUrlRec *check(const std::string &line)
    {
        zmUrlCfgReset();
        zmCfgUrlParse(("U0:1\n" + line).c_str());
        return rec("c");
    }
    static std::set<int> failingCodes(const zmUrlRec *r)
    {
        std::set<int> out;
        for (int code = 0; code < ZM_URL_CODES; code++)
            if (r->alarms[code].failing)
                out.insert(code);
        return out;
    }

    ZmHttpPeer *peer_ = nullptr;
};

TEST_F(ZmUrlFetchTest, ChecksAgainstThePeer)
{
    const ZmHttpPeer &p = *peer_;
    struct Case {
        std::string what, url;
        int threshold;
        std::string pattern;
        int patternCase;
        std::string anti;
        int antiCase;
        std::set<int> failing;
        size_t tries;
        long status;
    } cases[] = {
        {"within threshold",
         p.url("/page", "http", "web.test"),
         5000,
         "ZM_EMPTY",
         0,
         "ZM_EMPTY",
         0,
         {},
         1,
         200},
        {"over threshold", p.url("/slow/150"), 100, "ZM_EMPTY", 0, "ZM_EMPTY", 0, {ZM_URL_CONN_TIME}, 3, 200},
        {"404", p.url("/status/404"), -1, "ZM_EMPTY", 0, "ZM_EMPTY", 0, {ZM_URL_FAIL}, 3, 404},
        {"unknown name",
         p.url("/page", "http", "gone.test"),
         -1,
         "ZM_EMPTY",
         0,
         "ZM_EMPTY",
         0,
         {ZM_URL_DNS_FAIL},
         0,
         0},
        {"pattern missing", p.url("/page"), -1, "not there", 0, "ZM_EMPTY", 0, {ZM_URL_PATTERN}, 3, 200},
        {"pattern caseless", p.url("/page"), -1, "status: ok", 0, "ZM_EMPTY", 0, {}, 1, 200},
        {"pattern with case", p.url("/page"), -1, "status: ok", 1, "ZM_EMPTY", 0, {ZM_URL_PATTERN}, 3, 200},
        {"anti-pattern present",
         p.url("/page"),
         -1,
         "ZM_EMPTY",
         0,
         "QUICK brown",
         0,
         {ZM_URL_ANTI_PATTERN},
         3,
         200},
        {"anti-pattern with case", p.url("/page"), -1, "ZM_EMPTY", 0, "QUICK brown", 1, {}, 1, 200},
        {"empty body, both set",
         p.url("/empty"),
         -1,
         "a",
         0,
         "b",
         0,
         {ZM_URL_PATTERN, ZM_URL_ANTI_PATTERN},
         3,
         200},
        {"pattern after a NUL byte", p.url("/nul"), -1, "the pattern", 0, "ZM_EMPTY", 0, {}, 1, 200},
        {"anti-pattern after a NUL byte",
         p.url("/nul"),
         -1,
         "ZM_EMPTY",
         0,
         "the pattern",
         0,
         {ZM_URL_ANTI_PATTERN},
         3,
         200},
        {"https", p.url("/page", "https", "web.test"), -1, "Status", 0, "ZM_EMPTY", 0, {}, 1, 200},
        {"https from another CA",
         p.url("/page", "https_foreign", "web.test"),
         -1,
         "ZM_EMPTY",
         0,
         "ZM_EMPTY",
         0,
         {ZM_URL_FAIL},
         0,
         0},
        {"https for another host",
         p.url("/page", "https_wronghost", "web.test"),
         -1,
         "ZM_EMPTY",
         0,
         "ZM_EMPTY",
         0,
         {ZM_URL_FAIL},
         0,
         0},
        {"redirect followed", p.url("/redirect?to=/page"), -1, "fox", 0, "ZM_EMPTY", 0, {}, 1, 200},
        {"redirect to a file refused",
         p.url("/redirect?to=file:///etc/hostname"),
         -1,
         "ZM_EMPTY",
         0,
         "ZM_EMPTY",
         0,
         {ZM_URL_FAIL},
         3,
         302},
        {"file URL refused", "file:///etc/hostname", -1, "ZM_EMPTY", 0, "ZM_EMPTY", 0, {ZM_URL_FAIL}, 0, 0},
        {"cut off", p.url("/cut"), -1, "ZM_EMPTY", 0, "ZM_EMPTY", 0, {ZM_URL_FAIL}, 3, 200},
        {"endless body capped", p.url("/endless"), -1, "ZM_EMPTY", 0, "ZM_EMPTY", 0, {ZM_URL_FAIL}, 3, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmUrlRec *r = check(uu("c", c.url, 60, 5, c.threshold, c.pattern, c.patternCase, c.anti, c.antiCase));
        ASSERT_TRUE(r);
        std::string path = c.url.substr(c.url.find('/', 8));
        path = path.substr(0, path.find('?'));
        size_t before = p.count(path);
        sleeps.clear();
        char *body = zmUrlFetch(r, 0, 0);
        zmFreeMemory(body);
        EXPECT_EQ(failingCodes(r), c.failing);
        EXPECT_EQ(r->responseCode, c.status);
        if (c.url.rfind("http", 0) == 0) {
            EXPECT_EQ(p.count(path) - before, c.tries);
        }
        // Every try after the first waits retryPause on the platform clock.
        size_t tries = c.failing.empty() ? 1 : 3;
        EXPECT_EQ(sleeps, std::vector<int64_t>(tries - 1, 1000));
        bool page = r->curlResult == 0 && r->responseCode == 200;
        EXPECT_EQ(r->elapsedMs >= 0, page);
        EXPECT_EQ(r->availStats.samples, 1);
        EXPECT_EQ(r->availStats.value, page ? 100 : 0);
        EXPECT_EQ(r->connTimeStats.samples, page ? 1 : 0);
        EXPECT_EQ(r->bodyCapped, c.what == "endless body capped");
    }
    EXPECT_EQ(p.requests("/page").back()["user_agent"], "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)");
}

TEST_F(ZmUrlFetchTest, TimeOutCountsAsTimeoutOrAsFail)
{
    zmUrlRec *r = check(uu("c", peer_->url("/slow/2500"), 60, 1));
    char *body = zmUrlFetch(r, 0, 0);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(failingCodes(r), std::set<int>{ZM_URL_TIMEOUT});
    EXPECT_EQ(r->curlResult, ZM_CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000}));

    r->retries = 1;
    body = zmUrlFetch(r, 0, 1);
    EXPECT_EQ(failingCodes(r), std::set<int>{ZM_URL_FAIL});
    EXPECT_EQ(r->availStats.samples, 2);
    EXPECT_EQ(r->availStats.max, 0);
}

TEST_F(ZmUrlFetchTest, ReturnedBodyKeepsItsBytesAndLeavesTheStatistics)
{
    zmUrlRec *r = check(uu("c", peer_->url("/nul")));
    size_t length = 0;
    char *body = zmUrlFetch(r, 1, 0, &length);
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body, length), std::string("<html>binary\0part, then the pattern</html>\n", 43));
    EXPECT_EQ(r->availStats.samples, 0);
    EXPECT_EQ(r->connTimeStats.samples, 0);
    zmFreeMemory(body);
}

TEST_F(ZmUrlFetchTest, FetchIntoAFile)
{
    zmUrlRec *r = check(uu("c", peer_->url("/redirect?to=/page")));
    std::string file = path("tmp/down/page.html");
    EXPECT_EQ(zmUrlFetchToFile(r, 1, file.c_str(), 1), 1);
    EXPECT_EQ(r->curlResult, 0);
    std::string page = read("tmp/down/page.html");
    EXPECT_NE(page.find("The quick brown fox"), std::string::npos);
    EXPECT_EQ(page.rfind("<html>", 0), 0u);

    // A page cut short three times leaves one try's bytes, not three.
    r = check(uu("c", peer_->url("/cut")));
    EXPECT_EQ(zmUrlFetchToFile(r, 1, file.c_str(), 0), 1);
    EXPECT_EQ(failingCodes(r), std::set<int>{ZM_URL_FAIL});
    EXPECT_EQ(read("tmp/down/page.html"), std::string(100, 'y'));

    EXPECT_EQ(zmUrlFetchToFile(r, 1, path("tmp/down/page.html/x").c_str(), 1), 0);

    // A folder past the system's path length is not made under the name of its front.
    auto deepOf = [](std::string d) {
        while (d.size() < 4200)
            d += "/" + std::string(200, 'd');
        return d;
    };
    std::string deep = deepOf(path("tmp/deep"));
    if (deep[4095] == '/' || deep[4094] == '/') // the front must end inside a name
        deep = deepOf(path("tmp/deeper"));
    EXPECT_EQ(zmUrlFetchToFile(r, 1, (deep + "/page.html").c_str(), 1), 0);
    EXPECT_FALSE(std::filesystem::exists(deep.substr(0, 4095)));
}

} // namespace
