#include "common/httpget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/cabundle.h"
#include "tests/support/httppeer.h"
#include "tests/support/servletpeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"

namespace
{

std::string randomText(size_t n)
{
    std::string s(n, '\0');
    unsigned x = 12345;
    for (char &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

class HttpGetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer_ = &ZmHttpPeer::shared();
        ZmHttpPeer::trustCa();
        zmNetSetResolver(ZmHttpPeer::testNames);
        zmPlatClockFake(1704164645);
        zmPlatClockOnSleep([this](int64_t ms) { sleeps_.push_back(ms); });
    }
    void TearDown() override
    {
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
        zmNetSetResolver(nullptr);
        zmCaBundleReload();
    }
    std::string target() const { return dir_.sub("a/b/file.zip"); }

    ZmHttpPeer *peer_ = nullptr;
    ZmTestPlatformRoot root_;
    ZmTempDir dir_;
    std::vector<int64_t> sleeps_;
};

TEST(WebBaseUrl, TakesHttpsUnlessASchemeIsWritten)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"update.example.net", "https://update.example.net"},
        {"update.example.net:8443/", "https://update.example.net:8443"},
        {"http://web.test:80", "http://web.test:80"},
        {"https://web.test/base//", "https://web.test/base"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmWebBaseUrl(c.in), c.out) << c.in;
}

// Status 200 alone is success; each failure has its text, and every attempt
// but the first follows a pause of the platform clock.
TEST_F(HttpGetTest, ResultsAndAttempts)
{
    const ZmHttpPeer &p = *peer_;
    std::string httpsPage = p.url("/page", "https", "web.test");
    struct Case {
        std::string what, url;
        int timeout, attempts, ok;
        const char *err;
        size_t pauses;
    } cases[] = {
        {"https page", httpsPage, 10, 3, 1, "", 0},
        {"http page when written out", p.url("/page"), 10, 1, 1, "", 0},
        {"404 on every attempt", p.url("/status/404", "https", "web.test"), 10, 3, 0, "FAILED", 2},
        {"unknown host", "https://nowhere.test/x.sum", 10, 2, 0, "DNS ISSUE", 1},
        {"stall past the time-out", p.url("/slow/3000", "https", "web.test"), 1, 1, 0, "TIMEOUT", 0},
        {"redirect within https", p.url("/redirect?to=" + httpsPage, "https", "web.test"), 10, 1, 1, "", 0},
        {"redirect from https down to http", p.url("/redirect?to=" + p.url("/page"), "https", "web.test"), 10,
         1, 0, "FAILED", 0},
        {"redirect to ftp", p.url("/redirect?to=ftp://web.test/x", "https", "web.test"), 10, 1, 0, "FAILED",
         0},
        {"redirect loop", p.url("/loop", "https", "web.test"), 10, 1, 0, "FAILED", 0},
        {"foreign certificate", p.url("/page", "https_foreign", "web.test"), 10, 1, 0, "FAILED", 0},
    };
    for (const Case &c : cases) {
        sleeps_.clear();
        std::string err = "stale";
        EXPECT_EQ(zmHttpGetToFile(c.url.c_str(), c.timeout, c.attempts, 4, target().c_str(), 1, &err), c.ok)
            << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(sleeps_, std::vector<int64_t>(c.pauses, 4000)) << c.what;
        if (c.ok) {
            EXPECT_NE(zmTestReadFile(target()).find("quick brown fox"), std::string::npos) << c.what;
        }
    }
}

