#include "updaters/gatewayUpdate/settings.h"

#include <gtest/gtest.h>

#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
zmGwSettings parse(const std::string &text)
{
    zmGwSettings c;
    zmCfgParse(text, &c);
    return c;
}
} // namespace

TEST(GwSettings, DefaultsAndTheGatewaysListenPort)
{
    zmGwSettings c = parse("serverurl=http://x/y\n# a comment\n");
    EXPECT_EQ(c.listenPort, 15000); // the gateway's listener when the key is absent
    EXPECT_EQ(c.updatePort, 29081);
    EXPECT_EQ(c.updateThreads, 30);
    EXPECT_EQ(c.updateCheckTime, 1800);
    EXPECT_EQ(c.rollbackCheckTime, 1800);
    EXPECT_EQ(c.updateCheckRetries, 3);
    EXPECT_EQ(c.updateCheckRetryTime, 60);
    EXPECT_FALSE(c.gatewayHostSet);
    EXPECT_FALSE(c.useProxy);
    EXPECT_EQ(zmGwTestHost(c), "127.0.0.1");
}

TEST(GwSettings, ValuesTakeTheRestOfTheLineWithoutItsLineEnd)
{
    // CR LF and LF lines, and a last line without a line end, keep every
    // character of their value.
    zmGwSettings c = parse("gatewayid=GW-1\r\nvarid=VAR7\ncustomerid=C42");
    EXPECT_EQ(c.gatewayId, "GW-1");
    EXPECT_EQ(c.varId, "VAR7");
    EXPECT_EQ(c.customerId, "C42");
    c = parse("updatethreads=2\r\nupdateport=31000");
    EXPECT_EQ(c.updateThreads, 2);
    EXPECT_EQ(c.updatePort, 31000);
}

TEST(GwSettings, EveryCrOfALineEndGoesAndNoLineIsTooLong)
{
    zmGwSettings c = parse("useproxy=y\r\r\nproxylogin=me\r\r\ngatewayid=a\rb\r\n");
    EXPECT_TRUE(c.useProxy);
    EXPECT_EQ(c.proxyLogin, "me");
    EXPECT_EQ(c.gatewayId, "a\rb");
    c = parse(std::string("varid=a\0b\nx=", 12) + std::string(3000, 'x') +
              "\ncustomerid=" + std::string(3000, 'c') + "\nupdateport=31000\n");
    EXPECT_EQ(c.varId, std::string("a\0b", 3));
    EXPECT_EQ(c.customerId, std::string(3000, 'c'));
    EXPECT_EQ(c.updatePort, 31000);
    // The key ends at the first '='.
    EXPECT_EQ(parse("proxylogin==x=\nupdateport =5\n").proxyLogin, "=x=");
    EXPECT_EQ(parse("updateport =5\n").updatePort, 29081);
}

