#include "zm/platform/net.h"
#include "zm/platform/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace
{
std::string sourceDir()
{
    const char *v = std::getenv("ZM_SOURCE_DIR");
    if (v && *v)
        return v;
    std::string self = __FILE__;
    return self.substr(0, self.rfind("/platform/"));
}

// What the layer reads in a child process under a host name of its own (a
// user and UTS namespace), COMPUTERNAME unset; none when this machine
// allows no such namespace.
std::optional<std::string> underHostName(const std::string &host, std::string (*layer)())
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::nullopt;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        unsetenv("COMPUTERNAME");
        if (unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0 || sethostname(host.data(), host.size()) != 0)
            _exit(2);
        std::string got = layer();
        _exit(write(fds[1], got.data(), got.size()) == static_cast<ssize_t>(got.size()) ? 0 : 3);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

// A listening socket on a free loopback port.
struct Listener {
    ZmSocket s = zmNetListen("127.0.0.1", 0, 0);
    int port = zmNetLocalPort(s);
    ~Listener() { zmNetClose(s); }
};
} // namespace

TEST(NetErrors, ErrnoMapsToWinsockCodesWithWindowsTexts)
{
    struct Case {
        int err, code;
        const char *text;
    } cases[] = {
        {EAGAIN, 10035, "A non-blocking socket operation could not be completed immediately."},
        {EINPROGRESS, 10036, "A blocking operation is currently executing."},
        {ECONNRESET, 10054, "An existing connection was forcibly closed by the remote host."},
        {EPIPE, 10054, "An existing connection was forcibly closed by the remote host."},
        {ETIMEDOUT, 10060, nullptr},
        {ECONNREFUSED, 10061, "No connection could be made because the target machine actively refused it."},
        {EHOSTUNREACH, 10065, "A socket operation was attempted to an unreachable host."},
        {ENOTSOCK, 10038, "An operation was attempted on something that is not a socket."},
        {EINTR, 10004, nullptr},
        {ENOTCONN, 10057, nullptr},
        {EADDRINUSE, 10048, nullptr},
        {ENOENT, 10022, "An invalid argument was supplied."}, // no Winsock peer: the catch-all
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(zmNetErrorFromErrno(c.err), c.code);
        EXPECT_FALSE(zmNetErrorText(c.code).empty());
        if (c.text) {
            EXPECT_EQ(zmNetErrorText(c.code), c.text);
        }
    }
    EXPECT_EQ(zmNetErrorText(11001), "No such host is known.");
    EXPECT_EQ(zmNetErrorText(12345), "");
}

