#include "common/webclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/cabundle.h"
#include "common/home_fixture.h"
#include "common/log.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "tests/support/httppeer.h"
#include "tests/support/servletpeer.h"
#include "zm/platform/registry.h"

namespace
{

void setSz(const std::string &key, const char *name, const std::string &value)
{
    ZmRegValue v;
    v.type = ZM_REG_SZ;
    v.data.assign(value.begin(), value.end());
    v.data.push_back(0);
    zmRegSet("HKLM\\" + key, name, v);
}

std::string take(char *body)
{
    std::string s = body ? body : "(none)";
    std::free(body);
    return s;
}

} // namespace

class WebClient : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmRegFlushCache();
        zmWebReset();
        zmSisSettingsReload();
        zmCaBundleReload();
        zmWebInit();
        openLog(&log_, "main.dbg");
        zmWebSetLog(&log_);
    }
    void TearDown() override
    {
        zmWebSetLog(nullptr);
        zmDebugRecFree(&log_);
        zmWebReset();
        zmCaBundleReload();
        ZmHomeTest::TearDown();
    }
    zmDebugRec *log_ = nullptr;
};

TEST_F(WebClient, ServiceAddressResolution)
{
    struct Case {
        const char *given, *url, *host;
    } cases[] = {
        {"web.test", "https://web.test/remotews3/tdwl_ws.asmx", "web.test"},
        {"http://h:81/remotews3/tdwl_ws.asmx/", "http://h:81/remotews3/tdwl_ws.asmx/", "h:81"},
        {"https://svc.example/base", "https://svc.example/base/remotews3/tdwl_ws.asmx", "svc.example"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zmGetWebServiceUrl(c.given), c.url) << c.given;
        EXPECT_EQ(zmWebServiceHost(), c.host) << c.given;
    }
    EXPECT_EQ(zmGetWebServiceUrl(nullptr), zmSisDefaultServiceUrl()) << "nothing given, nothing stored";
    EXPECT_NE(zmWebServiceHost().find(".invalid"), std::string::npos)
        << "the default never reaches a real host";
    setSz(ZM_SIS_AGENT_KEY, "AgentURL", "stored.test");
    EXPECT_EQ(zmGetWebServiceUrl(nullptr), "https://stored.test/remotews3/tdwl_ws.asmx");
}

TEST_F(WebClient, TriesPausesAndErrorTexts)
{
    ZmHttpPeer peer;
    ASSERT_TRUE(
        peer.start({"--route", "/remotews3/tdwl_ws.asmx=500:<soap:Envelope><soap:Body><soap:Fault>"
                               "<soap:Reason><soap:Text xml:lang=\"en\">Server busy</soap:Text></soap:Reason>"
                               "</soap:Fault></soap:Body></soap:Envelope>"}));
    zmWebRequest r;
    zmWebRequestInit(&r);
    EXPECT_EQ(r.timeout, 5);
    EXPECT_EQ(r.tries, 3);
    EXPECT_EQ(r.pause, 1);
    r.url = peer.url("/status/404");
    char err[256] = "";
    sleeps.clear();
    EXPECT_EQ(take(zmUrlGet(&r, err)), "status 404\n") << "the last try's body";
    EXPECT_EQ(r.responseCode, 404);
    EXPECT_STREQ(err, "FAILED (0)");
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 2);
    EXPECT_EQ(peer.count("/status/404"), 3u);

    r.url = peer.url("/page");
    err[0] = '\0';
    EXPECT_NE(take(zmUrlGet(&r, err)).find("quick brown fox"), std::string::npos);
    EXPECT_EQ(r.responseCode, 200);
    EXPECT_STREQ(err, "");
    EXPECT_EQ(peer.requests("/page").back()["user_agent"], ZM_WEB_USER_AGENT);

    zmGetWebServiceUrl(peer.url("/remotews3/tdwl_ws.asmx").c_str());
    take(zmSoapPost(&r, "<x/>", err));
    EXPECT_EQ(r.responseCode, 500);
    EXPECT_STREQ(err, "Server busy\n");

    r.url = "http://127.0.0.1:1/";
    r.tries = 1;
    take(zmUrlGet(&r, err));
    EXPECT_STREQ(err, "COULD NOT CONNECT");
    char *headers = zmUrlHeaders(&r, err);
    std::free(headers);
    r.url = peer.url("/page");
    headers = zmUrlHeaders(&r, err);
    ASSERT_NE(headers, nullptr);
    char value[64];
    EXPECT_EQ(zmHeaderValue(headers, "Content-Type", value, sizeof value), 1);
    EXPECT_STREQ(value, "text/html");
    std::free(headers);
}

