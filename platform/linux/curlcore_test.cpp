// The libcurl core against the HTTP(S) stand-in: the rules that hold for
// every transfer, the answer and body it hands over, the progress callback,
// and a session's kept connection.
#include "zm/platform/curlcore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/httpscript_fixture.h"
#include "tests/support/httppeer.h"
#include "zm/platform/net.h"

namespace
{

const std::string kPage =
    "<html><head><title>Test page</title></head><body>The quick brown fox. Status: OK</body></html>\n";

class CurlCoreTest : public ::testing::Test
{
protected:
    // Only web.test is known: a name libcurl could never resolve itself.
    void SetUp() override { zmNetSetResolver(ZmHttpPeer::testNames); }
    void TearDown() override { zmNetSetResolver(nullptr); }

    ZmCurlRequest request(const std::string &url) const
    {
        ZmCurlRequest r;
        r.url = url;
        r.caFile = ZmHttpPeer::caFile();
        r.follow = true;
        r.maxRedirects = 5;
        r.timeoutMs = 10000;
        return r;
    }

    ZmHttpPeer &peer = ZmHttpPeer::shared();
    ZmTestPlatformRoot root;
};

TEST_F(CurlCoreTest, RulesOfEveryTransfer)
{
    const ZmHttpPeer &p = peer;
    const std::string http = p.url("/page", "http", "web.test"), https = p.url("/page", "https", "web.test");
    const std::string direct = "127.0.0.1:" + std::to_string(p.port());
    struct Case {
        std::string what, url, caFile, proxy;
        bool follow;
        int code;
        long status;
        std::string error;
    } cases[] = {
        {"a name through the resolver", http, "", "", true, 0, 200, ""},
        {"a name it does not know", p.url("/page", "http", "no-such.test"), "", "", true,
         ZM_CURLE_COULDNT_RESOLVE_HOST, 0, "Could not resolve host: no-such.test"},
        {"https against the CA file", https, ZmHttpPeer::caFile(), "", true, 0, 200, ""},
        {"https against the system's bundle", https, "", "", true, ZM_CURLE_PEER_FAILED_VERIFICATION, 0, "*"},
        {"another CA", p.url("/page", "https_foreign", "web.test"), ZmHttpPeer::caFile(), "", true,
         ZM_CURLE_PEER_FAILED_VERIFICATION, 0, "*"},
        {"another host name", p.url("/page", "https_wronghost", "web.test"), ZmHttpPeer::caFile(), "", true,
         ZM_CURLE_PEER_FAILED_VERIFICATION, 0, "*"},
        {"up from http to https", p.url("/redirect?to=" + https), ZmHttpPeer::caFile(), "", true, 0, 200, ""},
        {"down from https to http",
         p.url("/redirect?to=" + p.url("/status/299", "http", "web.test"), "https"), ZmHttpPeer::caFile(), "",
         true, ZM_CURLE_UNSUPPORTED_PROTOCOL, 302, "redirect from https to http refused"},
        {"a redirect to a file", p.url("/redirect?to=file:///etc/passwd"), "", "", true,
         ZM_CURLE_UNSUPPORTED_PROTOCOL, 302, "URL scheme not allowed: file"},
        {"a redirect not followed", p.url("/redirect?to=/page"), "", "", false, 0, 302, ""},
        {"too many redirects", p.url("/loop"), "", "", true, ZM_CURLE_TOO_MANY_REDIRECTS, 302,
         "more than 5 redirects"},
        {"a proxy through the resolver", "http://far.test/page", "", "web.test:" + std::to_string(p.port()),
         true, 0, 200, ""},
        {"a proxy it does not know", "http://far.test/page", "", "none.test:3128", true,
         ZM_CURLE_COULDNT_RESOLVE_PROXY, 0, "Could not resolve proxy: none.test"},
        {"a proxy by address", "http://far.test/page", "", direct, true, 0, 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmCurlRequest req = request(c.url);
        req.caFile = c.caFile;
        req.proxy = c.proxy;
        req.follow = c.follow;
        ZmCurlResult r;
        EXPECT_EQ(zmCurlTransfer(req, &r), c.code == 0 ? 1 : 0);
        EXPECT_EQ(r.code, c.code) << r.error;
        EXPECT_EQ(r.status, c.status);
        if (c.error != "*") {
            EXPECT_EQ(r.error, c.error);
        }
    }
    // The refused hop never went out.
    EXPECT_EQ(p.count("/status/299"), 0u);
}

// A refused URL is told by its first 200 bytes, cut after the last whole
// character (the error is logged and shown as it stands).
TEST_F(CurlCoreTest, ARefusedUrlIsToldByItsStartCutAfterAWholeCharacter)
{
    const std::string scheme = "zzz://web.test/", http = "http://web.test/";
    struct Case {
        std::string url, error;
    } cases[] = {
        {scheme + std::string(184, 'a') + "é/x",
         "URL scheme not supported: " + scheme + std::string(184, 'a')},
        {scheme + std::string(185, 'a') + "é/x",
         "URL scheme not supported: " + scheme + std::string(185, 'a')},
        {scheme + std::string(183, 'a') + "é/x",
         "URL scheme not supported: " + scheme + std::string(183, 'a') + "é"},
        {http + std::string(181, 'a') + "\xf0\x9f\x90\x9f b",
         "malformed URL: " + http + std::string(181, 'a')},
        {http + "é b", "malformed URL: " + http + "é b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        ZmCurlResult r;
        EXPECT_EQ(zmCurlTransfer(request(c.url), &r), 0);
        EXPECT_EQ(r.error, c.error);
    }
}

// The answer whose body is taken is told once, with its status and length,
// never the redirect before it; a body past the cap, or refused, ends it,
// and one whose head announces more than the cap is refused at its head.
TEST_F(CurlCoreTest, TheAnswerAndBodyHandedOver)
{
    struct Case {
        std::string what, path;
        uint64_t cap;
        bool refuse;
        int code;
        std::vector<long> answers;
        bool capped;
    } cases[] = {
        {"a page", "/page", 0, false, 0, {200}, false},
        {"after a redirect", "/redirect?to=/page", 0, false, 0, {200}, false},
        {"a status", "/status/404", 0, false, 0, {404}, false},
        {"a length past the cap", "/page", 10, false, ZM_CURLE_WRITE_ERROR, {}, true},
        {"a body past the cap", "/endless", 10, false, ZM_CURLE_WRITE_ERROR, {200}, true},
        {"a length of the cap", "/page", kPage.size(), false, 0, {200}, false},
        {"refused", "/page", 0, true, ZM_CURLE_WRITE_ERROR, {200}, false},
    };
    const std::string &page = kPage;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ZmCurlRequest req = request(peer.url(c.path));
        req.bodyCap = c.cap;
        std::vector<long> answers;
        std::vector<int64_t> lengths;
        std::string body;
        req.onResponse = [&](long status, int64_t length) {
            answers.push_back(status);
            lengths.push_back(length);
            return !c.refuse;
        };
        req.onBody = [&](const char *bytes, size_t size) {
            body.append(bytes, size);
            return true;
        };
        ZmCurlResult r;
        zmCurlTransfer(req, &r);
        EXPECT_EQ(r.code, c.code) << r.error;
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(r.bodyCapped, c.capped);
        if (c.code == 0) {
            ASSERT_EQ(lengths.size(), 1u);
            EXPECT_EQ(lengths[0], static_cast<int64_t>(body.size()));
        }
        if (c.what == "a page") {
            EXPECT_EQ(body, page);
        }
        if (c.capped) {
            EXPECT_EQ(r.error, c.answers.empty()
                                   ? "the answer announced a body of " + std::to_string(page.size()) +
                                         " bytes, more than 10; transfer stopped"
                                   : "the body passed 10 bytes; transfer stopped");
            EXPECT_TRUE(body.empty());
        }
    }
}

TEST_F(CurlCoreTest, ProgressRunsWhileItWaitsAndMayEndIt)
{
    ZmCurlRequest req = request(peer.url("/slow/300"));
    int calls = 0;
    req.onProgress = [&] { return ++calls > 0; };
    ZmCurlResult r;
    EXPECT_EQ(zmCurlTransfer(req, &r), 1) << r.error;
    EXPECT_GT(calls, 1);

    req.url = peer.url("/slow/5000");
    req.onProgress = [] { return false; };
    EXPECT_EQ(zmCurlTransfer(req, &r), 0);
    EXPECT_EQ(r.code, ZM_CURLE_ABORTED_BY_CALLBACK);
}

// A transfer with a stall time ends when it is silent for so long, or when
// its bytes come slower than the minimum rate over the pace's window (three
// stall times), also after a fast start; one that keeps above that rate runs
// to its end however much longer than the stall time it takes, and though it
// pauses for less than it.
TEST_F(CurlCoreTest, AStallTimeEndsATrickleButNoSteadyTransfer)
{
    struct Case {
        const char *what;
        std::string answer;
        int code;
    } cases[] = {
        {"6 KB at 2 KiB/s",
         "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + ScriptedServer::paced(0, 2048) +
             std::string(6000, 'p'),
         0},
        {"a byte every 100 ms",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + ScriptedServer::paced(0, 10) +
             std::string(100, 't'),
         ZM_CURLE_OPERATION_TIMEDOUT},
        {"silence", std::string(ScriptedServer::kStall), ZM_CURLE_OPERATION_TIMEDOUT},
        {"8 KB at 2 KiB/s, silent for 600 ms after 2 KB",
         "HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + ScriptedServer::paced(0, 2048, 2000, 600) +
             std::string(8000, 'p'),
         0},
        {"100 KB at once, then a byte every 20 ms",
         "HTTP/1.1 200 OK\r\nContent-Length: 100500\r\n\r\n" + std::string(100000, 'f') +
             ScriptedServer::kTrickle + std::string(500, 't'),
         ZM_CURLE_OPERATION_TIMEDOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](const Seen &) { return c.answer; });
        ZmCurlRequest req = request("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
        req.stallSeconds = 1;
        ZmCurlResult r;
        zmCurlTransfer(req, &r);
        EXPECT_EQ(r.code, c.code) << r.error;
        EXPECT_LT(r.totalSeconds, 5.0);
    }
}

// Transfers on one session share its connection; transfers of their own do not.
TEST_F(CurlCoreTest, ASessionKeepsItsConnection)
{
    ScriptedServer server([](const Seen &) { return answer("ok"); });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    ZmCurlSession session;
    ZmCurlResult r;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(session.transfer(request(url), &r), 1) << r.error;
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(zmCurlTransfer(request(url), &r), 1) << r.error;
    std::vector<int> connections;
    for (const Seen &s : server.seen())
        connections.push_back(s.connection);
    EXPECT_EQ(connections, (std::vector<int>{1, 1, 2, 3}));
}

} // namespace
