#include "agent/core/autodetect.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/home.h"
#include "common/log.h"
#include "tests/support/localdns.h"
#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

const char *const kTcpip = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// The names the cases look up; any other name under .test is NXDOMAIN.
const std::vector<std::string> kRecords = {
    "--srv-host=_zemra._tcp.example.test,gw.example.test,29080",
    "--srv-host=_zemra._tcp.several.test,backup.several.test,29081,20,100",
    "--srv-host=_zemra._tcp.several.test,main.several.test,29083,10,50",
    "--srv-host=_zemra._tcp.several.test,light.several.test,29082,10,5",
    "--srv-host=_zemra._tcp.badport.test,gw.badport.test,0",
    "--txt-record=_zemra._tcp.nodata.test,no service here",
};

void setTcpip(const char *name, const std::string &text)
{
    ASSERT_EQ(zmRegSet(kTcpip, name, zmRegValueSz(text)), ZM_ERROR_SUCCESS);
}

// One dnsmasq for all cases; each case has its own home, log and registry.
class AutoDetectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        dnsDir_ = new ZmTempDir;
        dns_ = new ZmLocalDns;
        if (!dns_->start(dnsDir_->path(), kRecords, &skipReason_))
            dns_->stop();
    }
    static void TearDownTestSuite()
    {
        delete dns_;
        delete dnsDir_;
    }
    void SetUp() override
    {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        zmDebugMutexInit();
        zmHomeSet(home_.path().c_str());
        zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
        zmDebugOpen(&zmDbgAgent, 1);
        setTcpip("NameServer", "127.0.0.1:" + std::to_string(dns_->port()));
    }
    void TearDown() override { zmDebugClose(&zmDbgAgent, 1); }
    std::string agentLog() const { return zmTestReadFile(home_.sub("log/agent.dbg")); }

    // What the console mode prints.
    static std::string console()
    {
        char *buf = nullptr;
        size_t len = 0;
        FILE *out = open_memstream(&buf, &len);
        zmConsoleAutoDetect(out);
        std::fclose(out);
        std::string text(buf, len);
        free(buf);
        return text;
    }

    static ZmTempDir *dnsDir_;
    static ZmLocalDns *dns_;
    static std::string skipReason_;
    ZmTestPlatformRoot root_;
    ZmTempDir home_;
};
ZmTempDir *AutoDetectTest::dnsDir_;
ZmLocalDns *AutoDetectTest::dns_;
std::string AutoDetectTest::skipReason_;

TEST_F(AutoDetectTest, FindsServerAndPortInTheMachinesDomain)
{
    setTcpip("Domain", "example.test");
    std::string server, port;
    ASSERT_EQ(zmAutoDetectServer("_zemra", &server, &port), 1) << agentLog();
    EXPECT_EQ(server, "gw.example.test");
    EXPECT_EQ(port, "29080");
    EXPECT_NE(agentLog().find("'_zemra._tcp.example.test' gives server 'gw.example.test' port 29080"),
              std::string::npos);
    EXPECT_EQ(console(), "server: gw.example.test\nport: 29080\n");
}

TEST_F(AutoDetectTest, SeveralRecordsLowestPriorityThenHighestWeight)
{
    setTcpip("Domain", "several.test");
    std::vector<ZmSrvRecord> records;
    std::string err;
    ASSERT_EQ(zmDnsQuerySrv("_zemra._tcp.several.test", &records, &err), 1) << err;
    // Neither the first nor the last one listed is the right one.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(records.front().target, "main.several.test");
    EXPECT_NE(records.back().target, "main.several.test");
    std::string server, port;
    ASSERT_EQ(zmAutoDetectServer("_zemra", &server, &port), 1) << agentLog();
    EXPECT_EQ(server, "main.several.test");
    EXPECT_EQ(port, "29083");
}

TEST_F(AutoDetectTest, NothingUsableIsALoggedFailureAndPrintsNothing)
{
    struct Case {
        const char *domain;
        const char *logged;
    } cases[] = {
        {"missing.test", "SRV look-up of '_zemra._tcp.missing.test' failed: no such name."},
        {"nodata.test", "SRV look-up of '_zemra._tcp.nodata.test' failed: no SRV record."},
        {"badport.test",
         "Ignoring SRV record of '_zemra._tcp.badport.test' (target 'gw.badport.test', port 0): "
         "the port is not 1-65535."},
        {"badport.test", "No usable SRV record for '_zemra._tcp.badport.test'."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.domain);
        setTcpip("Domain", c.domain);
        std::string server = "old", port = "1";
        EXPECT_EQ(zmAutoDetectServer("_zemra", &server, &port), 0);
        EXPECT_EQ(server, "");
        EXPECT_EQ(port, "");
        EXPECT_NE(agentLog().find(c.logged), std::string::npos) << agentLog();
        EXPECT_EQ(console(), "");
    }
}

TEST_F(AutoDetectTest, UnreachableNameServerFails)
{
    // Nothing listens there: the look-up must end with a failure, not hang.
    setTcpip("NameServer", "127.0.0.1:" + std::to_string(zmTestFreePort()));
    setTcpip("Domain", "example.test");
    std::string server, port;
    EXPECT_EQ(zmAutoDetectServer("_zemra", &server, &port), 0);
    EXPECT_NE(agentLog().find("failed: no answer from the DNS server."), std::string::npos) << agentLog();
}

TEST(AutoDetectPick, WinnerAndRefusals)
{
    const std::string longLabel(64, 'a');
    const std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                                std::string(63, 'c') + "." + std::string(61, 'd');
    struct Case {
        const char *what;
        std::vector<ZmSrvRecord> records;
        int winner;
        size_t refused;
    } cases[] = {
        {"one record", {{0, 0, 29080, "gw.example.test"}}, 0, 0},
        {"priority before weight and order", {{20, 100, 1, "b"}, {10, 5, 2, "a"}}, 1, 0},
        {"higher weight at equal priority", {{10, 5, 1, "a"}, {10, 50, 2, "b"}, {10, 20, 3, "c"}}, 1, 0},
        {"first listed at a full tie", {{10, 5, 1, "a"}, {10, 5, 2, "b"}}, 0, 0},
        {"port 0 refused, next one wins", {{0, 0, 0, "a"}, {5, 0, 2, "b"}}, 1, 1},
        {"root target means no service", {{0, 0, 29080, ""}}, -1, 1},
        {"escaped control character", {{0, 0, 29080, "gw\\010x.example.test"}}, -1, 1},
        {"escaped dot inside a label", {{0, 0, 29080, "gw\\.example.test"}}, -1, 1},
        {"label of 64 characters", {{0, 0, 29080, longLabel + ".test"}}, -1, 1},
        {"name of 254 characters", {{0, 0, 29080, name253 + "d"}}, -1, 1},
        {"name of 253 characters", {{0, 0, 29080, name253}}, 0, 0},
        {"empty label", {{0, 0, 29080, "gw..test"}}, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> refused;
        EXPECT_EQ(zmAutoDetectPick(c.records, &refused), c.winner);
        EXPECT_EQ(refused.size(), c.refused);
    }
}

} // namespace
