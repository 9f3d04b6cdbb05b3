#include "common/http.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "common/cabundle.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"

namespace
{

const char kZemraKey[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
const std::string kPage =
    "<html><head><title>Test page</title></head><body>The quick brown fox. Status: OK</body></html>\n";

class HttpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peer_ = &ZmHttpPeer::shared();
        useCa(ZmHttpPeer::caFile());
        // Only web.test is known: a name libcurl could never resolve itself.
        zmNetSetResolver(ZmHttpPeer::testNames);
    }
    void TearDown() override
    {
        zmNetSetResolver(nullptr);
        zmCaBundleReload();
    }
    void useCa(const std::string &path)
    {
        if (path.empty())
            zmRegDelete(kZemraKey, "CaBundle");
        else
            zmRegSet(kZemraKey, "CaBundle", zmRegValueSz(path));
        zmCaBundleReload();
    }
    static std::string body(const zmHttpResult &r)
    {
        return std::string(r.body.data ? r.body.data : "", r.body.size);
    }

    ZmHttpPeer *peer_ = nullptr;
    ZmTestPlatformRoot root_;
};

TEST_F(HttpTest, TransfersAgainstThePeer)
{
    const ZmHttpPeer &p = *peer_;
    const std::string nul("<html>binary\0part, then the pattern</html>\n", 43);
    struct Case {
        std::string what, url;
        int rc;
        long status;
        std::string body; // "*" not compared
        int redirects;
    } cases[] = {
        {"page", p.url("/page"), 0, 200, kPage, 0},
        {"404", p.url("/status/404"), 0, 404, "status 404\n", 0},
        {"empty body", p.url("/empty"), 0, 200, "", 0},
        {"NUL byte kept", p.url("/nul"), 0, 200, nul, 0},
        {"cut off", p.url("/cut"), ZM_CURLE_PARTIAL_FILE, 200, "*", 0},
        {"name through the resolver", p.url("/page", "http", "web.test"), 0, 200, kPage, 0},
        {"unknown name", p.url("/page", "http", "no-such.test"), ZM_CURLE_COULDNT_RESOLVE_HOST, 0, "", 0},
        {"redirect followed", p.url("/redirect?to=/page"), 0, 200, kPage, 1},
        {"redirect to https by name", p.url("/redirect?to=" + p.url("/page", "https", "web.test")), 0, 200,
         kPage, 1},
        {"redirect to file refused", p.url("/redirect?to=file:///etc/passwd"), ZM_CURLE_UNSUPPORTED_PROTOCOL,
         302, "", 1},
        {"redirect loop", p.url("/loop"), ZM_CURLE_TOO_MANY_REDIRECTS, 302, "", ZM_HTTP_MAX_REDIRECTS + 1},
        {"file URL", "file:///etc/passwd", ZM_CURLE_UNSUPPORTED_PROTOCOL, 0, "", 0},
        {"ftp URL", "ftp://127.0.0.1:" + std::to_string(p.port()) + "/x", ZM_CURLE_UNSUPPORTED_PROTOCOL, 0,
         "", 0},
        {"no host", "http://", ZM_CURLE_URL_MALFORMAT, 0, "", 0},
        {"https", p.url("/page", "https"), 0, 200, kPage, 0},
        {"https by name", p.url("/page", "https", "web.test"), 0, 200, kPage, 0},
        {"https other CA", p.url("/page", "https_foreign", "web.test"), ZM_CURLE_PEER_FAILED_VERIFICATION, 0,
         "", 0},
        {"https other host", p.url("/page", "https_wronghost", "web.test"), ZM_CURLE_PEER_FAILED_VERIFICATION,
         0, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmHttpRequest req;
        req.url = c.url;
        zmHttpResult r;
        EXPECT_EQ(zmHttpTransfer(req, &r), c.rc == 0 ? 1 : 0);
        EXPECT_EQ(r.curlResult, c.rc) << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.redirects, c.redirects);
        if (c.body != "*") {
            EXPECT_EQ(body(r), c.body);
        }
        EXPECT_EQ(r.error.empty(), c.rc == 0) << r.error;
    }
    // The refused URLs never reached the peer; the resolver's name went out as the Host.
    EXPECT_EQ(p.count("/x"), 0u);
    auto byName = p.requests("/page");
    ASSERT_FALSE(byName.empty());
    EXPECT_EQ(p.count("/loop"), static_cast<size_t>(ZM_HTTP_MAX_REDIRECTS + 1));
    bool hostSeen = false;
    for (auto &r : byName)
        hostSeen |= r["host"] == "web.test:" + std::to_string(p.port());
    EXPECT_TRUE(hostSeen);
}

