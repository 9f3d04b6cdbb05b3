#include "gateway/httptunnel/config.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/logger.h"
#include "gateway/httptunnel/home.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"
#include "zm/platform/winhttp.h"

namespace
{
class GatewayConfigTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        setDebugSwitch(true);
        GatewayConfig().parse("logsize=10000000\nsocktimeout=90000\n");
        closeLog();
    }
};

struct Case {
    const char *what;
    std::string text;
    std::function<void(const GatewayConfig &)> check;
};

TEST_F(GatewayConfigTest, LinesAreReadAsTheFormatSays)
{
    const std::string longId(300, 'g');
    const Case cases[] = {
        {"a key moves the port", "listenport=16000\n", [](auto &c) { EXPECT_EQ(c.listenPort, 16000); }},
        {"a blank before the key", " listenport=16000\n", [](auto &c) { EXPECT_EQ(c.listenPort, 15000); }},
        {"keys have case", "ListenPort=16000\n", [](auto &c) { EXPECT_EQ(c.listenPort, 15000); }},
        {"the last of a key wins", "listenport=1\nlistenport=2\n",
         [](auto &c) { EXPECT_EQ(c.listenPort, 2); }},
        {"decimal with trailing letters", "listenport=12ab\n", [](auto &c) { EXPECT_EQ(c.listenPort, 12); }},
        {"a sign alone", "listenport=-\n", [](auto &c) { EXPECT_EQ(c.listenPort, 0); }},
        {"an empty decimal", "listenport=\n", [](auto &c) { EXPECT_EQ(c.listenPort, 0); }},
        {"a negative decimal", "maxstoredpackets=-7\n",
         [](auto &c) {
             EXPECT_EQ(c.maxStoredPackets, -7);
             EXPECT_TRUE(c.maxStoredPacketsSet);
         }},
        {"no maxstoredpackets: 100, and not set", "maxstoredpacket=7\n MaxStoredPackets=7\n",
         [](auto &c) {
             EXPECT_EQ(c.maxStoredPackets, 100);
             EXPECT_FALSE(c.maxStoredPacketsSet);
         }},
        {"set to its default is set", "maxstoredpackets=100\n",
         [](auto &c) { EXPECT_TRUE(c.maxStoredPacketsSet); }},
        {"past the 32-bit range", "updateport=99999999999\n",
         [](auto &c) { EXPECT_EQ(c.updatePort, 2147483647); }},
        {"only y alone is yes", "useproxy=Y\n", [](auto &c) { EXPECT_FALSE(c.useProxy); }},
        {"y and a blank is no", "useproxy=y \n", [](auto &c) { EXPECT_FALSE(c.useProxy); }},
        {"y is yes", "useproxy=y\n", [](auto &c) { EXPECT_TRUE(c.useProxy); }},
        {"CR LF: the CR is the line end's", "useproxy=y\r\nproxyserver=p:3128\r\n",
         [](auto &c) {
             EXPECT_TRUE(c.useProxy);
             EXPECT_EQ(c.proxyServer, "p:3128");
         }},
        {"only one CR is the line end's", "useproxy=y\r\r\nproxylogin=me\r\r\n",
         [](auto &c) {
             EXPECT_FALSE(c.useProxy);
             EXPECT_EQ(c.proxyLogin, "me\r");
         }},
        {"the CR of a last line without LF", "useproxy=y\r", [](auto &c) { EXPECT_TRUE(c.useProxy); }},
        {"a CR or NUL inside is a character", std::string("proxylogin=a\rb\nproxypassword=c\0d\n", 33),
         [](auto &c) {
             EXPECT_EQ(c.proxyLogin, "a\rb");
             EXPECT_EQ(c.proxyPassword, std::string("c\0d", 3));
         }},
        {"the key ends at the first =", "proxylogin==x=\nuseproxy =y\n=y\n",
         [](auto &c) {
             EXPECT_EQ(c.proxyLogin, "=x=");
             EXPECT_FALSE(c.useProxy);
         }},
        {"values are taken as they are", "proxypassword= a=b \n",
         [](auto &c) { EXPECT_EQ(c.proxyPassword, " a=b "); }},
        {"the second server URL is the server", "serverurl=http://one:81/a\nserverurl=https://two/b/c\r\n",
         [](auto &c) {
             EXPECT_EQ(c.serverHost, "two");
             EXPECT_EQ(c.serverPath, "/b/c");
             EXPECT_EQ(c.serverPort, 443);
             EXPECT_EQ(c.serverScheme, ZM_INTERNET_SCHEME_HTTPS);
         }},
        {"a bad server URL leaves the server empty", "serverurl=http://ok/x\nserverurl=ftp://h/x\n",
         [](auto &c) {
             EXPECT_EQ(c.serverHost, "");
             EXPECT_EQ(c.serverPath, "");
         }},
        {"an id of 254 characters is kept",
         "gatewayid=" + longId.substr(0, 254) + "\nvarid=V1\ncustomerid=C1\n",
         [&](auto &c) {
             EXPECT_EQ(c.gatewayId, longId.substr(0, 254));
             EXPECT_EQ(c.varId, "V1");
             EXPECT_EQ(c.customerId, "C1");
         }},
        // Cut, a longer id would name another gateway, VAR or customer.
        {"a longer id is refused, not cut",
         "gatewayid=G1\nvarid=V1\ncustomerid=C1\ngatewayid=" + longId + "\nvarid=" + longId +
             "\ncustomerid=" + longId + "\n",
         [](auto &c) {
             EXPECT_EQ(c.gatewayId, "G1");
             EXPECT_EQ(c.varId, "V1");
             EXPECT_EQ(c.customerId, "C1");
         }},
        {"a longer id alone leaves it empty", "gatewayid=" + longId + "\n",
         [](auto &c) { EXPECT_EQ(c.gatewayId, ""); }},
        {"a line of 1999 characters is read and so are the next",
         "uploadfile=" + std::string(1999 - 11, 'u') + "\r\nlistenport=16001\n",
         [](auto &c) {
             EXPECT_EQ(c.uploadFile.size(), 1988u);
             EXPECT_EQ(c.listenPort, 16001);
         }},
        {"a line of 2000 characters ends the reading",
         "varid=V1\nuploadfile=" + std::string(2000 - 11, 'u') + "\nlistenport=16001\n",
         [](auto &c) {
             EXPECT_EQ(c.varId, "V1");
             EXPECT_EQ(c.uploadFile, "");
             EXPECT_EQ(c.listenPort, 15000);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        GatewayConfig c;
        c.parse(k.text);
        k.check(c);
    }
}

TEST_F(GatewayConfigTest, ProcessWideSettingsComeOutOfTheFile)
{
    struct {
        const char *text;
        int32_t logSize;
        bool debug;
    } cases[] = {
        {"logsize=1000\n", 1000, true},   {"logsize=0\n", 10000000, true}, {"logsize=lots\n", 10000000, true},
        {"logsize=-5\n", 10000000, true}, {"debug=n\n", 10000000, false},  {"debug=y\n", 10000000, true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.text);
        setDebugSwitch(true);
        GatewayConfig().parse("logsize=10000000\n");
        GatewayConfig c;
        c.parse(k.text);
        EXPECT_EQ(gatewayLogSize(), k.logSize);
        EXPECT_EQ(debugSwitch(), k.debug);
    }
    GatewayConfig c;
    c.parse("socktimeout=2500\n");
    EXPECT_EQ(gatewaySocketTimeout(), 2500);
}

TEST_F(GatewayConfigTest, ABadServerUrlIsLoggedWithItsReason)
{
    ZmTempDir dir;
    openProcessLog(dir.sub("gateway.dbg"), false, 0);
    GatewayConfig c;
    c.setServerUrl("gopher://old.example/");
    std::string log = zmTestReadFile(dir.sub("gateway.dbg"));
    EXPECT_NE(log.find("\tCan't parse the server URL\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\tReason:12006 \n"), std::string::npos) << log;
}

TEST_F(GatewayConfigTest, ReadTakesGatewayIniFromTheHome)
{
    ZmTestPlatformRoot root;
    ZmTempDir home;
    GatewayConfig c;
    c.useProxy = true;
    c.listenPort = 1;
    // No home yet: nothing is read, not even a gateway.ini at the root.
    EXPECT_FALSE(c.read());

    ASSERT_EQ(zmRegSet(std::string("HKLM\\") + ZM_GW_KEY, "pwd", zmRegValueSz(home.path())),
              ZM_ERROR_SUCCESS);
    EXPECT_FALSE(c.read());
    EXPECT_FALSE(c.useProxy); // reset before the file is looked for
    EXPECT_EQ(c.listenPort, 15000);

    ASSERT_TRUE(zmTestWriteFile(home.sub("gateway.ini"), "listenport=16500\r\nvarid=VAR\r\n"));
    EXPECT_TRUE(c.read());
    EXPECT_EQ(c.listenPort, 16500);
    EXPECT_EQ(c.varId, "VAR");
}

TEST_F(GatewayConfigTest, TheConnectionCapIsADwordAboveZeroElseTheDefault)
{
    ZmTestPlatformRoot root;
    struct Value {
        const char *what;
        bool set;
        ZmRegValue value;
        unsigned cap;
        bool noted;
    } values[] = {
        {"absent", false, {}, 8192, false},
        {"a number", true, zmRegValueDword(2), 2, false},
        {"zero", true, zmRegValueDword(0), 8192, true},
        {"a text", true, zmRegValueSz("2"), 8192, true},
        {"two bytes", true, {ZM_REG_DWORD, {2, 0}}, 8192, true},
    };
    for (const Value &v : values) {
        SCOPED_TRACE(v.what);
        if (v.set) {
            ASSERT_EQ(zmRegSet(ZM_GW_SETTINGS_KEY, "GatewayMaxConnections", v.value), ZM_ERROR_SUCCESS);
        }
        std::string note = "stale";
        EXPECT_EQ(gatewayMaxConnections(&note), v.cap);
        EXPECT_EQ(note.empty(), !v.noted) << note;
    }
}
} // namespace
