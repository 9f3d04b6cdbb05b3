// The console's link tests byte for byte: their frames on a TCP connection,
// and the figures they time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <thread>

#include "agent/app/console.h"
#include "agent/core/netlink_fixture.h"
#include "tests/support/wirebytes.h"

namespace
{

using ConsoleWireBytes = NetLinkTest;

// A one-connection listener: it takes one frame, answers `reply` at once
// and waits for the console to close.
class OneAnswer
{
public:
    explicit OneAnswer(std::string reply)
    {
        lsock_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t alen = sizeof a;
        ok_ = lsock_ >= 0 && ::bind(lsock_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              ::listen(lsock_, 1) == 0 && ::getsockname(lsock_, reinterpret_cast<sockaddr *>(&a), &alen) == 0;
        port_ = ntohs(a.sin_port);
        peer_ = std::thread([this, reply] {
            int c = ::accept(lsock_, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[512];
            std::string rest;
            while (zmTestFrames(got_, &rest).empty()) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                got_.append(buf, static_cast<size_t>(n));
            }
            (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            char drain;
            while (::recv(c, &drain, 1, 0) > 0) {
            }
            ::close(c);
        });
    }
    ~OneAnswer()
    {
        ::shutdown(lsock_, SHUT_RDWR);
        if (peer_.joinable())
            peer_.join();
        ::close(lsock_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }
    // What came in; once the console has closed.
    const std::string &got()
    {
        if (peer_.joinable())
            peer_.join();
        return got_;
    }

private:
    int lsock_ = -1;
    int port_ = 0;
    bool ok_ = false;
    std::string got_;
    std::thread peer_;
};

TEST_F(ConsoleWireBytes, ConsoleLinkTestFrame)
{
    OneAnswer peer(zmTestFrame('O', ""));
    ASSERT_TRUE(peer.ok());
    std::string out = path("console.txt");
    zmConnectTest("2.1.1046", "127.0.0.1", peer.port(), "VAR7", "CUST7", out.c_str(), "Probe", 0);
    EXPECT_EQ(peer.got(), zmTestFrame('!', std::string("VAR7\0CUST7\0Probe", 16)));
    EXPECT_NE(zmTestReadFile(out).find("Final Result: Passed"), std::string::npos) << zmTestReadFile(out);
}

// On the fake clock only the pauses move the time: a peer that answers at
// once takes 0 ms, and the close's pause of a second falls outside the figure.
TEST_F(ConsoleWireBytes, RoundTripFiguresLeaveTheClosePauseOut)
{
    const struct {
        const char *mode;
        char reply;
        const char *payload;
        const char *passed;
    } cases[] = {
        {"connect", 'O', "", "\nFinal Result: Passed (0 ms).\n"},
        {"gwinfo", 'I', "1.0\nF-1\nVAR\nCUST", "\nFinal Result: Passed (0 ms)\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        OneAnswer peer(zmTestFrame(c.reply, c.payload));
        ASSERT_TRUE(peer.ok());
        std::string out = path(std::string(c.mode) + ".txt");
        std::string port = std::to_string(peer.port());
        if (std::string(c.mode) == "connect") {
            zmConnectTest("2.1.1046", "127.0.0.1", peer.port(), "VAR7", "CUST7", out.c_str(), nullptr, 1);
        } else {
            std::vector<std::string> words = {"ksagent", "-gwinfo", "-s", "127.0.0.1", "-p", port, "-f", out};
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            zmConsoleGwInfo(static_cast<int>(argv.size()), argv.data(), stdout);
        }
        peer.got();
        std::string text = zmTestReadFile(out);
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(c.passed))), c.passed) << text;
    }
}
} // namespace
