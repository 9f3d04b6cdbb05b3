// The agent's frames byte for byte, and the sends each takes: login, close
// notice, data-point upload, heartbeat and lan ping (the console's link test:
// consolelink_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
} // namespace
