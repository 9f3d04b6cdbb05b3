#include "common/svcshell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/svcctl_fixture.h"
#include "tests/support/testenv.h"
#include "zm/platform/launch.h"

namespace
{

// The shell's test program as a service of the platform's manager, or as a
// console run; what its hooks did is read from its journal.
class SvcShellTest : public ::testing::Test
{
protected:
    ZmTestPlatformRoot root;
    ZmTempDir work;
    ZmTestServices services;

    std::string journalPath() const { return work.sub("journal.txt"); }
    std::string journal() const { return zmTestReadFile(journalPath()); }
    std::string program() const { return zmTestBinDir() + "/zmtestshell" ZM_EXE_SUFFIX; }
    std::string reports(const char *name) const
    {
        return zmTestReadFile(root.path() + "/scm/log/" + name + ".status");
    }

    // Waits (ten seconds of real time at most) until the journal holds the line.
    bool waitJournal(const std::string &line) const
    {
        for (int i = 0; i < 1000; ++i) {
            if (journal().find(line + "\n") != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

    ZmScHandle startService(const char *name, std::vector<std::string> options = {})
    {
        std::vector<std::string> cmd = {program(), "--name", name, "--journal", journalPath()};
        cmd.insert(cmd.end(), options.begin(), options.end());
        ZmScHandle svc = services.createProgram(name, cmd);
        EXPECT_TRUE(svc && zmStartService(svc, 0, nullptr)) << zmPlatGetLastError();
        return svc;
    }

    static ZmDword processOf(ZmScHandle svc)
    {
        ZmServiceStatusProcess st;
        return zmQueryServiceStatusEx(svc, &st) ? st.processId : 0;
    }

    // Waits until the service's process has ended.
    static bool waitGone(ZmDword pid)
    {
        for (int i = 0; i < 1000; ++i) {
            if (kill(static_cast<pid_t>(pid), 0) != 0)
                return true;
            usleep(10000);
        }
        return false;
    }
};

const char kFourReports[] = "START_PENDING controls=0 checkpoint=1 waithint=3000 exit=0 specific=0\n"
                            "RUNNING controls=1 checkpoint=0 waithint=0 exit=0 specific=0\n"
                            "STOP_PENDING controls=1 checkpoint=2 waithint=0 exit=0 specific=0\n"
                            "STOPPED controls=1 checkpoint=0 waithint=0 exit=0 specific=0\n";

TEST_F(SvcShellTest, AStopByTheManagerOrBySigtermRunsTheHookOnceAndReportsTheFourStates)
{
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "stop control");
        const char *name = bySignal ? "Shell Signal" : "Shell Control";
        ZmScHandle svc = startService(name);
        ASSERT_TRUE(waitJournal("worker service=1")) << journal();
        ZmDword pid = processOf(svc);
        ASSERT_NE(pid, 0u);
        if (bySignal) {
            ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
        } else {
            ZmServiceStatus st;
            ASSERT_TRUE(zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st)) << zmPlatGetLastError();
        }
        ASSERT_TRUE(waitGone(pid));
        EXPECT_EQ(ZmTestServices::status(name), "Stopped");
        EXPECT_EQ(reports(name), kFourReports);
        // The dispatcher returns to main once stopped is reported.
        EXPECT_EQ(journal(), "worker service=1\nstop\nmain goes on 1\n");
        std::remove(journalPath().c_str());
    }
}

TEST_F(SvcShellTest, AStopFromWithinRunsTheHookOnceAndEndsTheServiceWithoutAPendingReport)
{
    startService("Shell Within", {"--stop-at-start"});
    ZmTestServices::waitState("Shell Within", "Stopped");
    EXPECT_EQ(ZmTestServices::status("Shell Within"), "Stopped");
    // Main goes on once the first stop has set the event; the worker's last
    // line may come before or after.
    ASSERT_TRUE(waitJournal("main goes on 1")) << journal();
    std::string lines = journal();
    EXPECT_EQ(lines.rfind("worker service=1\nstop from within\nstop\n", 0), 0u) << lines;
    EXPECT_EQ(lines.find("stop\n", lines.find("stop\n") + 1), std::string::npos) << lines;
    EXPECT_EQ(reports("Shell Within"),
              "START_PENDING controls=0 checkpoint=1 waithint=3000 exit=0 specific=0\n"
              "RUNNING controls=1 checkpoint=0 waithint=0 exit=0 specific=0\n"
              "STOPPED controls=1 checkpoint=0 waithint=0 exit=0 specific=0\n");
}

TEST_F(SvcShellTest, AConsoleRunEndsWithCode0OnAStopSignalThroughItsConsoleEnd)
{
    const struct {
        int sig;
        const char *line;
    } cases[] = {{SIGTERM, "console end SIGTERM"}, {SIGINT, "console end SIGINT"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::remove(journalPath().c_str());
        pid_t pid = zmTestSpawn({program(), "-n", "--stop-at-start", "--journal", journalPath()},
                                work.sub("out.txt"));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitJournal("stopped from within")) << journal();
        ASSERT_EQ(kill(pid, c.sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // No service waits: the stop hook never runs.
        EXPECT_EQ(journal(),
                  std::string("stop outside 0\nworker service=0\nstop from within\nstopped from within\n") +
                      c.line + "\n");
    }
}

TEST_F(SvcShellTest, WithoutThreadsForItsWorkerAndSignalsAServiceStopsAndAConsoleRunStillEndsOnASignal)
{
    // One thread: the dispatcher's for the service entry, none for the rest.
    startService("Shell Threadless", {"--threads", "1"});
    ZmTestServices::waitState("Shell Threadless", "Stopped");
    ASSERT_TRUE(waitJournal("main goes on 1")) << journal();
    EXPECT_EQ(journal(), "main goes on 1\n");
    EXPECT_EQ(reports("Shell Threadless"),
              "START_PENDING controls=0 checkpoint=1 waithint=3000 exit=0 specific=0\n"
              "RUNNING controls=1 checkpoint=0 waithint=0 exit=0 specific=0\n"
              "STOPPED controls=1 checkpoint=0 waithint=0 exit=8 specific=0\n");
    EXPECT_EQ(zmTestReadFile(root.path() + "/scm/log/Shell Threadless.out"),
              "zmSvcCatchStopSignals(): CreateThread() failed: Resource temporarily unavailable.\n"
              "ServiceMain(): CreateThread() failed: Resource temporarily unavailable.\n");

    // No thread at all: the stop signals end a console run at once, with code 0.
    std::remove(journalPath().c_str());
    pid_t pid =
        zmTestSpawn({program(), "-n", "--threads", "0", "--journal", journalPath()}, work.sub("out.txt"));
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitJournal("worker service=0")) << journal();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(journal(), "worker service=0\n");
}

TEST_F(SvcShellTest, InstallCreatesTheServiceUnderItsDisplayNameAndRecordsTheHome)
{
    std::vector<std::string> args = {"-install",           "--name",    "Shell Home", "--display",
                                     "Shell Home Display", "--journal", journalPath()};
    ZmToolRun run = zmTestRunTool("zmtestshell", args, work);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Shell Home installed.\n");
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle svc = zmOpenService(scm, "Shell Home", ZM_SERVICE_QUERY_CONFIG);
    ASSERT_NE(svc, nullptr);
    alignas(ZmQueryServiceConfig) char buf[8192];
    auto *config = reinterpret_cast<ZmQueryServiceConfig *>(buf);
    ZmDword needed = 0;
    ASSERT_TRUE(zmQueryServiceConfig(svc, config, sizeof buf, &needed)) << zmPlatGetLastError();
    EXPECT_STREQ(config->displayName, "Shell Home Display");
    EXPECT_EQ(config->startType, ZmDword{ZM_SERVICE_AUTO_START});
    // The home is recorded with the path the service runs.
    std::string recorded = journal();
    ASSERT_EQ(recorded.rfind("home ", 0), 0u) << recorded;
    EXPECT_EQ(zmLaunchJoinCommandLine({recorded.substr(5, recorded.size() - 6)}), config->binaryPathName);
    zmCloseServiceHandle(svc);
    zmCloseServiceHandle(scm);

    run = zmTestRunTool("zmtestshell", args, work);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Service 'Shell Home' is already installed.\n");
    run = zmTestRunTool("zmtestshell", {"-remove", "--name", "Shell Home"}, work);
    EXPECT_EQ(run.out, "Shell Home removed.\n");
}

} // namespace
