// The lists' cleaning and checks, the reports' verdict and the argument
// vectors of the console tests.
#include "managers/gatewaymanager/gwtests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/testenv.h"

namespace
{

TEST(GwLists, NormalizeList)
{
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"\r\n \r\n\t", "\t\r\n"},
        {"a", "a\r\n"},
        {"  a  \r\n\r\n b\r\n\r\n", "a\r\nb\r\n"},
        {"a\nb\n\n", "a\r\nb\r\n"}, // a box's LF lines
        {"10.0.0.1 \r\nhost name\r\nx", "10.0.0.1\r\nhost name\r\nx\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmGwNormalizeList(c.in), c.out) << c.in;
}

TEST(GwLists, IpEntriesTheUpdaterKeeps)
{
    for (const char *ok : {"10.0.0.1", "0.0.0.0", "254.254.254.254"})
        EXPECT_TRUE(zmGwListIpValid(ok)) << ok;
    for (const char *bad :
         {"10.0.0.255", "10.0.0", "10.0.0.1.2", "10..0.1", "host", "a.b.c.d", " 10.0.0.1", ""})
        EXPECT_FALSE(zmGwListIpValid(bad)) << bad;
}

TEST(GwReports, TheLastLineDecides)
{
    struct Case {
        const char *report;
        bool passed;
    } cases[] = {
        {"Opening http to server.....Passed \r\nFinal Result:Passed (12ms)\n", true},
        {"Final Result:Passed (12ms)", true},
        {"x\nFinal Result:Passed (1ms)\r\n", true},
        {"", false},
        {"\n", false},
        {"Opening http to server.....Passed \nFinal Result:FAILED \n", false},
        {"Passed\n\n", false}, // the empty last line has no verdict
        {"final result:passed\n", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmGwReportPassed(c.report), c.passed) << c.report;
}

ZmGwValues fields()
{
    ZmGwValues v;
    v.listenPort = "15000";
    v.serverUrl = "https://srv/tunnel";
    v.proxyServer = "proxy";
    v.proxyPort = "3128";
    v.proxyLogin = "me";
    v.proxyPassword = "secret";
    v.remoteServer = "up.example";
    v.remotePort = "29081";
    v.gatewayId = "GW 1";
    v.customerId = "C;1";
    v.varId = "VAR with blanks";
    return v;
}

TEST(GwTestArgs, EveryValueIsOneArgumentAndNoCredentialsPass)
{
    ZmGwValues v = fields();
    using V = std::vector<std::string>;
    EXPECT_EQ(zmGwGatewayTestArgs(v, "/h/vb2.txt"),
              (V{"-isconnect", "/h/vb2.txt", "VAR with blanks", "C;1", "GW 1", "https://srv/tunnel"}));
    v.useProxy = true;
    EXPECT_EQ(zmGwGatewayTestArgs(v, "/h/vb2.txt"), (V{"-isconnect", "/h/vb2.txt", "VAR with blanks", "C;1",
                                                       "GW 1", "https://srv/tunnel", "proxy:3128"}));
    EXPECT_EQ(zmGwUpdaterLinkArgs(v), (V{"-connect", "127.0.0.1", "15000"}));
    v.updateCheck = false;
    EXPECT_EQ(zmGwUpdaterLinkArgs(v), (V{"-connect", "up.example", "29081"}));
    EXPECT_EQ(zmGwSupportArgs("Gateway Update", "connect", v, "/h/vb8.txt"),
              (V{"-connect", "up.example", "29081", "VAR with blanks", "C;1", "/h/vb8.txt"}));
    EXPECT_EQ(zmGwSupportArgs("Gateway", "connect", v, "o"), zmGwGatewayTestArgs(v, "o"));
    EXPECT_EQ(zmGwSupportArgs("Gateway", "version", v, "o"), (V{"-v", "o"}));
    EXPECT_EQ(zmGwSupportArgs("Gateway Update", "fileid", v, "o"), (V{"-fileid", "o"}));
    EXPECT_EQ(zmGwSupportTests("Gateway"), (V{"connect", "version"}));
    EXPECT_EQ(zmGwSupportTests("Gateway Update"), (V{"connect", "fileid", "version"}));
}

TEST(GwTestArgs, AStaleReportIsNeverRead)
{
    ZmTempDir dir;
    std::string report = dir.sub("vb2.txt");
    zmTestWriteFile(report, "Final Result:Passed (1ms)\n");
    // A program that cannot start leaves no report of its own.
    EXPECT_FALSE(zmGwRunReport(dir.sub("missing"), {}, report));
    EXPECT_EQ(zmTestReadFile(report), "");
    EXPECT_FALSE(std::filesystem::exists(report));
}

} // namespace
