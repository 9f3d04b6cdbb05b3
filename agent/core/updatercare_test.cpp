#include "agent/core/updatercare.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/core/comrec.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/spool.h"

namespace
{

// The service manager and the process table as the care sees them: every
// call is recorded, and the updater's working set is what the test says.
std::vector<std::string> g_calls;
int64_t g_memoryKb = 0;
std::string g_homeSeen; // what the executable looked like when the start came

int fakeStop(const char *service)
{
    g_calls.push_back(std::string("stop ") + service);
    return 0; // as with an updater that is not running
}
int fakeStart(const char *service)
{
    g_calls.push_back(std::string("start ") + service);
    g_homeSeen = zmTestReadFile(zmHomePath(ZM_UPDATER_IMAGE));
    return 1;
}
void fakeRestart(const char *service)
{
    g_calls.push_back(std::string("restart ") + service);
}
int64_t fakeMemory(const char *image)
{
    g_calls.push_back(std::string("memory ") + image);
    return g_memoryKb;
}
const zmUpdaterCareOps kFake = {fakeStop, fakeStart, fakeRestart, fakeMemory};

class UpdaterCareTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgAgent, "agent.dbg");
        g_calls.clear();
        g_memoryKb = 0;
        g_homeSeen.clear();
        zmUpdaterCareSetOps(&kFake);
        zmDpQueueInit();
        zmLogIdInit();
        zmPlatMakeDirs(path("tmp"));
        zmPlatMakeDirs(path("data"));
        zmPlatMakeDirs(path("override"));
    }
    void TearDown() override
    {
        zmUpdaterCareSetOps(nullptr);
        ZmHomeTest::TearDown();
    }
    mode_t modeOf(const std::string &rel)
    {
        struct stat st {
        };
        stat(path(rel).c_str(), &st);
        return st.st_mode & 07777;
    }
};

TEST_F(UpdaterCareTest, ReplacementIsSwappedInBetweenStopAndStart)
{
    checkUpdaterWin32();
    EXPECT_TRUE(g_calls.empty()) << "no replacement file, no service call";

    ASSERT_TRUE(write(ZM_UPDATER_IMAGE, "old updater"));
    chmod(path(ZM_UPDATER_IMAGE).c_str(), 0750);
    ASSERT_TRUE(write(ZM_UPDATER_REPLACEMENT, "new updater"));
    chmod(path(ZM_UPDATER_REPLACEMENT).c_str(), 0600);
    checkUpdaterWin32();

    EXPECT_EQ(g_calls,
              (std::vector<std::string>{"stop Kestrune Agent Updater", "start Kestrune Agent Updater"}));
    EXPECT_EQ(g_homeSeen, "new updater") << "the start sees the new executable";
    EXPECT_EQ(read(ZM_UPDATER_IMAGE), "new updater");
    EXPECT_EQ(modeOf(ZM_UPDATER_IMAGE), 0750u) << "the executable keeps its permission bits";
    EXPECT_FALSE(zmPathExists(path(ZM_UPDATER_REPLACEMENT).c_str()));
    EXPECT_EQ(sleeps, (std::vector<int64_t>{1000, 1000}));
    EXPECT_EQ(entries("log/agent.dbg"),
              "checkUpdaterWin32(): Need to update ksagupdater.exe.\n"
              "checkUpdaterWin32(): Stopping the Kestrune Agent Updater Service.\n"
              "checkUpdaterWin32(): Replacing the ksagupdater.exe file.\n"
              "checkUpdaterWin32(): Starting the Kestrune Agent Updater Service.\n");
}

TEST_F(UpdaterCareTest, AFirstInstallGetsExecutableBits)
{
    ASSERT_TRUE(write(ZM_UPDATER_REPLACEMENT, "first updater"));
    chmod(path(ZM_UPDATER_REPLACEMENT).c_str(), 0600);
    std::string err;
    ASSERT_EQ(zmUpdaterSwapFile(path(ZM_UPDATER_REPLACEMENT).c_str(), path(ZM_UPDATER_IMAGE).c_str(), &err),
              1)
        << err;
    EXPECT_EQ(modeOf(ZM_UPDATER_IMAGE), 0755u);
}

