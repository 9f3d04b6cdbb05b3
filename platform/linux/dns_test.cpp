#include "zm/platform/dns.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

const char *const kTcpip = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

TEST(DnsDomainRule, OfficialNameFirstThenFirstAliasWithADomain)
{
    struct Case {
        const char *official;
        std::vector<std::string> aliases;
        const char *domain;
    } cases[] = {
        {"pc1.corp.example", {"pc1.other.example"}, "corp.example"},
        {"pc1", {}, ""},
        {"pc1", {"pc1", "pc1.lan", "pc1.other"}, "lan"},
        {"pc1.", {"x.", "pc1.lan"}, "lan"}, // a dot with nothing after it is no domain
        {"", {"localhost"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.official);
        EXPECT_EQ(zmDnsDomainFromNames(c.official, c.aliases), c.domain);
    }
}

TEST(DnsHostDomain, DomainSettingIsTheMachinesDomain)
{
    ZmTestPlatformRoot root;
    ASSERT_EQ(zmRegSet(kTcpip, "Domain", zmRegValueSz(" corp.example ")), ZM_ERROR_SUCCESS);
    char name[512] = "";
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    std::string host = "stale", domain = "stale";
    EXPECT_EQ(zmDnsHostDomain(&host, &domain), ZM_HOSTDOMAIN_OK);
    EXPECT_EQ(host, name);
    EXPECT_EQ(domain, "corp.example");
}

TEST(DnsQuerySrv, BadNameServerSettingIsRefusedBeforeAnyQuery)
{
    ZmTestPlatformRoot root;
    for (const char *setting :
         {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:", "127.0.0.1:53x", "dns.example", "127.0.0.1, ::1"}) {
        SCOPED_TRACE(setting);
        ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz(setting)), ZM_ERROR_SUCCESS);
        std::vector<ZmSrvRecord> records{{}};
        std::string err;
        EXPECT_EQ(zmDnsQuerySrv("_zemra._tcp.example.test", &records, &err), 0);
        EXPECT_TRUE(records.empty());
        EXPECT_NE(err.find("NameServer entry"), std::string::npos) << err;
    }
}

} // namespace
