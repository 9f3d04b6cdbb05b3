#include "agent/core/svcctl.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "common/home_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"

namespace
{

// A real service of the platform's manager (the small test service), with
// the retry waits of the control routines cut short by the clock's speed.
class SvcCtlTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        zmPlatClockSetSpeed(50);
        openLog(&zmDbgAgent, "agent.dbg");
        zmServiceManagerReset();
    }
    void TearDown() override
    {
        ZmServiceStatusProcess st;
        if (svc_ && zmQueryServiceStatusEx(svc_, &st) && st.processId)
            kill(-static_cast<int>(st.processId), SIGKILL);
        if (svc_)
            zmCloseServiceHandle(svc_);
        zmServiceCloseControlManager();
        zmPlatClockSetSpeed(1.0);
        ZmHomeTest::TearDown();
    }

    void create(const char *name)
    {
        ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        std::string image = zmLaunchJoinCommandLine({zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX});
        svc_ = zmCreateService(scm, name, name, ZM_SERVICE_ALL_ACCESS, ZM_SERVICE_WIN32_OWN_PROCESS,
                               ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL, image.c_str(), nullptr,
                               nullptr, nullptr, nullptr, nullptr);
        zmCloseServiceHandle(scm);
        ASSERT_NE(svc_, nullptr);
    }

    std::string status(const char *name)
    {
        std::string text = "(none)";
        zmServiceStatus(name, &text);
        return text;
    }

    // A start or stop does not wait for the service to get there; the test does.
    void waitState(const char *name, const char *state)
    {
        for (int i = 0; i < 500 && status(name) != state; ++i)
            usleep(10000);
    }
    void waitStopped(const char *name) { waitState(name, "Stopped"); }

    ZmScHandle svc_ = nullptr;
};

TEST_F(SvcCtlTest, StartStopAndStatusOfARealService)
{
    create("Demo Updater");
    EXPECT_EQ(status("Demo Updater"), "Stopped");
    EXPECT_EQ(zmServiceStop("Demo Updater"), 1); // already stopped counts as stopped
    EXPECT_EQ(zmServiceStart("Demo Updater"), 1);
    waitState("Demo Updater", "Running");
    EXPECT_EQ(status("Demo Updater"), "Running");
    EXPECT_EQ(zmServiceStart("Demo Updater"), 0); // already running: refused
    EXPECT_EQ(zmServiceStop("Demo Updater"), 1);
    waitStopped("Demo Updater");
    EXPECT_EQ(status("Demo Updater"), "Stopped");
    zmServiceRestart("Demo Updater");
    waitState("Demo Updater", "Running");
    EXPECT_EQ(status("Demo Updater"), "Running");
    zmServiceRestart("Demo Updater"); // a running one: stopped, then started at once
    waitState("Demo Updater", "Running");
    std::string log = entries("log/agent.dbg");
    EXPECT_NE(log.find("zmServiceStop(): Service Demo Updater is already stopped.\n"
                       "zmServiceStart(): Service Demo Updater Started Successfully.\n"
                       "zmServiceStop(): Service Demo Updater Stopped Successfully.\n"
                       "zmServiceRestart(): Stopping Demo Updater...\n"
                       "zmServiceStop(): Service Demo Updater is already stopped.\n"
                       "zmServiceRestart(): Demo Updater Service stopped successfully.\n"
                       "zmServiceRestart(): Starting Demo Updater...\n"
                       "zmServiceStart(): Service Demo Updater Started Successfully.\n"
                       "zmServiceRestart(): Demo Updater Service started successfully.\n"
                       "zmServiceRestart(): Stopping Demo Updater...\n"
                       "zmServiceStop(): Service Demo Updater Stopped Successfully.\n"
                       "zmServiceRestart(): Demo Updater Service stopped successfully.\n"
                       "zmServiceRestart(): Starting Demo Updater...\n"),
              std::string::npos)
        << log;
}

TEST_F(SvcCtlTest, AMissingServiceFailsAfterItsAttempts)
{
    EXPECT_EQ(zmServiceStart("Nobody"), 0);
    EXPECT_EQ(zmServiceStop("Nobody"), 0);
    std::string text = "kept";
    EXPECT_EQ(zmServiceStatus("Nobody", &text), 0);
    EXPECT_EQ(text, "kept");
    std::string path, err;
    EXPECT_EQ(zmServiceGetBinaryPath("Nobody", &path, &err), 0);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(entries("log/agent.dbg"), "zmServiceStart(): OpenService() Failed.\n"
                                        "zmServiceStop(): OpenService() Failed.\n"
                                        "zmServiceStatus(): OpenService() Failed.\n");
}

TEST_F(SvcCtlTest, BinaryPathAndStartType)
{
    create("Demo Agent");
    std::string path, err, reason;
    ASSERT_EQ(zmServiceGetBinaryPath("Demo Agent", &path, &err), 1) << err;
    EXPECT_NE(path.find("zmtestsvc"), std::string::npos);
    EXPECT_EQ(zmServiceSetStartType("Demo Agent", "MANUAL", &reason), 0);
    EXPECT_EQ(reason, "Invalid type MANUAL.\n");
    EXPECT_EQ(zmServiceSetStartType("Demo Agent", "disabled", &reason), 1);
    EXPECT_EQ(zmServiceStart("Demo Agent"), 0);
    EXPECT_EQ(zmServiceSetStartType("Nobody", "manual", &reason), 0);
    EXPECT_EQ(reason, "OpenService() Failed.\n");
}

TEST_F(SvcCtlTest, ConsoleCommand)
{
    create("Demo Svc");
    FILE *out = std::tmpfile();
    zmServiceCmd("start", "Demo Svc", nullptr, out);
    waitState("Demo Svc", "Running");
    zmServiceCmd("status", "Demo Svc", path("state.txt").c_str(), out);
    zmServiceCmd("stop", "Demo Svc", nullptr, out);
    waitStopped("Demo Svc");
    zmServiceCmd("status", "Demo Svc", nullptr, out);
    std::rewind(out);
    char buf[256] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    // The stop's own status read may still see the service stopping.
    std::string printed(buf, n);
    EXPECT_TRUE(printed.rfind("Starting\n", 0) == 0 || printed.rfind("Running\n", 0) == 0) << printed;
    EXPECT_EQ(printed.substr(printed.size() - 8), "Stopped\n");
    EXPECT_EQ(read("state.txt"), "Running");
}

} // namespace
