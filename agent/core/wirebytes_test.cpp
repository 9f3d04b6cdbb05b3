// The agent's frames byte for byte, and the sends each takes: login, close
// notice, data-point upload, heartbeat, lan ping and the console's link test.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <thread>

#include "agent/core/console.h"
#include "agent/core/heartbeat.h"
#include "agent/core/lanping.h"
#include "agent/core/netlink_fixture.h"
#include "agent/core/upload.h"
#include "tests/support/wirebytes.h"

namespace
{
class AgentWireBytes : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        ASSERT_GE(pair.near, 0);
        g_zmComRec.sock = pair.near;
        g_zmComRec.loggedIn = 1;
    }
    void TearDown() override
    {
        // The pair closes its own ends.
        g_zmComRec.sock = ZM_INVALID_SOCKET;
        NetLinkTest::TearDown();
    }
    ZmTestRecordPair pair;
};

TEST_F(AgentWireBytes, LoginIsOneFrameInOneSend)
{
    std::string payload, err;
    ASSERT_TRUE(zmLoginPayload(g_zmComRec, &payload, &err)) << err;
    pair.reply('O', "");
    zmSendLogin(&g_zmComRec, 0);
    EXPECT_EQ(pair.sends(), std::vector<std::string>{zmTestFrame('L', payload)});
}

TEST_F(AgentWireBytes, EmptyFramesAreTheirHeaderAlone)
{
    struct Case {
        const char *what;
        std::function<void()> send;
        std::string frame;
    };
    const Case cases[] = {
        {"close notice", [] { zmSendCloseNotice(g_zmComRec.sock); }, std::string("X\0\0", 3)},
        {"heartbeat", [] { zmSendHB(&g_zmComRec); }, std::string(".\0\0", 3)},
        {"lan ping",
         [this] {
             pair.reply('p', "");
             zmSendPingAgent(&g_zmComRec, 0);
         },
         std::string("p\0\0", 3)},
    };
    for (const Case &c : cases) {
        c.send();
        EXPECT_EQ(pair.sends(), std::vector<std::string>{c.frame}) << c.what;
    }
}

TEST_F(AgentWireBytes, DataPointGoesAsChainedFramesOneSendEach)
{
    // Line feeds travel as NUL bytes; a payload of whole frames is closed by
    // an empty one.
    struct Case {
        const char *what;
        std::string payload;
    };
    const Case cases[] = {
        {"short", "one\ntwo\n"},
        {"one frame and a bit", std::string(4095, 'a') + "b\nc"},
        {"two whole frames", std::string(4094, 'x') + '\n' + std::string(4095, 'y')},
    };
    for (const Case &c : cases) {
        pair.reply('O', "");
        zmDpOutcome outcome = ZM_DP_KEPT;
        zmSendDP(&g_zmComRec, {1700000000, 'D', c.payload}, &outcome);
        std::string plain = c.payload;
        std::replace(plain.begin(), plain.end(), '\n', '\0');
        std::vector<std::string> want;
        std::string rest, wire = zmTestMessage('D', plain);
        for (const ZmTestFrameSeen &f : zmTestFrames(wire, &rest))
            want.push_back(zmTestFrame(f.cmd, f.plain));
        EXPECT_EQ(pair.sends(), want) << c.what;
        EXPECT_EQ(outcome, ZM_DP_TAKEN) << c.what;
    }
}

// The console's link test connects by TCP: a one-connection listener takes
// its frame and answers 'O'.
TEST_F(AgentWireBytes, ConsoleLinkTestFrame)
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