// The web files stand-in's faults as the download routine meets them, and
// the status of the answer that ended the fetch: only a file that is not
// there answers 404.
TEST_F(HttpGetTest, FaultsOfTheWebFiles)
{
    ZmTempDir root;
    ASSERT_TRUE(zmTestWriteFile(root.sub("update16/a.zip"), std::string(4000, 'a')));
    ZmHttpPeer web("webfiles.py");
    ASSERT_TRUE(web.start({"--root", root.path()}));
    std::string url = web.url("/update16/a.zip", "https", "web.test");
    struct Case {
        std::string fault;
        int timeout, ok;
        const char *err;
        long status;
    } cases[] = {
        {"", 10, 1, "", 200},
        {"404", 10, 0, "FAILED", 404},
        {"status:500", 10, 0, "FAILED", 500},
        {"status:503", 10, 0, "FAILED", 503},
        {"truncate", 10, 0, "FAILED", 200},
        {"stall:3000", 1, 0, "TIMEOUT", 0},
        {"redirect:" + web.url("/update16/a.zip", "https", "web.test") + "?again", 10, 0, "FAILED", 302},
    };
    for (const Case &c : cases) {
        if (c.fault.empty())
            std::remove(root.sub("update16/a.zip.fault").c_str());
        else
            zmTestWriteFile(root.sub("update16/a.zip.fault"), c.fault);
        std::string err;
        long status = -1;
        EXPECT_EQ(
            zmHttpGetToFile(url.c_str(), c.timeout, 1, 1, target().c_str(), 1, &err, nullptr, {}, &status),
            c.ok)
            << c.fault;
        EXPECT_EQ(err, c.err) << c.fault;
        EXPECT_EQ(status, c.status) << c.fault;
    }
    // No host: no answer.
    std::string err;
    long status = -1;
    EXPECT_EQ(zmHttpGetToFile("https://127.0.0.1:1/a.zip", 10, 1, 1, target().c_str(), 1, &err, nullptr, {},
                              &status),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(web.count("/update16/a.zip"), 7u + ZM_HTTPGET_MAX_REDIRECTS);
}

// The time-out of a download bounds a silence, not the whole body: a file
// that keeps coming at well above 1 KiB a second arrives whole however many
// time-outs it takes, while one that trickles below that rate ends about one
// time-out after it began.
TEST_F(HttpGetTest, ADownloadGoesOnWhileItKeepsTheMinimumRate)
{
    ZmTempDir root;
    ZmHttpPeer web("webfiles.py");
    ASSERT_TRUE(web.start({"--root", root.path()}));
    struct Case {
        const char *what;
        size_t size;
        const char *fault; // the file comes in 20 pieces this far apart
        int ok;
        const char *err;
        double maxSeconds;
    } cases[] = {
        {"12 KB at 6 KB/s, twice the time-out", 12000, "trickle:100", 1, "", 10},
        {"1000 bytes at 170 B/s", 1000, "trickle:300", 0, "TIMEOUT", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = randomText(c.size);
        ASSERT_TRUE(zmTestWriteFile(root.sub("update16/a.zip"), body));
        ASSERT_TRUE(zmTestWriteFile(root.sub("update16/a.zip.fault"), c.fault));
        std::string err;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(zmHttpGetToFile(web.url("/update16/a.zip", "https", "web.test").c_str(), 1, 1, 1,
                                  target().c_str(), 1, &err),
                  c.ok);
        EXPECT_EQ(err, c.err);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  c.maxSeconds);
        if (c.ok) {
            EXPECT_TRUE(zmTestReadFile(target()) == body);
        }
    }
}

// A proxy with Basic credentials lets the fetch through, and refuses it with
// a wrong password.
TEST_F(HttpGetTest, ThroughAProxyWithCredentials)
{
    if (!ZmTinyProxy::installed())
        GTEST_SKIP() << "tinyproxy not installed";
    ZmTinyProxy proxy;
    ASSERT_TRUE(proxy.start("gwuser", "se.cret"));
    zmProxySetting set;
    set.use = 1;
    set.server = proxy.address();
    set.login = "gwuser";
    set.password = "se.cret";
    std::string err;
    std::string url = peer_->url("/page", "https");
    EXPECT_EQ(zmHttpGetToFile(url.c_str(), 10, 1, 1, target().c_str(), 1, &err, &set), 1) << err;
    set.password = "se";
    EXPECT_EQ(zmHttpGetToFile(url.c_str(), 10, 1, 1, target().c_str(), 1, &err, &set), 0);
    EXPECT_EQ(err, "FAILED");
    set.use = 0; // switched off: straight to the server
    EXPECT_EQ(zmHttpGetToFile(url.c_str(), 10, 1, 1, target().c_str(), 1, &err, &set), 1) << err;
    EXPECT_EQ(proxy.log().find("se.cret"), std::string::npos);
}

} // namespace
