#include "deskagent/deskweb.h"

#include <gtest/gtest.h>

#include <string>

#include "common/cabundle.h"
#include "common/home_fixture.h"
#include "common/levellog.h"
#include "deskagent/deskstate.h"
#include "deskagent/identity.h"
#include "tests/support/httppeer.h"
#include "zm/platform/registry.h"

namespace
{

class DeskPost : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        // The transfers time out in real time; only the pauses are faked.
        zmPlatClockOnSleep(nullptr);
        ASSERT_TRUE(ZmHttpPeer::trustCa());
        ASSERT_TRUE(
            peer.start({"--reply", "m8=keys:id-9:TopSecret-9", "--reply", "m9=string:Error: Locked"}));
        openLog(&zmDbgDeskAgent, "agent.dbg");
        g_zmDesk.givenUrl = peer.url("", "https", "localhost");
        g_zmDesk.proxy = zmDeskProxy();
        zmSetUrlBase(0);
        zmDeskUseClient();
    }
    void TearDown() override
    {
        zmLogSetLevel(0);
        zmDebugRecFree(&zmDbgDeskAgent);
        zmWebReset();
        zmCaBundleReload();
        ZmHomeTest::TearDown();
    }

    zmRegisterArgs args()
    {
        zmRegisterArgs a;
        a.login = "someone";
        a.password = "pw&p4=evil";
        a.computer = "PC";
        a.hostName = "h";
        a.target = ZM_DESK_LOG_TARGET;
        return a;
    }

    ZmHttpPeer peer{"agentws.py"};
};

TEST_F(DeskPost, LevelThreeShowsThePostWithItsSecretsMasked)
{
    zmLogSetLevel(3);
    ASSERT_EQ(zmRegisterAgent(args()), 1);
    std::string log = entries("log/agent.dbg");
    EXPECT_NE(log.find("zmUrlPost(): New Post:\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zmUrlPost():    URL: '" + g_zmDesk.serviceUrl + "'\n"), std::string::npos) << log;
    EXPECT_NE(log.find("zmUrlPost():    Command: 'm8'\n"), std::string::npos);
    EXPECT_NE(log.find("&p4=xxxxxxxxxxxx&p5="), std::string::npos) << log;
    EXPECT_NE(log.find("zmUrlPost():    Response Code: 200\n"), std::string::npos);
    EXPECT_NE(log.find("<RobotSecret>xxxxxxxxxxxx</RobotSecret>"), std::string::npos) << log;
    EXPECT_NE(log.find("Final Result: Success.\n"), std::string::npos);
    EXPECT_EQ(log.find("TopSecret-9"), std::string::npos) << log;
    EXPECT_EQ(log.find("evil"), std::string::npos) << log;
    std::vector<ZmHttpPeer::Request> posts = peer.records({"command", "server", "body"});
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["server"], "https");
    // The '&' and '=' of the password are encoded: no field p4=evil appears.
    EXPECT_NE(posts[0]["body"].find("&p4=pw%26p4%3Devil&"), std::string::npos) << posts[0]["body"];
    EXPECT_EQ(peer.requests()[0]["user_agent"], "Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)");
}

TEST_F(DeskPost, LevelZeroLeavesThePostOut)
{
    ASSERT_EQ(zmRegisterAgent(args()), 1);
    std::string log = entries("log/agent.dbg");
    EXPECT_EQ(log.find("zmUrlPost()"), std::string::npos) << log;
    EXPECT_NE(log.find("Final Result: Success.\n"), std::string::npos);
}

} // namespace