// A request's time-out bounds the whole transfer; a paced one's (a download
// of a file) only each silence and each stretch below 1 KiB a second, so a
// file that keeps coming arrives however many time-outs it takes.
TEST_F(WebClient, APacedGetTakesAFileThatKeepsComing)
{
    ZmTempDir served;
    std::string body(12000, 'm');
    ASSERT_TRUE(zmTestWriteFile(served.sub("c1.map"), body));
    ASSERT_TRUE(zmTestWriteFile(served.sub("c1.map.fault"), "trickle:100")); // 6 KB/s for 2 s
    ZmHttpPeer web("webfiles.py");
    ASSERT_TRUE(web.start({"--root", served.path()}));
    struct Case {
        int paced;
        const char *err;
    } cases[] = {{0, "TIMEOUT"}, {1, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paced);
        zmWebRequest r;
        zmWebRequestInit(&r);
        EXPECT_EQ(r.paced, 0);
        r.url = web.url("/c1.map");
        r.timeout = 1;
        r.tries = 1;
        r.paced = c.paced;
        char err[256] = "";
        const std::string got = take(zmUrlGet(&r, err));
        EXPECT_STREQ(err, c.err);
        if (!*c.err) {
            EXPECT_TRUE(got == body);
        }
    }
}

TEST_F(WebClient, HttpsVerifiedAgainstTheBundle)
{
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    setSz("SOFTWARE\\Brightfold\\Zemra", "CaBundle", ZmHttpPeer::caFile());
    zmCaBundleReload();
    zmWebRequest r;
    zmWebRequestInit(&r);
    r.tries = 1;
    char err[256] = "";
    r.url = peer.url("/page", "https", "localhost");
    take(zmUrlGet(&r, err));
    EXPECT_EQ(r.responseCode, 200) << err;
    for (const char *label : {"https_wronghost", "https_foreign"}) {
        r.url = peer.url("/page", label, "localhost");
        r.responseCode = 0;
        take(zmUrlGet(&r, err));
        EXPECT_EQ(r.responseCode, 0) << label;
        EXPECT_NE(r.curlResult, 0) << label;
        EXPECT_EQ(std::string(err).rfind("FAILED (", 0), 0u) << label << ": " << err;
    }
}

TEST_F(WebClient, ProxyWithStoredCredentials)
{
    if (!ZmTinyProxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    ZmTinyProxy proxy;
    ASSERT_TRUE(proxy.start("robo", "pa55word"));
    ZmHttpPeer &peer = ZmHttpPeer::shared();
    std::string address = proxy.address();
    char *scrambled = zmTextScramble("robo:pa55word", zmSisScrambleForm());
    ASSERT_NE(scrambled, nullptr);
    setSz(ZM_SIS_AGENT_KEY, "ProxyAuth", scrambled);
    std::free(scrambled);
    setSz(ZM_SIS_AGENT_KEY, "ProxyServer", "127.0.0.1");
    setSz(ZM_SIS_AGENT_KEY, "ProxyPort", address.substr(address.find(':') + 1));
    zmGetProxySettings();
    std::string log = entries("log/main.dbg");
    EXPECT_NE(log.find("robotThread(): Proxy Enabled: True\n"), std::string::npos);
    EXPECT_NE(log.find("robotThread():    Auth:   'xxxxxxxx'\n"), std::string::npos);
    EXPECT_EQ(log.find("pa55word"), std::string::npos);
    zmWebRequest r;
    zmWebRequestInit(&r);
    r.tries = 1;
    r.url = peer.url("/page");
    char err[256] = "";
    take(zmUrlGet(&r, err));
    EXPECT_EQ(r.responseCode, 200) << err << proxy.log();
    EXPECT_NE(proxy.log().find("/page"), std::string::npos);
    // Wrong credentials: the proxy's refusal (tinyproxy answers 401).
    zmWebSetProxy("127.0.0.1", std::stoi(address.substr(address.find(':') + 1)), "robo:wrong");
    take(zmUrlGet(&r, err));
    EXPECT_TRUE(r.responseCode == 401 || r.responseCode == 407) << r.responseCode;
}

TEST_F(WebClient, RemoteFileTimeOfTheHeaders)
{
    ZmHttpPeer peer;
    ASSERT_TRUE(peer.start());
    zmWebRequest r;
    zmWebRequestInit(&r);
    EXPECT_EQ(r.fileTime, -1);
    r.url = peer.url("/dated");
    r.tries = 1;
    char err[256] = "";
    std::free(zmUrlHeaders(&r, err));
    EXPECT_EQ(r.responseCode, 200);
    EXPECT_EQ(r.fileTime, 1600000000) << "Last-Modified as epoch seconds";

    r.url = peer.url("/page");
    std::free(zmUrlHeaders(&r, err));
    EXPECT_EQ(r.responseCode, 200);
    EXPECT_EQ(r.fileTime, -1) << "a reply without Last-Modified has no time";
}