TEST(NetSockets, ConnectSendRecvAndOrderlyClose)
{
    Listener l;
    ASSERT_TRUE(zmNetIsValid(l.s));
    ASSERT_GT(l.port, 0);
    ZmSocket c = zmNetSocketTcp();
    ASSERT_EQ(zmNetConnect(c, "127.0.0.1", l.port, 2000), 1);
    zmNetSetDebug(c); // refused without privileges; must not matter
    std::string peer;
    ZmSocket a = zmNetAccept(l.s, &peer);
    ASSERT_GE(a, 0);
    EXPECT_EQ(peer, "127.0.0.1");

    EXPECT_EQ(zmNetWaitReadable(a, 50), 0);
    char buf[8] = {};
    // A receive that must not block says so with Winsock's code.
    EXPECT_EQ(zmNetRecv(a, buf, sizeof buf, ZM_NET_DONTWAIT), -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAEWOULDBLOCK);
    EXPECT_EQ(zmNetSend(c, "abc", 3, ZM_NET_BLOCK), 3);
    EXPECT_EQ(zmNetWaitReadable(a, 2000), 1);
    EXPECT_EQ(zmNetRecv(a, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    // So does a send that finds the buffers full.
    std::vector<char> block(1 << 16, 'z');
    long n = 0;
    for (int i = 0; i < 10000 && n >= 0; i++)
        n = zmNetSend(c, block.data(), block.size(), ZM_NET_DONTWAIT);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAEWOULDBLOCK);
    EXPECT_EQ(zmNetWaitWritable(c, 50), 0);
    while (zmNetWaitReadable(a, 200) == 1 && zmNetRecv(a, block.data(), block.size(), ZM_NET_DONTWAIT) > 0) {
    }

    zmNetShutdown(c);
    zmNetClose(c);
    EXPECT_EQ(zmNetWaitReadable(a, 2000), 1);
    EXPECT_EQ(zmNetRecv(a, buf, sizeof buf), 0);
    // A send to a closed peer fails with a code, never with SIGPIPE.
    long sent = 0;
    for (int i = 0; i < 50 && sent >= 0; i++)
        sent = zmNetSend(a, buf, sizeof buf, ZM_NET_BLOCK);
    EXPECT_EQ(sent, -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAECONNRESET);
    zmNetClose(a);
}

TEST(NetSockets, ConnectFailuresGiveWinsockCodes)
{
    // A port that nobody listens on answers with a reset: refused.
    int port = zmTestFreePort();
    ZmSocket c = zmNetSocketTcp();
    EXPECT_EQ(zmNetConnect(c, "127.0.0.1", port, 2000), 0);
    EXPECT_EQ(zmNetLastError(), ZM_WSAECONNREFUSED);
    zmNetClose(c);

    c = zmNetSocketTcp();
    EXPECT_EQ(zmNetConnect(c, "not-an-address", 80, 100), 0);
    EXPECT_EQ(zmNetLastError(), ZM_WSAEADDRNOTAVAIL);
    zmNetClose(c);
    EXPECT_EQ(zmNetConnect(-1, "127.0.0.1", 80, 100), 0);
    EXPECT_EQ(zmNetLastError(), ZM_WSAENOTSOCK);
    EXPECT_EQ(zmNetWaitReadable(-1, 0), -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAENOTSOCK);
    char byte = 0;
    EXPECT_EQ(zmNetRecv(-1, &byte, 1, ZM_NET_DONTWAIT), -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAENOTSOCK);
    EXPECT_EQ(zmNetSend(-1, &byte, 1, ZM_NET_DONTWAIT), -1);
    EXPECT_EQ(zmNetLastError(), ZM_WSAENOTSOCK);
}

TEST(NetSockets, ConnectToFullBacklogTimesOut)
{
    // Linux drops the handshake of a listener whose accept queue is full, so
    // the connect neither succeeds nor is refused: only the time-out ends it.
    Listener l;
    std::vector<ZmSocket> clients;
    bool timedOut = false;
    for (int i = 0; i < 16 && !timedOut; i++) {
        ZmSocket c = zmNetSocketTcp();
        clients.push_back(c);
        if (!zmNetConnect(c, "127.0.0.1", l.port, 300)) {
            EXPECT_EQ(zmNetLastError(), ZM_WSAETIMEDOUT);
            timedOut = true;
        }
    }
    EXPECT_TRUE(timedOut);
    for (ZmSocket c : clients)
        zmNetClose(c);
}

TEST(NetNames, ResolveAndTheResolverSeam)
{
    std::string dotted;
    EXPECT_EQ(zmNetResolve("127.0.0.1", &dotted), 0);
    EXPECT_EQ(dotted, "127.0.0.1");
    EXPECT_EQ(zmNetResolve("localhost", &dotted), 0);
    EXPECT_EQ(dotted.rfind("127.", 0), 0u);
    EXPECT_NE(zmNetResolve("", &dotted), 0);
    EXPECT_NE(zmNetResolve("no-such-host.invalid", &dotted), 0);

    zmNetSetResolver([](const std::string &host, std::string *out) {
        if (host != "ns.example")
            return static_cast<int>(ZM_WSAHOST_NOT_FOUND);
        *out = "10.1.2.3";
        return 0;
    });
    EXPECT_EQ(zmNetResolve("ns.example", &dotted), 0);
    EXPECT_EQ(dotted, "10.1.2.3");
    EXPECT_EQ(zmNetResolve("other", &dotted), ZM_WSAHOST_NOT_FOUND);
    zmNetSetResolver(nullptr);
    EXPECT_NE(zmNetResolve("ns.example", &dotted), 0);

    uint32_t a = 0;
    EXPECT_TRUE(zmNetParseIpv4("10.1.2.3", &a));
    EXPECT_FALSE(zmNetParseIpv4("10.1.2.300", &a));
    EXPECT_FALSE(zmNetParseIpv4("", &a));
}

TEST(NetNames, ComputerNameFromEnvironmentElseHostName)
{
    const char *saved = std::getenv("COMPUTERNAME");
    std::string keep = saved ? saved : "";
    setenv("COMPUTERNAME", "BUILD-07", 1);
    EXPECT_EQ(zmNetComputerName(), "BUILD-07");
    setenv("COMPUTERNAME", "build\t07|x\xe9", 1);
    EXPECT_EQ(zmNetComputerName(), "build_07_x\xEF\xBF\xBD");
    unsetenv("COMPUTERNAME");
    std::string host = zmNetHostName();
    ASSERT_FALSE(host.empty());
    EXPECT_EQ(zmNetComputerName(), zmNetComputerNameOf(host));
    if (saved)
        setenv("COMPUTERNAME", keep.c_str(), 1);
}

// The host name is a name the layer reads from the machine: cleaned there.
TEST(NetNames, TheHostNameIsHandedUpCleaned)
{
    if (!underHostName("probe", zmNetHostName))
        GTEST_SKIP() << "no user and UTS namespaces here";
    struct Case {
        std::string host, name, computer;
    } cases[] = {
        {"build-07.example.org", "build-07.example.org", "BUILD-07"},
        {"tab\tname|x.example", "tab_name_x.example", "TAB_NAME_X"},
        {"host\nSV:10.9.9.9", "host_SV_10.9.9.9", "HOST_SV_10"},
        {"caf\xe9.lan", "caf\xEF\xBF\xBD.lan", "CAF\xEF\xBF\xBD"},
        {"Überrechnerßäöü.example", "Überrechnerßäöü.example", "ÜBERRECHNERßÄÖÜ"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(underHostName(c.host, zmNetHostName), c.name) << c.host;
        EXPECT_EQ(underHostName(c.host, zmNetComputerName), c.computer) << c.host;
    }
}

TEST(NetNames, ComputerNameIsTheNetBiosFormOfTheHostName)
{
    struct Case {
        std::string host, name;
    } cases[] = {
        {"build-07.example.org", "BUILD-07"},
        {"averyveryverylonghostname", "AVERYVERYVERYLO"},
        // Fifteen characters, twenty bytes: cut by characters, upper-cased
        // by character (ß has no simple upper case).
        {"Überrechnerßäöü.example", "ÜBERRECHNERßÄÖÜ"},
        {"überrechnerßäöüxyz", "ÜBERRECHNERßÄÖÜ"},
        {"abcdefghijklmn🙂", "ABCDEFGHIJKLMN"}, // the pair would be units 15 and 16
        {"istanbul", "ISTANBUL"},
        // Nothing that would end a line or a field of what carries it.
        {"tab\tname|x", "TAB_NAME_X"},
        {"host\nSV:10.9.9.9", "HOST_SV_10"},
        {"caf\xe9.lan", "CAF\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto &c : cases) {
        std::string name = zmNetComputerNameOf(c.host);
        EXPECT_EQ(name, c.name) << c.host;
        EXPECT_TRUE(zmUtf8IsValid(name)) << c.host;
    }
}

TEST(NetInterfaces, LocalAddressesIncludeLoopback)
{
    std::vector<std::string> ips;
    ASSERT_EQ(zmNetLocalIpv4(&ips), 0u);
    EXPECT_NE(std::find(ips.begin(), ips.end(), "127.0.0.1"), ips.end());
}

TEST(NetInterfaces, MacOfFirstRealInterfaceByIndex)
{
    // lo is loopback, tun0 (index 2) has no address, docker0 sorts before
    // eth0 by name but comes later by index.
    EXPECT_EQ(zmNetMacAddressAt(sourceDir() + "/tests/fixtures/sys-net"), "00-1A-2B-3C-4D-5E");

    ZmTempDir dir;
    EXPECT_EQ(zmNetMacAddressAt(dir.path()), "");
    zmTestWriteFile(dir.sub("class/net/lo/address"), "00:00:00:00:00:00\n");
    zmTestWriteFile(dir.sub("class/net/lo/type"), "772\n");
    zmTestWriteFile(dir.sub("class/net/bad0/address"), "zz:1a:2b\n");
    EXPECT_EQ(zmNetMacAddressAt(dir.path()), "");
    zmTestWriteFile(dir.sub("class/net/ib0/address"), "80:00:02:08:fe:80\n");
    EXPECT_EQ(zmNetMacAddressAt(dir.path()), "80-00-02-08-FE-80");

    setenv("ZM_SYS_ROOT", dir.path().c_str(), 1);
    EXPECT_EQ(zmNetMacAddress(), "80-00-02-08-FE-80");
    unsetenv("ZM_SYS_ROOT");
}

// The address that fills a missing agent id is the same after every boot:
// that of the first adapter with hardware behind it and an address of its
// own, whatever its link; a virtual or random one only when there is none.
TEST(NetInterfaces, MacIsTheSameAfterEveryBoot)
{
    // A boot's random addresses on ifb0 and ifb1, which come first by index.
    EXPECT_EQ(zmNetMacAddressAt(sourceDir() + "/tests/fixtures/sys-net-boot"), "02-FC-00-00-00-01");

    struct Iface {
        const char *name;
        int index;
        const char *address;
        int assignType; // 0 the hardware's own, 1 random, 3 set
        bool device;
        const char *oper;
    };
    struct Case {
        const char *what;
        std::vector<Iface> ifaces;
        const char *mac;
    } cases[] = {
        {"a random virtual adapter before the real one",
         {{"veth1", 2, "aa:00:00:00:00:01", 1, false, "up"}, {"eth0", 3, "00:1a:00:00:00:03", 0, true, "up"}},
         "00-1A-00-00-00-03"},
        {"a real adapter whose link is down",
         {{"eth0", 2, "00:1a:00:00:00:02", 0, true, "down"},
          {"wlan0", 3, "00:1a:00:00:00:03", 0, true, "up"}},
         "00-1A-00-00-00-02"},
        {"an address set on the first adapter, the second's own",
         {{"eth0", 2, "aa:00:00:00:00:02", 3, true, "up"}, {"eth1", 3, "00:1a:00:00:00:03", 0, true, "up"}},
         "00-1A-00-00-00-03"},
        {"virtual adapters only",
         {{"br0", 5, "aa:00:00:00:00:05", 3, false, "up"}, {"veth0", 3, "aa:00:00:00:00:03", 1, false, "up"}},
         "AA-00-00-00-00-03"},
    };
    for (const Case &c : cases) {
        ZmTempDir dir;
        for (const Iface &i : c.ifaces) {
            std::string at = dir.sub("class/net/") + i.name + "/";
            zmTestWriteFile(at + "ifindex", std::to_string(i.index) + "\n");
            zmTestWriteFile(at + "type", "1\n");
            zmTestWriteFile(at + "address", std::string(i.address) + "\n");
            zmTestWriteFile(at + "addr_assign_type", std::to_string(i.assignType) + "\n");
            zmTestWriteFile(at + "operstate", std::string(i.oper) + "\n");
            if (i.device)
                zmTestWriteFile(at + "device/uevent", "DRIVER=x\n");
        }
        EXPECT_EQ(zmNetMacAddressAt(dir.path()), c.mac) << c.what;
    }
}
