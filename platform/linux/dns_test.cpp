#include "zm/platform/dns.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"

extern char **environ;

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
    struct Case {
        const char *nameServer;
        std::string name;
        const char *err;
    } cases[] = {
        {"127.0.0.1:0", "_zemra._tcp.example.test", "NameServer entry '127.0.0.1:0' has no port 1-65535"},
        {"127.0.0.1:65536", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"127.0.0.1:", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"127.0.0.1:53x", "_zemra._tcp.example.test", "has no port 1-65535"},
        {"dns.example", "_zemra._tcp.example.test", "NameServer entry 'dns.example' is not an IPv4 address"},
        {"127.0.0.1, ::1", "_zemra._tcp.example.test", "NameServer entry '::1' is not an IPv4 address"},
        {"127.0.0.1", "_zemra._tcp.a..test", "is not a valid DNS name"},
        {"127.0.0.1", longName, "is not a valid DNS name"},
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

} // namespace

namespace
{

// A dnsmasq of the test's own on a free loopback port, answering for .test.
class ZmTestDns
{
public:
    explicit ZmTestDns(const std::vector<std::string> &records)
    {
        if (access(kDnsmasq, X_OK) != 0)
            return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        close(s);
        std::vector<std::string> args = {kDnsmasq,
                                         "--no-daemon",
                                         "--conf-file=/dev/null",
                                         "--port=" + std::to_string(port_),
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--local=/test/"};
        args.insert(args.end(), records.begin(), records.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, kDnsmasq, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ZmTestDns()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    static constexpr const char *kDnsmasq = "/usr/sbin/dnsmasq";
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(DnsQueryA, NameServerSettingAnswersTheResolver)
{
    ZmTestPlatformRoot root;
    ZmTestDns dns(
        {"--host-record=web.test,127.0.0.9", "--cname=www.test,web.test", "--txt-record=txt.test,x"});
    if (!dns.running())
        GTEST_SKIP() << "dnsmasq is not installed";
    std::string dotted;
    // Without the setting the system resolver is asked, which knows no .test name.
    EXPECT_EQ(zmDnsQueryA("web.test", &dotted), ZM_DNS_NO_NAMESERVER);
    EXPECT_NE(zmNetResolve("web.test", &dotted), 0);

    ASSERT_EQ(zmRegSet(kTcpip, "NameServer", zmRegValueSz(dns.server().c_str())), ZM_ERROR_SUCCESS);
    // dnsmasq needs a moment before it answers.
    for (int i = 0; i < 100 && zmDnsQueryA("web.test", &dotted) != 0; i++)
        usleep(20000);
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
