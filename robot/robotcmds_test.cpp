// Robot and product-line commands: the summaries, the beta switch and the
// gateway updater's address, with services of the platform's manager whose
// programs live in the test's folders.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/memory.h"
#include "common/sissvc.h"
#include "common/svcctl_fixture.h"
#include "robot/cmdlist.h"
#include "robot/handler_fixture.h"
#include "robot/robotcmds.h"
#include "robot/robotstate.h"
#include "robot/sampler.h"

namespace
{

std::string summary(const char *agent, const char *agentState, const std::string &dir, const char *gateway,
                    const char *gwState, const std::string &url)
{
    return std::string("Kestrune Summary:\n   Agent Installed:    ") + agent +
           "\n   Agent State:        " + agentState + "\n   Agent Directory:    " + dir +
           "\n   Gateway Installed:  " + gateway + "\n   Gateway State:      " + gwState +
           "\n   Gateway Update URL: " + url + "\n";
}

} // namespace

class ProductLine : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        for (const char *d : {"sister/products/C1/override", "sister/products/C1/log", "sister/override"})
            zmDirMakePath(path(d).c_str());
        zmHomeSet(path("sister/products/C1").c_str());
        zmRobotPollReset();
        zmServiceReset();
        zmServiceInit();
    }
    void TearDown() override
    {
        services_.endAll();
        ZmHomeTest::TearDown();
    }
    std::string run(void (*handler)(zmCmd *), const char *op, const std::string &params = "")
    {
        return runner_.run(handler, op, params);
    }
    ZmTestServices services_;
    ZmCmdRunner runner_;
};

TEST_F(ProductLine, RobotSummaryAndRestartRequest)
{
    g_zmRobot.osId = "Linux_6";
    g_zmRobot.version = ZM_ROBOT_VERSION;
    std::string pid = std::to_string(getpid());
    ASSERT_TRUE(write("sister/products/C1/override/outofdate", ""));
    EXPECT_EQ(run(zmCmdRobotSummary, "robot summary"),
              "Version:    " ZM_ROBOT_VERSION "\nOSID:       Linux_6\nUp-To-Date: False\nPID:        " + pid +
                  "\nMemory:     -1 K\n")
        << "before the first sample";
    EXPECT_NE(run(zmCmdRobotSummary, "robot summary").find("Up-To-Date: True\n"), std::string::npos)
        << "the one-shot override is gone";

    EXPECT_EQ(run(zmCmdRobotRestart, "robot restart"), "Command received.");
    EXPECT_TRUE(zmPathExists(path("sister/products/C1/override/restartrobot.txt").c_str()));
}

TEST_F(ProductLine, BetaSwitch)
{
    EXPECT_EQ(run(zmCmdBeta, "beta summary"), "Beta is currently disabled.");
    EXPECT_EQ(run(zmCmdBeta, "beta on"), "Beta has been enabled.\n");
    EXPECT_TRUE(zmPathExists(path("sister/override/usebeta.txt").c_str()));
    EXPECT_EQ(run(zmCmdBeta, "beta summary"), "Beta is currently enabled.");
    EXPECT_EQ(run(zmCmdBeta, "beta off"), "Beta has been disabled.\n");
    EXPECT_EQ(run(zmCmdBeta, "beta summary"), "Beta is currently disabled.");
}

TEST_F(ProductLine, KsSummaryAndGatewayUpdateAddress)
{
    const std::string none = summary("No", "N/A", "N/A", "N/A", "N/A", "N/A");
    EXPECT_EQ(run(zmCmdKs, "ks summary"), none);
    EXPECT_EQ(run(zmCmdKs, "ks gwupurl", zmTestNv("URL", "https://u.test/")),
              "Could not determine Kestrune Gateway home directory.\n");

    std::string gwDir = path("ks/gateway"), agentDir = path("ks/agent");
    services_.createProgram("Kestrune Gateway", {gwDir + "/ksgateway"});
    zmDirMakePath((gwDir + "/override").c_str());
    EXPECT_EQ(run(zmCmdKs, "ks summary"), none) << "without the agent the gateway is not looked at";

    EXPECT_EQ(run(zmCmdKs, "ks gwupurl", zmTestNv("URL", "https://u.test/a b\nsecond")),
              "Kestrune Gateway Updater URL set to 'https://u.test/a b'.\n");
    EXPECT_EQ(zmTestReadFile(gwDir + "/override/gwupurl.txt"), "https://u.test/a b");

    services_.createProgram("Kestrune Agent", {agentDir + "/ksagent"});
    zmDirMakePath(agentDir.c_str());
    std::string agentShown = path("ks/agent");
    EXPECT_EQ(run(zmCmdKs, "ks summary"),
              summary("Yes", "Stopped", agentShown, "Yes", "Stopped", "'https://u.test/a b'"));

    EXPECT_EQ(run(zmCmdKs, "ks gwupurl"), "Kestrune Gateway Updater URL set to <default>.\n");
    EXPECT_FALSE(zmPathExists((gwDir + "/override/gwupurl.txt").c_str()));
    EXPECT_EQ(run(zmCmdKs, "ks summary"),
              summary("Yes", "Stopped", agentShown, "Yes", "Stopped", "'<default>'"));
    ASSERT_TRUE(zmTestWriteFile(gwDir + "/override/gwupurl", "http://plain.test/\n"));
    EXPECT_EQ(run(zmCmdKs, "ks summary"),
              summary("Yes", "Stopped", agentShown, "Yes", "Stopped", "'http://plain.test/'"));
    run(zmCmdKs, "ks gwupurl");
    EXPECT_FALSE(zmPathExists((gwDir + "/override/gwupurl").c_str())) << "both files go";
}

TEST(GetGroupsParse, StringElementOrError)
{
    std::string groups, err;
    EXPECT_EQ(zmGetGroupsParse("<string xmlns=\"tidewell\">Sales,R&amp;D</string>", &groups, &err), 1);
    EXPECT_EQ(groups, "Sales,R&D");
    EXPECT_EQ(zmGetGroupsParse("<other/>", &groups, &err), 0);
    EXPECT_EQ(err, "ERROR: Could not find tag 'string'.");
}