TEST(GwSettings, NumbersEmptyValuesAndIntervals)
{
    struct Case {
        const char *line;
        int zmGwSettings::*field;
        int want;
    } cases[] = {
        {"listenport=16000", &zmGwSettings::listenPort, 16000},
        {"listenport=", &zmGwSettings::listenPort, -1},
        {"listenport=abc", &zmGwSettings::listenPort, 0},
        {"listenport= 17", &zmGwSettings::listenPort, 17},
        {"ListenPort=16000", &zmGwSettings::listenPort, 15000}, // keys are exact
        {" listenport=16000", &zmGwSettings::listenPort, 15000},
        {"updatethreads=", &zmGwSettings::updateThreads, -1},
        {"updatethreads=x", &zmGwSettings::updateThreads, 0},
        {"updatechecktime=", &zmGwSettings::updateCheckTime, 1800}, // -1 means the default
        {"updatechecktime=600", &zmGwSettings::updateCheckTime, 600},
        {"rollbackchecktime=", &zmGwSettings::rollbackCheckTime, 1800},
        {"updatecheckretries=", &zmGwSettings::updateCheckRetries, 3},
        {"updatecheckretrytime=", &zmGwSettings::updateCheckRetryTime, 60},
        {"updatecheckretrytime=5", &zmGwSettings::updateCheckRetryTime, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(std::string(c.line) + "\n").*c.field, c.want) << c.line;
    // A later line wins.
    EXPECT_EQ(parse("updateport=1\nupdateport=2\n").updatePort, 2);
}

TEST(GwSettings, ProxyIsOnForALineThatBeginsWithUseproxyY)
{
    struct Case {
        const char *lines;
        bool on;
    } cases[] = {{"useproxy=y", true},
                 {"useproxy=y\r", true},
                 {"useproxy=yes", true},
                 {"useproxy=y ", true},
                 {"useproxy=Y", false},
                 {"useproxy=", false},
                 {"useproxy=n", false},
                 {" useproxy=y", false},
                 {"useproxy =y", false},
                 // Only a line of the key "useproxy=y" sets it; another
                 // useproxy line is no key of this program's.
                 {"useproxy=y\nuseproxy=n", true},
                 {"useproxy=n\nuseproxy=yes", true}};
    for (const Case &c : cases)
        EXPECT_EQ(parse(std::string(c.lines) + "\n").useProxy, c.on) << c.lines;
    zmGwSettings p = parse("proxyserver=proxy:3128\nproxylogin=me\nproxypassword=a:b\n");
    EXPECT_EQ(p.proxyServer, "proxy:3128");
    EXPECT_EQ(p.proxyLogin, "me");
    EXPECT_EQ(p.proxyPassword, "a:b");
}

TEST(GwSettings, RemotePairReplacesHostAndPortOnlyTogether)
{
    zmGwSettings both = parse("gatewayhost=gw.local\nlistenport=15001\nremoteupdateserver=10.1.1.1\n"
                              "remoteupdateport=29500\n");
    EXPECT_EQ(zmGwTestHost(both), "10.1.1.1");
    EXPECT_EQ(both.listenPort, 29500);

    zmGwSettings server = parse("gatewayhost=gw.local\nlistenport=15001\nremoteupdateserver=10.1.1.1\n");
    EXPECT_EQ(zmGwTestHost(server), "gw.local");
    EXPECT_EQ(server.listenPort, 15001);
    EXPECT_TRUE(server.gatewayHostSet);

    zmGwSettings port = parse("remoteupdateport=29500\n");
    EXPECT_EQ(zmGwTestHost(port), "127.0.0.1");
    EXPECT_EQ(port.listenPort, 15000);
}

TEST(GwSettings, UnreadableFileRetriesEveryFiveMinutesUnlessQuiet)
{
    ZmTestPlatformRoot root;
    ZmTempDir home;
    zmHomeSet(home.path().c_str());
    zmDebugRec *log = nullptr;
    zmDebugRecAllocate("gwupdate.dbg", &log);
    zmDebugOpen(&log, 1);

    zmGwSettings c;
    EXPECT_EQ(zmCfgRead(&c, 1, &log), 0);

    // Not quiet: the file appears during the second wait.
    zmPlatClockFake(1700000000);
    int waits = 0;
    zmPlatClockOnSleep([&](int64_t ms) {
        EXPECT_EQ(ms, 300000);
        if (++waits == 2)
            zmTestWriteFile(home.sub("gateway.ini"), "varid=V1");
    });
    EXPECT_EQ(zmCfgRead(&c, 0, &log), 1);
    zmPlatClockOnSleep(nullptr);
    zmPlatClockReal();
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(c.varId, "V1");
    std::string text = zmTestReadFile(home.sub("log/gwupdate.dbg"));
    EXPECT_NE(text.find("zmCfgRead(): Error trying to open file 'gateway.ini'; errno=2; errstr:"),
              std::string::npos);
    EXPECT_NE(text.find("zmCfgRead(): Will try again in 5 minutes.\n"), std::string::npos);
    zmDebugRecFree(&log);
    zmHomeSet("");
}