// The texts the callers log after "FAILED (", and the URL each transfer ended on.
TEST_F(HttpTest, ErrorTextsAndTheUrlItEndedOn)
{
    const ZmHttpPeer &p = *peer_;
    const std::string port = std::to_string(p.port());
    struct Case {
        std::string what, url, proxy;
        int rc;
        std::string error, effectiveUrl; // error "*" not compared
    } cases[] = {
        {"page", p.url("/page"), "", 0, "", p.url("/page")},
        {"a URL without a scheme", "127.0.0.1:" + port + "/page", "", 0, "", p.url("/page")},
        {"redirect", p.url("/redirect?to=/page"), "", 0, "", p.url("/page")},
        {"unknown name", p.url("/page", "http", "no-such.test"), "", ZM_CURLE_COULDNT_RESOLVE_HOST,
         "Could not resolve host: no-such.test", p.url("/page", "http", "no-such.test")},
        {"file URL", "file:///etc/passwd", "", ZM_CURLE_UNSUPPORTED_PROTOCOL, "URL scheme not allowed: file",
         "file:///etc/passwd"},
        {"an unknown scheme", "gopher2://h/x", "", ZM_CURLE_UNSUPPORTED_PROTOCOL,
         "URL scheme not supported: gopher2://h/x", "gopher2://h/x"},
        {"no host", "http://", "", ZM_CURLE_URL_MALFORMAT, "malformed URL: http://", "http://"},
        {"redirect to file", p.url("/redirect?to=file:///etc/passwd"), "", ZM_CURLE_UNSUPPORTED_PROTOCOL,
         "URL scheme not allowed: file", p.url("/redirect?to=file:///etc/passwd")},
        {"redirect loop", p.url("/loop"), "", ZM_CURLE_TOO_MANY_REDIRECTS, "more than 10 redirects", "*"},
        {"redirect down from https", p.url("/redirect?to=" + p.url("/page"), "https"), "",
         ZM_CURLE_UNSUPPORTED_PROTOCOL, "redirect from https to http refused",
         p.url("/redirect?to=" + p.url("/page"), "https")},
        {"cut off", p.url("/cut"), "", ZM_CURLE_PARTIAL_FILE, "*", p.url("/cut")},
        {"unknown proxy", "http://far.test/page", "proxy.none.test:3128", ZM_CURLE_COULDNT_RESOLVE_PROXY,
         "Could not resolve proxy: proxy.none.test", "http://far.test/page"},
        {"unreadable proxy", "http://far.test/page", "[::1:3128", ZM_CURLE_COULDNT_RESOLVE_PROXY,
         "bad proxy setting", "http://far.test/page"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zmHttpRequest req;
        req.url = c.url;
        req.proxy = c.proxy;
        zmHttpResult r;
        zmHttpTransfer(req, &r);
        EXPECT_EQ(r.curlResult, c.rc);
        if (c.error != "*") {
            EXPECT_EQ(r.error, c.error);
        }
        if (c.effectiveUrl != "*") {
            EXPECT_EQ(r.effectiveUrl, c.effectiveUrl);
        }
    }
    // libcurl's own words where libcurl found the fault.
    zmHttpRequest cut;
    cut.url = p.url("/cut");
    zmHttpResult r;
    zmHttpTransfer(cut, &r);
    EXPECT_EQ(r.error.rfind("transfer closed with ", 0), 0u) << r.error;
}

TEST_F(HttpTest, CaBundleSettingDecidesWhomHttpsTrusts)
{
    struct Case {
        std::string what, ca, label;
        int rc;
    } cases[] = {
        {"system bundle knows no test CA", "", "https", ZM_CURLE_PEER_FAILED_VERIFICATION},
        {"missing bundle file", root_.path() + "/none.pem", "https", ZM_CURLE_SSL_CACERT_BADFILE},
        {"the other CA trusts the foreign server", ZmHttpPeer::otherCaFile(), "https_foreign", 0},
        {"the other CA does not trust ours", ZmHttpPeer::otherCaFile(), "https",
         ZM_CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        useCa(c.ca);
        zmHttpRequest req;
        req.url = peer_->url("/page", c.label, "web.test");
        zmHttpResult r;
        zmHttpTransfer(req, &r);
        EXPECT_EQ(r.curlResult, c.rc) << r.error;
    }
}

TEST_F(HttpTest, TimeOutEndsTheTransfer)
{
    zmHttpRequest req;
    req.url = peer_->url("/slow/4000");
    req.timeoutSeconds = 1;
    zmHttpResult r;
    EXPECT_EQ(zmHttpTransfer(req, &r), 0);
    EXPECT_EQ(r.curlResult, ZM_CURLE_OPERATION_TIMEDOUT);
    EXPECT_GE(r.totalSeconds, 0.9);
    EXPECT_LT(r.totalSeconds, 3.0);
}

TEST_F(HttpTest, EndlessBodyStopsAtTheCap)
{
    zmHttpRequest req;
    req.url = peer_->url("/endless");
    req.bodyCap = 1024 * 1024;
    zmHttpResult r;
    EXPECT_EQ(zmHttpTransfer(req, &r), 0);
    EXPECT_EQ(r.curlResult, ZM_CURLE_WRITE_ERROR);
    EXPECT_EQ(r.bodyCapped, 1);
    EXPECT_EQ(r.status, 200);
    EXPECT_LE(r.body.size, req.bodyCap);
    EXPECT_NE(r.error.find("1048576 bytes"), std::string::npos) << r.error;
}

TEST_F(HttpTest, BodyIntoAFileWithoutTheRedirectsBody)
{
    ZmTempDir dir;
    std::string path = dir.sub("page.html");
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    zmHttpRequest req;
    req.url = peer_->url("/redirect?to=/page");
    req.file = f;
    zmHttpResult r;
    EXPECT_EQ(zmHttpTransfer(req, &r), 1);
    std::fclose(f);
    EXPECT_EQ(zmTestReadFile(path), kPage);
    EXPECT_EQ(r.body.data, nullptr);
}

TEST_F(HttpTest, PostHeadersAgentAndTheGetAfterARedirect)
{
    zmHttpRequest req;
    req.url = peer_->url("/redirect?to=/page");
    req.method = "POST";
    req.body = "<envelope/>";
    req.headers = {"Content-Type: text/xml; charset=utf-8"};
    req.userAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";
    zmHttpResult r;
    ASSERT_EQ(zmHttpTransfer(req, &r), 1) << r.error;
    EXPECT_EQ(body(r), kPage);
    auto all = peer_->requests();
    ASSERT_GE(all.size(), 2u);
    auto post = all[all.size() - 2], get = all.back();
    EXPECT_EQ(post["method"] + " " + post["path"], "POST /redirect");
    EXPECT_EQ(get["method"] + " " + get["path"], "GET /page");
    EXPECT_EQ(get["user_agent"], req.userAgent);
}

TEST_F(HttpTest, ProxyResolvesTheTargetAndTheEnvironmentsProxyIsIgnored)
{
    // The peer takes the absolute request of a proxy client as a plain one.
    zmHttpRequest req;
    req.url = "http://far.test/page";
    req.proxy = "127.0.0.1:" + std::to_string(peer_->port());
    req.proxyUser = "user";
    req.proxyPassword = "secret";
    zmHttpResult r;
    EXPECT_EQ(zmHttpTransfer(req, &r), 1) << r.error;
    EXPECT_EQ(body(r), kPage);
    EXPECT_EQ(peer_->requests().back()["host"], "far.test");

    req.proxy = "proxy.none.test:3128";
    EXPECT_EQ(zmHttpTransfer(req, &r), 0);
    EXPECT_EQ(r.curlResult, ZM_CURLE_COULDNT_RESOLVE_PROXY);

    setenv("http_proxy", "http://127.0.0.1:1", 1);
    zmHttpRequest direct;
    direct.url = peer_->url("/page");
    EXPECT_EQ(zmHttpTransfer(direct, &r), 1) << r.error;
    unsetenv("http_proxy");
}

TEST(HttpMemBuffer, GrowsKeepsItsEndAndRefusesWhatPassesTheCap)
{
    zmMemBuffer b{};
    b.cap = 10;
    char bytes[] = "abcdefghijkl";
    struct Case {
        size_t size, count, returned, total;
        int capped;
    } cases[] = {
        {1, 4, 4, 4, 0},
        {2, 3, 6, 10, 0},            // exactly the cap
        {1, 1, 0, 10, 1},            // one byte more
        {0, 5, 0, 10, 1},            // an empty write adds nothing; the refusal stays noted
        {SIZE_MAX / 2, 3, 0, 10, 1}, // the product overflows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(zmCurlWriteToMemory(bytes, c.size, c.count, &b), c.returned);
        EXPECT_EQ(b.size, c.total);
        EXPECT_EQ(b.capped, c.capped);
        ASSERT_NE(b.data, nullptr);
        EXPECT_EQ(b.data[b.size], '\0');
    }
    EXPECT_EQ(std::string(b.data), "abcdabcdef");
    char *taken = zmMemBufferTake(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.size, 0u);
    std::free(taken);
    zmMemBufferFree(&b);
}

} // namespace