TEST_F(UpdaterCareTest, AReplacementThatCannotMoveStaysAndTheOldExecutableToo)
{
    // A folder in the executable's place cannot be replaced by a file.
    zmPlatMakeDirs(path(ZM_UPDATER_IMAGE "/inside"));
    ASSERT_TRUE(write(ZM_UPDATER_REPLACEMENT, "new updater"));
    checkUpdaterWin32();
    EXPECT_EQ(read(ZM_UPDATER_REPLACEMENT), "new updater");
    EXPECT_TRUE(zmPathExists(path(ZM_UPDATER_IMAGE "/inside").c_str()));
    EXPECT_EQ(g_calls.size(), 2u) << "stopped and started again all the same";
    EXPECT_NE(entries("log/agent.dbg").find("checkUpdaterWin32(): Replacing failed: "), std::string::npos);

    // A link in the replacement's place is refused, its target untouched.
    ASSERT_EQ(unlink(path(ZM_UPDATER_REPLACEMENT).c_str()), 0);
    ASSERT_TRUE(write("elsewhere", "not an updater"));
    ASSERT_EQ(symlink(path("elsewhere").c_str(), path(ZM_UPDATER_REPLACEMENT).c_str()), 0);
    std::string err;
    EXPECT_EQ(zmUpdaterSwapFile(path(ZM_UPDATER_REPLACEMENT).c_str(), path("target").c_str(), &err), 0);
    EXPECT_FALSE(zmPathExists(path("target").c_str()));
}

TEST_F(UpdaterCareTest, MemoryLimitRestartsOnlyAboveIt)
{
    const struct {
        int64_t kb;
        bool restarted;
    } cases[] = {{0, false}, {10000, false}, {10001, true}};
    for (const auto &c : cases) {
        g_calls.clear();
        sleeps.clear();
        g_memoryKb = c.kb;
        zmCheckUpdaterMemory(ZM_UPDATER_IMAGE, ZM_UPDATER_SERVICE, 10000);
        std::vector<std::string> want = {"memory " ZM_UPDATER_IMAGE};
        if (c.restarted) {
            want.push_back("stop Kestrune Agent Updater");
            want.push_back("start Kestrune Agent Updater");
        }
        EXPECT_EQ(g_calls, want) << c.kb << " KB";
        EXPECT_EQ(sleeps, c.restarted ? std::vector<int64_t>{5000} : std::vector<int64_t>{}) << c.kb;
    }
    EXPECT_EQ(entries("log/agent.dbg"),
              "main(): Detected Kestrune Agent Updater has a potential memory leak. Size=10001 kb\n"
              "main(): Stopping Kestrune Agent Updater...\n"
              "main(): Kestrune Agent Updater Service failed to stop.\n"
              "main(): Starting Kestrune Agent Updater...\n"
              "main(): Kestrune Agent Updater Service started successfully.\n");
}

TEST_F(UpdaterCareTest, RestartRequestIsOneShotAndAlerts)
{
    g_zmAgent.clientId = "CID";
    g_zmAgent.varId = "VAR";
    zmCheckUpdaterRestart();
    EXPECT_TRUE(g_calls.empty());
    ASSERT_TRUE(write("override/restartupdate", ""));
    zmCheckUpdaterRestart();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"restart Kestrune Agent Updater"}));
    EXPECT_FALSE(zmPathExists(path("override/restartupdate").c_str()));
    std::vector<std::string> files = zmDpQueueList(ZM_DP_FOLDER);
    ASSERT_EQ(files.size(), 1u);
    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN];
    ASSERT_EQ(zmDpFileRead(ZM_DP_FOLDER, files[0].c_str(), dps, err), 1);
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].type, 'm');
    EXPECT_EQ(dps[0].payload, "CID\nVAR\nInternal Alert\nRestarting updater due to potential cpu hog. "
                              "(20240102030405)\n");
    zmCheckUpdaterRestart();
    EXPECT_EQ(g_calls.size(), 1u);
}

} // namespace
