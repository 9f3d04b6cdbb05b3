// The console's link test byte for byte: its frame on a TCP connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <thread>

#include "agent/app/console.h"
#include "agent/core/netlink_fixture.h"
#include "tests/support/wirebytes.h"

namespace
{

using ConsoleWireBytes = NetLinkTest;

// The console's link test connects by TCP: a one-connection listener takes
// its frame and answers 'O'.
TEST_F(ConsoleWireBytes, ConsoleLinkTestFrame)
{
    int lsock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lsock, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(::bind(lsock, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lsock, 1), 0);
    ASSERT_EQ(::getsockname(lsock, reinterpret_cast<sockaddr *>(&a), &alen), 0);
    std::string got;
    std::thread peer([&] {
        int c = ::accept(lsock, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[512];
        std::string rest;
        while (zmTestFrames(got, &rest).empty()) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        std::string reply = zmTestFrame('O', "");
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        char drain;
        while (::recv(c, &drain, 1, 0) > 0) {
        }
        ::close(c);
    });
    std::string out = path("console.txt");
    zmConnectTest("2.1.1046", "127.0.0.1", ntohs(a.sin_port), "VAR7", "CUST7", out.c_str(), "Probe", 0);
    peer.join();
    ::close(lsock);
    EXPECT_EQ(got, zmTestFrame('!', std::string("VAR7\0CUST7\0Probe", 16)));
    EXPECT_NE(zmTestReadFile(out).find("Final Result: Passed"), std::string::npos) << zmTestReadFile(out);
}
} // namespace
