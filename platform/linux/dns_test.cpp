#include "zm/platform/dns.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/localdns.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"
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

TEST(DnsQuerySrv, BadSettingOrNameIsRefusedBeforeAnyQuery)
{
    ZmTestPlatformRoot root;
    const std::string longName = "_zemra._tcp." + std::string(250, 'a') + ".test";
    // A refused name is told by its first 80 bytes, cut after a whole character.
    const std::string start = "_zemra._tcp." + std::string(67, 'a'); // 79 bytes
    struct Case {
        const char *nameServer;
        std::string name;
        std::string err;
    } cases[] = {
        {"127.0.0.1:0", "_zemra._tcp.example.test", "NameServer entry '127.0.0.1:0' has no port 1-65535"},
        {"127.0.0.1:65536", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"127.0.0.1:", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"127.0.0.1:53x", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"dns.example", "_zemra._tcp.example.test", "NameServer entry 'dns.example' is not an IPv4 address"},
        {"127.0.0.1, ::1", "_zemra._tcp.example.test", "NameServer entry '::1' is not an IPv4 address"},
        {"127.0.0.1", "_zemra._tcp.a..test", "is not a valid DNS name"},
        {"127.0.0.1", longName, "is not a valid DNS name"},
        {"127.0.0.1", start + "é..test", "'" + start + "' is not a valid DNS name"},
        {"127.0.0.1", start + "a..test", "'" + start + "a' is not a valid DNS name"},
        {"127.0.0.1", "_zemra._tcp.é..test", "'_zemra._tcp.é..test' is not a valid DNS name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.nameServer + std::string(" ") + c.name);
        ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz(c.nameServer)), ZM_ERROR_SUCCESS);
        std::vector<ZmSrvRecord> records{{}};
        std::string err;
        EXPECT_EQ(zmDnsQuerySrv(c.name, &records, &err), 0);
        EXPECT_TRUE(records.empty());
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
}

TEST(DnsQueryA, NameServerSettingAnswersTheResolver)
{
    ZmTestPlatformRoot root;
    ZmTempDir folder;
    ZmLocalDns dns;
    std::string why;
    if (!dns.start(
            folder.path(),
            {"--host-record=web.test,127.0.0.9", "--cname=www.test,web.test", "--txt-record=txt.test,x"},
            &why))
        GTEST_SKIP() << why;
    std::string dotted;
    // Without the setting the system resolver is asked, which knows no .test name.
    EXPECT_EQ(zmDnsQueryA("web.test", &dotted), ZM_DNS_NO_NAMESERVER);
    EXPECT_NE(zmNetResolve("web.test", &dotted), 0);

    ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz(dns.server().c_str())), ZM_ERROR_SUCCESS);
    struct Case {
        const char *host;
        int code;
        const char *address;
    } cases[] = {
        {"web.test", 0, "127.0.0.9"},
        {"WWW.test.", 0, "127.0.0.9"},
        {"missing.test", ZM_WSAHOST_NOT_FOUND, ""},
        {"txt.test", ZM_WSANO_DATA, ""},
        {"127.0.0.5", 0, "127.0.0.5"},
        {"localhost", 0, "127.0.0.1"},
        {"", ZM_WSAHOST_NOT_FOUND, ""},
        {"a..test", ZM_WSAHOST_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        dotted = "unset";
        EXPECT_EQ(zmNetResolve(c.host, &dotted), c.code);
        if (c.code == 0) {
            EXPECT_EQ(dotted, c.address);
        }
    }

    ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz("dns.example")), ZM_ERROR_SUCCESS);
    EXPECT_EQ(zmNetResolve("web.test", &dotted), ZM_WSANO_RECOVERY);
}

} // namespace
