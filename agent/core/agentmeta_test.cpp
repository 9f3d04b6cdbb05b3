#include "agent/core/agentmeta.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/core/coretest_support.h"

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "common/home.h"
#include "common/spool.h"
#include "tests/support/testenv.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"

namespace
{
class AgentMetaTest : public ZmAgentCoreTest
{
protected:
    void SetUp() override
    {
        ZmAgentCoreTest::SetUp();
        zmAgentMetaReset();
        zmLogIdInit();
        zmDpQueueInit();
        zmNetSetResolver([](const std::string &, std::string *dotted) {
            *dotted = "10.20.30.40";
            return 0;
        });
        g_zmAgent.clientId = "agent-1";
        g_zmAgent.varId = "VAR1";
        g_zmAgent.computerName = "WS01";
        g_zmAgent.customerId = "CUST";
        ASSERT_TRUE(zmTestWriteFile(home.sub("osid"), "Win32_7\n"));
        zmCfgBufUpdate("123456789");
    }
    void TearDown() override { zmNetSetResolver({}); }

    // The payload of the one meta data point queued.
    std::string queuedPayload()
    {
        std::vector<std::string> files = zmDpQueueList(ZM_DP_FOLDER);
        EXPECT_EQ(files.size(), 1u);
        if (files.empty())
            return "";
        EXPECT_EQ(files[0].substr(14), "m.dat");
        std::vector<zmDpRecord> dps;
        char err[256] = "";
        EXPECT_EQ(zmDpFileRead(ZM_DP_FOLDER, files[0].c_str(), dps, err), 1) << err;
        if (dps.size() != 1)
            return "";
        EXPECT_EQ(dps[0].type, 'm');
        return dps[0].payload;
    }
};

TEST_F(AgentMetaTest, PlainMachineGivesSevenPairs)
{
    ASSERT_EQ(zmAgentMetaInfo("gw.example"), 1);
    EXPECT_EQ(queuedPayload(),
              "agent-1\nVAR1\nComputer\nWS01\nAgent IP\n10.20.30.40\nZM_Gateway\ngw.example\n"
              "ZM_Connectivity\ndirect\nCustomer\nCUST\nOS Type\nWin32_7\n"
              "Monitoring Template CRC\n3421780262\n");
    EXPECT_EQ(g_zmAgent.metaSent, 1);
}

TEST_F(AgentMetaTest, OtherProductsAndOverridesAddTheirLines)
{
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\LogMeIn\\V5\\WebSvc", "NumHostID", zmRegValueDword(4711)),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Tidewell\\Agent", "AgentID", zmRegValueSz("")), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Tidewell", "RobotID", zmRegValueSz("robot-9")), ZM_ERROR_SUCCESS);
    // The uninstaller's name is the last 25 characters of its command.
    std::string dir = home.sub("kbox/");
    ASSERT_EQ(
        zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KACE Networks KBOX Agent",
                 "UninstallString", zmRegValueSz(dir + "AMPTools.exe uninstall /q")),
        ZM_ERROR_SUCCESS);
    ASSERT_TRUE(zmTestWriteFile(dir + "kinstaller_kuid", "version: 5\nkuid: 4F2A-77 \n"));
    ASSERT_TRUE(zmTestWriteFile(home.sub("override/ipaddress.txt"), "192.0.2.8\n"));
    g_zmAgent.transient = 1;
    ASSERT_EQ(zmAgentMetaInfo("gw"), 1);
    std::string p = queuedPayload();
    EXPECT_NE(p.find("\nAgent IP\n192.0.2.8\n"), std::string::npos);
    EXPECT_NE(p.find("\nZM_Connectivity\ntransient\n"), std::string::npos);
    EXPECT_EQ(p.substr(p.find("LMI HostID")), "LMI HostID\n4711\nTDWL RobotID\nrobot-9\nKUID\n4F2A-77\n");
}

TEST_F(AgentMetaTest, KuidFolderOfTheUninstallCommandInEitherForm)
{
    // The installer writes its command in Windows form; the folder is found
    // whichever separator it uses.
    std::string dir = home.sub("kbox");
    ASSERT_TRUE(zmTestWriteFile(dir + "/kinstaller_kuid", "kuid: ABC-123\n"));
    std::string backslashed = dir;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    const std::string uninstaller = "AMPTools.exe uninstall /q";
    ASSERT_EQ(uninstaller.size(), 25u);
    for (const std::string &command :
         {dir + "/" + uninstaller, backslashed + "\\" + uninstaller, dir + "\\" + uninstaller}) {
        SCOPED_TRACE(command);
        zmAgentMetaReset();
        ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KACE Networks "
                           "KBOX Agent",
                           "UninstallString", zmRegValueSz(command)),
                  ZM_ERROR_SUCCESS);
        EXPECT_EQ(zmAgentKuid(), "ABC-123");
    }
}

TEST(KuidParse, TakesTheValueAfterTheKey)
{
    std::string id;
    EXPECT_EQ(zmKuidParse("kuid: ABC-1\n", &id), 1);
    EXPECT_EQ(id, "ABC-1");
    EXPECT_EQ(zmKuidParse("x\nkuid:\t  ZZ  \r\n", &id), 1);
    EXPECT_EQ(id, "ZZ");
    // Only its own line: more lines would break the meta data's pairs.
    EXPECT_EQ(zmKuidParse("kuid: K-1\r\nversion: 7\n", &id), 1);
    EXPECT_EQ(id, "K-1");
    for (const char *none : {"kuid:", "kuid: ", "kuid: Error: no id", "no key here", ""})
        EXPECT_EQ(zmKuidParse(none, &id), 0) << none;
}

TEST(MetaText, OptionalPairsOnlyWhenSet)
{
    zmAgentMetaFacts f;
    f.clientId = "c";
    f.kuid = "K";
    std::string t = zmAgentMetaText(f);
    EXPECT_EQ(t.substr(t.find("Monitoring")), "Monitoring Template CRC\n0\nKUID\nK\n");
}
} // namespace
