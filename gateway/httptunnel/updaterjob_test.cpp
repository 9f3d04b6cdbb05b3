#include "gateway/httptunnel/updaterjob.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logger.h"
#include "gateway/httptunnel/home.h"
#include "tests/support/nothreads.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{
constexpr char kService[] = "Kestrune Gateway Updater";

// A home with the updater's executable, a script that answers -v with its
// version and otherwise runs the test service, installed as kService.
class UpdaterJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(zmRegSet(std::string("HKLM\\") + ZM_GW_KEY, "pwd", zmRegValueSz(home_.path())),
                  ZM_ERROR_SUCCESS);
        openProcessLog(home_.sub("gateway.dbg"), false, 0);
        config_.updaterServiceName = kService;
        config_.updaterFileName = "ksgwupdater";
        config_.updateInterval = 2000;
        ASSERT_TRUE(writeUpdater(home_.sub("ksgwupdater"), "old"));
        chmod(home_.sub("ksgwupdater").c_str(), 0750);
        scm_ = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm_, nullptr);
        service_ =
            zmCreateService(scm_, kService, kService, ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS,
                            ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                            home_.sub("ksgwupdater").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr) << zmPlatGetLastError();
    }
    void TearDown() override
    {
        ZmServiceStatusProcess st;
        if (service_ && zmQueryServiceStatusEx(service_, &st) && st.processId)
            kill(-static_cast<int>(st.processId), SIGKILL);
        if (service_)
            zmCloseServiceHandle(service_);
        if (scm_)
            zmCloseServiceHandle(scm_);
        closeLog();
        zmPlatClockReal();
    }

    bool writeUpdater(const std::string &path, const std::string &version)
    {
        return zmTestWriteFile(path, "#!/bin/sh\nif [ \"$1\" = -v ]; then echo " + version +
                                         "; exit 0; fi\nexec " + zmTestBinDir() +
                                         "/zmtestsvc" ZM_EXE_SUFFIX " \"$@\"\n") &&
               chmod(path.c_str(), 0700) == 0;
    }
    std::string versionOf(const std::string &path)
    {
        std::string out;
        if (FILE *p = popen(("'" + path + "' -v").c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, p))
                out += buf;
            pclose(p);
        }
        return out;
    }
    ZmDword state()
    {
        ZmServiceStatus st;
        return zmQueryServiceStatus(service_, &st) ? st.currentState : 0;
    }
    bool waitState(ZmDword want)
    {
        for (int i = 0; i < 2000 && state() != want; i++)
            usleep(5000);
        return state() == want;
    }
    bool startService() { return zmStartService(service_, 0, nullptr) && waitState(ZM_SERVICE_RUNNING); }
    mode_t modeOf(const std::string &path)
    {
        struct stat st {
        };
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    // The whole log so far: every open moves the file before to the backup.
    std::string log()
    {
        closeLog();
        logSoFar_ += zmTestReadFile(home_.sub("gateway.dbg"));
        openProcessLog(home_.sub("gateway.dbg"), true, 0);
        return logSoFar_;
    }
    size_t count(const std::string &all, const std::string &text)
    {
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            n++;
        return n;
    }

    ZmTestPlatformRoot root_;
    ZmTempDir home_;
    GatewayConfig config_;
    ZmScHandle scm_ = nullptr, service_ = nullptr;
    std::string logSoFar_;
};

TEST_F(UpdaterJobTest, ARunningUpdaterIsStoppedThenReplacedAndStartedAtTheNextPass)
{
    zmPlatClockFake(1700000000);
    ASSERT_TRUE(startService());
    ASSERT_TRUE(writeUpdater(home_.sub("tmp/ksgwupdater.upd"), "new"));
    UpdaterReplaceJob job(config_);
    EXPECT_EQ(job.executable(), home_.sub("ksgwupdater"));
    EXPECT_EQ(job.replacement(), home_.sub("tmp/ksgwupdater.upd"));

    job.pass();
    EXPECT_TRUE(waitState(ZM_SERVICE_STOPPED)) << "pass 1 stops the running updater";
    EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "old\n") << "and installs nothing yet";

    job.pass();
    EXPECT_TRUE(waitState(ZM_SERVICE_RUNNING)) << log();
    EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "new\n");
    EXPECT_EQ(modeOf(home_.sub("ksgwupdater")), 0750u) << "the executable keeps its bits";
    EXPECT_NE(access(home_.sub("tmp/ksgwupdater.upd").c_str(), F_OK), 0);
    const std::string all = log();
    EXPECT_EQ(count(all, "Stopping gateway updater service"), 2u);
    EXPECT_EQ(count(all, "Error stopping the updater service.  Retrying again in 5 seconds"), 1u);
    EXPECT_EQ(count(all, "Placing new file"), 1u);
    EXPECT_EQ(count(all, "Starting service"), 1u);
    EXPECT_EQ(count(all, "Error"), 1u);

    // Nothing left to do: the next passes write only the two debug lines,
    // one interval apart.
    const int64_t before = zmPlatMonoMs();
    job.run(3);
    EXPECT_EQ(zmPlatMonoMs() - before, 2 * 2000);
    EXPECT_EQ(count(log(), "Update file for gateway updater not present, no update to be done"), 3u);
    EXPECT_EQ(state(), static_cast<ZmDword>(ZM_SERVICE_RUNNING));
}

