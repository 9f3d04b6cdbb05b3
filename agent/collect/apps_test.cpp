// The software inventory on a private registry: the uninstall entries, both
// registry views, installs and removals with their packet, the switch AA,
// the exclude list and state/apps.sta.
#include "agent/collect/apps.h"

#include <gtest/gtest.h>

#include "agent/collect/profile_fixture.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "zm/platform/registry.h"

namespace
{

const std::string kUninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstall32 =
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

TEST(VersionFromName, TheNumberAroundTheFirstDotWithDigits)
{
    struct {
        const char *name, *version;
    } cases[] = {
        {"Tool 2.5 (beta)", "2.5"}, {"Tool 10.2", "10.2"},   {"App v.x", ""},
        {"App 2.", "2."},           {".5 App", ""},          {"A1.2.3-rc1 x", "1.2.3-rc1"},
        {"Name(1.2)", "1.2"},       {"Tool 2.x 3.4", "3.4"}, {"No version", ""},
    };
    for (const auto &c : cases) {
        char *v = nullptr;
        EXPECT_EQ(zmVersionFromName(c.name, &v), 1);
        EXPECT_STREQ(v, c.version) << c.name;
        zmFreeMemory(v);
    }
}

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
        if (name) {
            ASSERT_EQ(zmRegSet(base + sub, "DisplayName", zmRegValueSz(name)), ZM_ERROR_SUCCESS);
        }
        if (version) {
            ASSERT_EQ(zmRegSet(base + sub, "DisplayVersion", zmRegValueSz(version)), ZM_ERROR_SUCCESS);
        }
    }
    // One run's scan, as the profile run makes it.
    int scan()
    {
        zmAppsReadFailedClear();
        for (zmListNode *n = rec_.apps.head; n; n = n->next)
            zmAppRecResetFlags(static_cast<zmAppRec *>(n->data));
        return getAppsWin32(&rec_, rec_.apps.head == nullptr);
    }
    std::vector<std::string> active() const
    {
        std::vector<std::string> out;
        for (zmListNode *n = rec_.apps.head; n; n = n->next) {
            auto *a = static_cast<zmAppRec *>(n->data);
            if (a->active)
                out.push_back(std::string(a->name) + " -> " + a->version);
        }
        return out;
    }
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

TEST_F(AppsTest, ApplicationsOfTheUninstallEntries)
{
    entry(kUninstall, "A1", "Tool 2.5 (beta)", nullptr);
    entry(kUninstall, "A2", "Suite [x64]", "1.0");
    entry(kUninstall, "A3", "Dotty v.x", nullptr);
    entry(kUninstall, "A4", "Tool 10.2", nullptr);
    entry(kUninstall, "A5", nullptr, "9.9"); // no display name: no application
    ASSERT_EQ(zmRegSet(kUninstall + "A6", "DisplayName", zmRegValueDword(7)), ZM_ERROR_SUCCESS);
    entry(kUninstall, "A7", "  Spaced\t", " 3.0\r\n");
    entry(kUninstall, "A8", "Same", "");
    entry(kUninstall, "A9", std::string(300, 'n').c_str(), "1");
    ASSERT_EQ(scan(), 1);
    EXPECT_EQ(active(), (std::vector<std::string>{"Tool 2.5 (beta) -> 2.5", "Suite (x64) -> 1.0",
                                                  "Dotty v.x -> ", "Tool 10.2 -> 10.2", "Spaced -> 3.0",
                                                  "Same -> ", std::string(259, 'n') + " -> 1"}));
    // A first fill reports nothing as installed.
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(changes(), "");
}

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
    EXPECT_EQ(check(), 0);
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
