// The network commands against loopback sockets, stand-in programs of the
// layer's table, the system's ping and traceroute, and the HTTP peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "robot/netcmds.h"
#include "robot/netcmds_fixture.h"
#include "sysinfo/netstat.h"
#include "tests/support/httppeer.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"

namespace
{

// A UDP socket on a free loopback port; the port in *port.
int udpSocket(int *port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

std::string receive(int s)
{
    char buf[512];
    long n = recv(s, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

} // namespace

class NetCommands : public ZmRobotCmdTest
{
protected:
    void SetUp() override
    {
        ZmRobotCmdTest::SetUp();
        zmNetSetResolver(ZmHttpPeer::testNames);
    }
    void TearDown() override
    {
        zmNetSetResolver(nullptr);
        zmWakeOnLanSetTarget("", 0);
        ZmRobotCmdTest::TearDown();
    }
};

TEST_F(NetCommands, PortCheckConnectsOrSaysWhyNot)
{
    ZmSocket open = zmNetListen("127.0.0.1", 0, 4);
    ASSERT_TRUE(zmNetIsValid(open));
    const std::string openPort = std::to_string(zmNetLocalPort(open));
    const std::string closedPort = std::to_string(zmTestFreePort());

    const struct {
        Params params;
        std::string expected; // a pattern
        bool pauses;          // the failed connect's second
    } kCases[] = {
        {{{"IP Address", "127.0.0.1"}, {"Port", openPort}}, R"(\d+ ms\.)", false},
        {{{"IP Address", "web.test"}, {"Port", openPort}}, R"(\d+ ms\.)", false},
        {{{"IP Address", "127.0.0.1"}, {"Port", closedPort}},
         "Port check failed\\. Error in connecting to 127\\.0\\.0\\.1:" + closedPort + "\\. .*refused.*",
         true},
        {{{"IP Address", "127.0.0.1"}, {"Port", "0"}}, R"(Invalid port range \(1-65535\)\.)", false},
        {{{"IP Address", "127.0.0.1"}, {"Port", "70000"}}, R"(Invalid port range \(1-65535\)\.)", false},
        {{{"IP Address", "127.0.0.1"}, {"Port", "http"}}, R"(Invalid port range \(1-65535\)\.)", false},
        {{{"IP Address", "nowhere.test"}, {"Port", openPort}},
         "Failed to resolve hostname 'nowhere\\.test'\\.",
         false},
        {{{"Port", openPort}}, "Missing parameter 'IP Address'\\.", false},
        {{{"IP Address", "127.0.0.1"}}, "Missing parameter 'Port'\\.", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(block(c.params));
        sleeps.clear();
        std::string result = run(zmCmdPortCheck, "tcp port check", c.params);
        EXPECT_TRUE(std::regex_match(result, std::regex(c.expected))) << result;
        EXPECT_EQ(slept(), c.pauses ? 1000 : 0);
    }
    zmNetClose(open);
}

TEST_F(NetCommands, WakeOnLanSendsOneMagicPacketForEverySpelling)
{
    int port = 0;
    int s = udpSocket(&port);
    zmWakeOnLanSetTarget("127.0.0.1", port);
    std::string magic(6, '\xff');
    for (int i = 0; i < 16; ++i)
        magic += std::string("\x00\x11\x22\x33\x44\x55", 6);
    for (const char *mac :
         {"00:11:22:33:44:55", "00-11-22-33-44-55", "00 11 22 33 44 55", "100:111:122:33:44:55"}) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(run(zmCmdWakeOnLan, "wake on lan", {{"mac", mac}}), "Wake on LAN success.\n");
        std::string got = receive(s);
        EXPECT_EQ(got.size(), 102u);
        EXPECT_EQ(got, magic);
    }
    for (const char *mac : {"00:11:22", "00:11:22:33:44:zz", "hello"}) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(run(zmCmdWakeOnLan, "wake on lan", {{"mac", mac}}),
                  "Wake on LAN failed. Invalid MAC Address.\n");
    }
    EXPECT_EQ(run(zmCmdWakeOnLan, "wake on lan", {}), "Missing parameter 'mac'.");
    close(s);
}

TEST_F(NetCommands, WakeOnLanGoesToTheBroadcastAddressOnPortNine)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        GTEST_SKIP() << "port 9 cannot be bound here";
    }
    timeval tv{2, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string err;
    ASSERT_EQ(zmWakeOnLanSend("0a:0b:0c:0d:0e:0f", &err), 1) << err;
    std::string got = receive(s);
    EXPECT_EQ(got.size(), 102u);
    EXPECT_EQ(got.substr(96), "\x0a\x0b\x0c\x0d\x0e\x0f");
    close(s);
}

TEST_F(NetCommands, PortListeningReadsTheConnectionTable)
{
    zmNetstatInit();
    ZmSocket tcp = zmNetListen("127.0.0.1", 0, 4);
    const std::string tcpPort = std::to_string(zmNetLocalPort(tcp));
    int udpPort = 0;
    int udp = udpSocket(&udpPort);
    const std::string u = std::to_string(udpPort);
    const struct {
        std::string port;
        std::string expected;
    } kCases[] = {
        {tcpPort, "Port " + tcpPort + "/TCP is listening."},
        {" " + tcpPort + " / tcp\r\n", "Port " + tcpPort + "/TCP is listening."},
        {tcpPort + "/udp", "Port " + tcpPort + "/UDP is NOT listening."},
        {u + " / udp", "Port " + u + "/UDP is listening."},
        {u, "Port " + u + "/TCP is NOT listening."},
        {"53/icmp", "Invalid port protocol. Must be TCP or UDP."},
        {"0", "Invalid port range (1-65535)."},
        {"70000/tcp", "Invalid port range (1-65535)."},
        {"/udp", "Invalid port range (1-65535)."},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(run(zmCmdPortListening, "port listening", {{"Port", c.port}}), c.expected);
    }
    // Without a Port: every listening port, TCP and UDP, behind the static text.
    zmCmd *all = runCmd(zmCmdPortListening, "port listening", {});
    EXPECT_STREQ(all->result, "Listening port list returned.");
    std::string lines = sent(all);
    EXPECT_NE(lines.find("TCP " + tcpPort + "\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("UDP " + u + "\n"), std::string::npos) << lines;
    zmNetClose(tcp);
    close(udp);
}

TEST_F(NetCommands, PingAndTraceRouteRunTheLayersProgramsWithTheAddressAsOneArgument)
{
    realClock();
    recorder("ping", "Reply from 10.0.0.1\n");
    recorder("tracert", "");
    EXPECT_EQ(run(zmCmdPing, "ping", {{"IP Address", "10.0.0.1"}}), "Reply from 10.0.0.1\n");
    EXPECT_EQ(zmTestReadFile(args("ping")), "-c\n4\n--\n10.0.0.1\n");
    // A value that looks like an option stays the address, blanks and all.
    run(zmCmdPing, "ping", {{"IP Address", "-f -c 999 x"}});
    EXPECT_EQ(zmTestReadFile(args("ping")), "-c\n4\n--\n-f -c 999 x\n");
    EXPECT_EQ(run(zmCmdTraceRoute, "traceroute", {{"IP Address", "-q 9"}}),
              "No output given from traceroute.");
    EXPECT_EQ(zmTestReadFile(args("tracert")), "--\n-q 9\n");
    EXPECT_EQ(run(zmCmdPing, "ping", {}), "Missing parameter 'IP Address'.");
    EXPECT_EQ(run(zmCmdTraceRoute, "traceroute", {{"IP Address", ""}}), "Missing parameter 'IP Address'.");
    EXPECT_FALSE(zmPathExists(path("tmp/0.out").c_str()));
}

TEST_F(NetCommands, PingAndTraceRouteThatCannotStartSayWhy)
{
    // Neither a placed program nor one in $PATH.
    realClock();
    std::string ping = runWithoutPrograms(zmCmdPing, "ping", {{"IP Address", "127.0.0.1"}});
    std::string trace = runWithoutPrograms(zmCmdTraceRoute, "traceroute", {{"IP Address", "127.0.0.1"}});
    EXPECT_EQ(ping.rfind("Error running OS command 'ping'.\n", 0), 0u) << ping;
    EXPECT_GT(ping.size(), std::string("Error running OS command 'ping'.\n").size());
    EXPECT_EQ(trace.rfind("Error running traceroute.\n", 0), 0u) << trace;
}

TEST_F(NetCommands, SystemPingStopsAfterFourEchoes)
{
    zmPlatClockReal(); // four echoes take three seconds of the 30-s time-out
    std::string out = run(zmCmdPing, "ping", {{"IP Address", "127.0.0.1"}});
    if (out.rfind("Error running", 0) == 0)
        GTEST_SKIP() << "no ping on this machine: " << out;
    EXPECT_NE(out.find("4 packets transmitted"), std::string::npos) << out;
    std::string trace = run(zmCmdTraceRoute, "traceroute", {{"IP Address", "127.0.0.1"}});
    EXPECT_NE(trace.find("127.0.0.1"), std::string::npos) << trace;
}

TEST_F(NetCommands, UrlCheckReportsThePageOrWhyNot)
{
    ZmHttpPeer peer;
    ASSERT_TRUE(peer.start({"--route", "/bare=200:<html><body>no title here</body></html>", "--route",
                            "/cells=200:<title>x {!IP Address}10.9.9.9{!}</title>"}));
    const std::string base = "http://web.test:" + std::to_string(peer.port());
    std::string page = run(zmCmdUrl, "url check", {{"URL", base + "/page"}});
    EXPECT_TRUE(std::regex_match(page, std::regex("Page Retrieved Successfully\\.\n\n"
                                                  "Title:           Test page\n"
                                                  "IP Address:      \\{!IP Address\\}127\\.0\\.0\\.1\\{!\\}\n"
                                                  "Retrieval Time:  \\d+ ms\n"
                                                  "Bytes Retrieved: 95\n"
                                                  "Speed:           \\d+ bytes/s\n")))
        << page;
    EXPECT_NE(run(zmCmdUrl, "url check", {{"URL", base + "/bare"}}).find("Title:           <none>\n"),
              std::string::npos);
    // The page chose its title: it opens and closes no cell of the result.
    std::string cells = run(zmCmdUrl, "url check", {{"URL", base + "/cells"}});
    EXPECT_NE(cells.find("Title:           x (!IP Address)10.9.9.9(!)\n"), std::string::npos) << cells;
    EXPECT_EQ(cells.find("{!IP Address}10.9.9.9"), std::string::npos) << cells;
    EXPECT_EQ(run(zmCmdUrl, "url check", {{"URL", base + "/status/404"}}),
              "Page Retrieval Failed. Error Code: 404.");
    size_t before = peer.count();
    EXPECT_EQ(run(zmCmdUrl, "url check", {{"URL", "http://nowhere.test/page"}}),
              "Page Retrieval Failed. Could not resolve host 'nowhere.test'.");
    EXPECT_EQ(run(zmCmdUrl, "url check", {{"URL", "file:///etc/passwd"}}),
              "Page Retrieval Failed. Only http and https addresses are checked.");
    EXPECT_EQ(peer.count(), before); // nothing was asked
    // A redirect to another scheme is not followed.
    std::string redirected = run(zmCmdUrl, "url check", {{"URL", base + "/redirect?to=file:///etc/passwd"}});
    EXPECT_EQ(redirected.rfind("Page Retrieval Failed. Error Code: ", 0), 0u) << redirected;
    EXPECT_EQ(run(zmCmdUrl, "url check", {}), "Missing parameter 'URL'.");
    // Five seconds a try, three tries.
    EXPECT_EQ(run(zmCmdUrl, "url check", {{"URL", base + "/slow/6000"}}),
              "Page Retrieval Failed. Timed Out to {!IP Address}127.0.0.1{!}.");
}