TEST_F(UpdaterJobTest, AStoppedUpdaterIsReplacedInOnePass)
{
    zmPlatClockFake(1700000000);
    ASSERT_TRUE(writeUpdater(home_.sub("tmp/ksgwupdater.upd"), "new"));
    UpdaterReplaceJob(config_).pass();
    EXPECT_TRUE(waitState(ZM_SERVICE_RUNNING)) << log();
    EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "new\n");
    EXPECT_NE(access(home_.sub("tmp/ksgwupdater.upd").c_str(), F_OK), 0);
}

TEST_F(UpdaterJobTest, AFailedSwapStartsTheOldExecutableAgain)
{
    zmPlatClockFake(1700000000);
    // A link in the replacement's place is refused by the swap.
    ASSERT_TRUE(writeUpdater(home_.sub("elsewhere"), "foreign"));
    ASSERT_TRUE(zmPlatMakeDirs(home_.sub("tmp")));
    ASSERT_EQ(symlink(home_.sub("elsewhere").c_str(), home_.sub("tmp/ksgwupdater.upd").c_str()), 0);
    UpdaterReplaceJob(config_).pass();
    EXPECT_TRUE(waitState(ZM_SERVICE_RUNNING)) << log();
    EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "old\n");
    EXPECT_EQ(count(log(), "Error moving the new updater file"), 1u);
}

TEST_F(UpdaterJobTest, NamesThatInstallNothing)
{
    zmPlatClockFake(1700000000);
    struct Case {
        const char *name, *service, *file;
        const char *line;
    } cases[] = {
        {"unknown service", "No Such Updater", "ksgwupdater", "Error opening the updater service"},
        {"empty file name", kService, "", "is not a file name inside the gateway home"},
        {"a separator", kService, "tmp/ksgwupdater", "is not a file name inside the gateway home"},
        {"a way up", kService, "..", "is not a file name inside the gateway home"},
    };
    ASSERT_TRUE(writeUpdater(home_.sub("tmp/ksgwupdater.upd"), "new"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = count(log(), c.line);
        config_.updaterServiceName = c.service;
        config_.updaterFileName = c.file;
        UpdaterReplaceJob job(config_);
        job.run(2);
        EXPECT_GE(count(log(), c.line) - before, 1u);
        EXPECT_EQ(versionOf(home_.sub("tmp/ksgwupdater.upd")), "new\n") << "the request stays";
        EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "old\n");
        EXPECT_EQ(state(), static_cast<ZmDword>(ZM_SERVICE_STOPPED));
    }
    EXPECT_EQ(count(log(), "Error opening the updater service"), 2u) << "on each pass";
}

// A service or file name longer than its 254 characters is refused whole:
// cut, it would name another service or file, here one that exists.
TEST_F(UpdaterJobTest, ANameLongerThanItsFieldIsRefusedNotCut)
{
    zmPlatClockFake(1700000000);
    const std::string longService(254, 'S'), longFile(254, 'f');
    ZmScHandle other =
        zmCreateService(scm_, longService.c_str(), longService.c_str(), ZM_SERVICE_ALL_ACCESS,
                        ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                        home_.sub(longFile).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr) << zmPlatGetLastError();
    ASSERT_TRUE(writeUpdater(home_.sub(longFile), "old"));
    ASSERT_TRUE(writeUpdater(home_.sub("tmp/ksgwupdater.upd"), "new"));
    struct Case {
        const char *what;
        std::string service, file;
    } cases[] = {
        {"the service name", longService + "-B", "ksgwupdater"},
        {"the file name", kService, longFile + "g"},
        {"both", longService + "-B", longFile + "g"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = count(log(), "is longer than 254 characters");
        config_.updaterServiceName = c.service;
        config_.updaterFileName = c.file;
        UpdaterReplaceJob job(config_);
        job.run(2);
        EXPECT_GE(count(log(), "is longer than 254 characters") - before, 1u);
        EXPECT_EQ(versionOf(home_.sub("tmp/ksgwupdater.upd")), "new\n") << "the request stays";
        EXPECT_EQ(versionOf(home_.sub("ksgwupdater")), "old\n");
        EXPECT_EQ(versionOf(home_.sub(longFile)), "old\n");
        EXPECT_EQ(state(), static_cast<ZmDword>(ZM_SERVICE_STOPPED));
    }
    ZmServiceStatusProcess st;
    if (zmQueryServiceStatusEx(other, &st) && st.processId)
        kill(-static_cast<int>(st.processId), SIGKILL);
    zmDeleteService(other);
    zmCloseServiceHandle(other);
}

// The gateway goes on without the job when the system has no thread for it.
TEST_F(UpdaterJobTest, AJobWithoutAThreadIsLoggedAndLeftOut)
{
    {
        ZmNoNewThreads full;
        startUpdaterReplaceJob(config_);
    }
    const std::string all = log();
    EXPECT_EQ(count(all, "No thread for the updater replacement job (Resource temporarily unavailable), the "
                         "gateway updater is not replaced"),
              1u)
        << all;
    EXPECT_EQ(count(all, "Checking if gateway updater update file exists"), 0u);
}

TEST_F(UpdaterJobTest, AnIntervalOfZeroOrLessIsTheDefault)
{
    for (int32_t interval : {0, -5, 1}) {
        config_.updateInterval = interval;
        EXPECT_EQ(UpdaterReplaceJob(config_).interval(), interval > 0 ? interval : ZM_GW_UPDATE_INTERVAL_MS);
    }
}

} // namespace
