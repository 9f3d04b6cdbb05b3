// Test fixture of the agent's server link: NetLinkTest, the agent's identity
// set and the link reset on the fake clock, against the NetServer stand-in
// (tests/support/netpeer_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/netlink.h"
#include "common/home_fixture.h"
#include "tests/support/netpeer_fixture.h"
#include "zm/platform/net.h"

// The agent's server link against the NetServer peer, on the fake clock
// (every pause returns at once and is recorded).
class NetLinkTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgCommunication, "communication.dbg");
        zmLinkInit();
        zmComRecReset();
        zmAgentIdentReset();
        zmServerTimeOffsetSet(0);
        g_zmPacketsToStdout = 0;
        zmSocketSetTimeoutsMs(5000, 5000, 5000);
        g_zmComRec.clientId = "C1";
        ASSERT_TRUE(zmComGeneratePwd(1));
        g_zmAgent.varId = "var1";
        g_zmAgent.customerId = "cust";
        zmLoginSetAgent("2.1.1046", "StandardServer");
    }
    void TearDown() override
    {
        if (zmNetIsValid(g_zmComRec.sock))
            zmComRecClose(&g_zmComRec);
        zmNetSetResolver(nullptr);
        ZmHomeTest::TearDown();
    }

    void target(const std::string &addr, int port)
    {
        g_zmComRec.server = addr;
        g_zmComRec.serverAddr = addr;
        g_zmComRec.port = port;
    }
    int startPeer(ZmNetPeer &peer, const std::vector<std::string> &args)
    {
        int port = peer.start(args);
        target("127.0.0.1", port);
        return port;
    }
    std::string log() const { return entries("log/communication.dbg"); }
};
