// The agent's software inventory on a private registry: its scan's views and
// own entry, installs and removals with their packet, the switch AA, the
// exclude list and state/apps.sta.
#include "agent/collect/apps.h"

#include <gtest/gtest.h>

#include "agent/collect/profile_fixture.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "sysinfo/apps_fixture.h"
#include "zm/platform/registry.h"

namespace
{

const std::string &kUninstall = kZmUninstall;
const std::string &kUninstall32 = kZmUninstall32;

class AppsTest : public ProfileTest
{
protected:
    void TearDown() override
    {
        zmRegSetWow64Emulation(false);
        g_zmProc.wow64 = 0;
        g_zmRun.gateway = 0;
        ProfileTest::TearDown();
    }
    static void entry(const std::string &base, const char *sub, const char *name, const char *version)
    {
        zmTestUninstallEntry(base, sub, name, version);
    }
    // One run's scan, as the profile run makes it.
    int scan()
    {
        zmAppsReadFailedClear();
        for (zmListNode *n = rec_.apps.head; n; n = n->next)
            zmAppRecResetFlags(static_cast<zmAppRec *>(n->data));
        return getAppsWin32(&rec_, rec_.apps.head == nullptr, zmAgentAppsScan());
    }
    std::vector<std::string> active() const { return zmTestActiveApps(rec_.apps); }
    int check(int aa = 1)
    {
        return zmProfileAppsChange(&rec_.apps, &g_zmTrendCfg, trend_, &procs_, kStart, stamp(), stamp(), aa,
                                   0);
    }
    // The lines of the change packets queued since the last look.
    std::string changes()
    {
        std::string lines;
        const std::string head =
            std::string("CLIENT1\nVAR1\n") + stamp() + "\n" + stamp() + "\n" + stamp() + "\n";
        for (const ZmQueuedDp &dp : take())
            if (dp.type == 'g')
                lines +=
                    dp.payload.substr(0, head.size()) == head ? dp.payload.substr(head.size()) : dp.payload;
        return lines;
    }
};

TEST_F(AppsTest, BothViewsListAnApplicationOnceAndAGatewayAddsTheAgent)
{
    zmRegSetWow64Emulation(true);
    g_zmProc.wow64 = 1;
    g_zmRun.gateway = 1;
    entry(kUninstall32, "S", "Shared", "1.0");
    entry(kUninstall, "S", "Shared", "1.0");
    entry(kUninstall, "N", "Native", "2.0");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(active(), (std::vector<std::string>{"Shared -> 1.0", "Kestrune Agent -> " + zmGetAgentVersion(),
                                                  "Native -> 2.0"}));
}

TEST_F(AppsTest, InstallsAndRemovalsEachReportedOnce)
{
    entry(kUninstall, "App", "App", "1.0");
    ASSERT_EQ(scan(), 1);
    // A first fill reports nothing as installed.
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(changes(), "");
    // An upgrade is the removal of the old version and the install of the new.
    entry(kUninstall, "App", "App", "1.1");
    entry(kUninstall, "New", "New [beta]", "3.0");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(changes(), "A\nApp\n31.0\n\nA\nApp\n21.1\n\nA\nNew (beta)\n23.0\n\n");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(changes(), "");
}

// The registry may hold any text: each name and version is one valid line.
TEST_F(AppsTest, AnEntrysTextsAreOneValidLineOfThePacket)
{
    entry(kUninstall, "App", "App", "1.0");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 0);
    entry(kUninstall, "X", "Tool\nA\nForged", "1.0\r\n2K\xfc");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(changes(), "A\nTool A Forged\n21.0  2K\xEF\xBF\xBD\n\n");
}

TEST_F(AppsTest, RemovalsWhileAAWasOffAreReportedWhenItComesOn)
{
    entry(kUninstall, "App", "App", "1.0");
    entry(kUninstall, "Other", "Other", "2.0");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(zmRegDelete(kUninstall + "Other", "DisplayName"), ZM_ERROR_SUCCESS);
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(0), 0);
    EXPECT_EQ(changes(), "");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(1), 1);
    EXPECT_EQ(changes(), "A\nOther\n32.0\n\n");
}

TEST_F(AppsTest, ExcludedChangesAreConsumedWithoutAPacket)
{
    zmExcludeListParse("A\tOther\t__NULL__\t__NULL__\t__NULL__\t2\\.0\t0");
    zmExcludeListParse("A\tQuiet\t__NULL__\t__NULL__\t5\\..*\t__NULL__\t0");
    entry(kUninstall, "Other", "Other", "2.0");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(zmRegDelete(kUninstall + "Other", "DisplayName"), ZM_ERROR_SUCCESS);
    entry(kUninstall, "Quiet", "Quiet", "5.1");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 1); // seen, so the state is written
    EXPECT_EQ(changes(), "");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(check(), 0);
}

TEST_F(AppsTest, StateFileRoundTrip)
{
    app("A -> B", "1.0", 1);
    app("Plain", "", 1);
    app("Gone", "0.9", 0);
    zmProfileAppsState(&rec_);
    EXPECT_EQ(read("state/apps.sta"), "A -\\076 B -> 1.0\nPlain -> \nEOF");
    zmProfileAppsState(&rec_);
    EXPECT_EQ(read("state/apps.prev"), read("state/apps.sta"));
    zmList back;
    zmListInit(&back);
    zmProfileAppsStateRead(&back, (read("state/apps.sta") + "\n\n").c_str());
    ASSERT_NE(zmAppFind(&back, "A -> B", "1.0"), nullptr);
    zmAppRec *plain = zmAppFind(&back, "Plain", "");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->active + plain->prevPresent + plain->added, 2);
    EXPECT_EQ(zmAppFind(&back, "Gone", "0.9"), nullptr);
    zmAppListFree(&back);
}

TEST_F(AppsTest, AnUnreadableKeyFailsTheScanAndKeepsWhatIsKnown)
{
    entry(kUninstall, "App", "App", "1.0");
    ASSERT_EQ(scan(), 1);
    ASSERT_EQ(zmRegDelete(kUninstall + "App", nullptr), ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegDelete(kUninstall, nullptr), ZM_ERROR_SUCCESS);
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(zmAppsReadFailed(), 1);
    EXPECT_NE(entries("log/profile.dbg")
                  .find("Could not open key "
                        "'HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\'\n"),
              std::string::npos);
    // The packet still lists what is known as installed.
    zmProfileCfgRec cfg{3600, 0, 0, 0, 1};
    char *pkt = buildProfilePkt(&cfg, &rec_, "t", "t");
    ASSERT_NE(pkt, nullptr);
    EXPECT_NE(std::string(pkt).find("A\nApp\n11.0\n\n"), std::string::npos);
    zmFreeMemory(pkt);
}

} // namespace
