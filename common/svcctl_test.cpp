#include "common/svcctl.h"

#include <cstdio>
#include <vector>

#include "common/home_fixture.h"
#include "common/svcctl_fixture.h"
#include "zm/platform/clock.h"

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
        services_.endAll();
        zmServiceCloseControlManager();
        zmPlatClockSetSpeed(1.0);
        ZmHomeTest::TearDown();
    }

    void create(const char *name, std::vector<std::string> options = {}, const char *display = nullptr,
                ZmDword startType = ZM_SERVICE_DEMAND_START)
    {
        svc_ = services_.create(name, std::move(options), display, startType);
        ASSERT_NE(svc_, nullptr);
    }
    std::string status(const char *name) { return ZmTestServices::status(name); }
    void waitState(const char *name, const char *state) { ZmTestServices::waitState(name, state); }
    void waitStopped(const char *name) { waitState(name, "Stopped"); }

    ZmTestServices services_;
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
    zmServiceRestart("Demo Updater"); // a running one: stopped, seen stopped, then started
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

TEST_F(SvcCtlTest, StopByTheStateTheServiceIsIn)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *state; // brought there before the stop
        int result;
        const char *logged;
        const char *after;
    };
    const Case cases[] = {
        {"Svc Running",
         {},
         "Running",
         1,
         "zmServiceStop(): Service Svc Running Stopped Successfully.\n",
         "Stopped"},
        {"Svc Stopped",
         {},
         "Stopped",
         1,
         "zmServiceStop(): Service Svc Stopped is already stopped.\n",
         "Stopped"},
        // On its way to stopped: counts as stopped, quietly.
        {"Svc Stopping", {"--slow-stop", "60000"}, "Stopping", 1, "", "Stopping"},
        // Still starting: not stopped, and left to start.
        {"Svc Starting", {"--slow-start", "60000"}, "Starting", 0, "", "Starting"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create(c.name, c.options);
        ASSERT_TRUE(ZmTestServices::bringTo(svc_, c.name, c.state)) << status(c.name);
        size_t before = entries("log/agent.dbg").size();
        EXPECT_EQ(zmServiceStop(c.name), c.result);
        EXPECT_EQ(entries("log/agent.dbg").substr(before), c.logged);
        waitState(c.name, c.after);
        EXPECT_EQ(status(c.name), c.after);
    }
}

TEST_F(SvcCtlTest, UpdaterBuildByTheStateTheServiceIsIn)
{
    struct Result {
        int ok;
        const char *text;
    };
    struct Case {
        const char *name;
        std::vector<std::string> options; // nullptr name below: not installed
        const char *state;                // brought there first
        Result status;
        const char *stateText;
        Result stop, start; // in this order, after the status
    };
    const Case cases[] = {
        {"Upd Missing",
         {},
         nullptr,
         {0, "OpenService() Failed.\n"},
         "kept",
         {0, "OpenService() Failed.\n"},
         {0, "OpenService() Failed.\n"}},
        {"Upd Stopped",
         {},
         "Stopped",
         {1, ""},
         "Stopped",
         {1, "Service Upd Stopped is already stopped.\n"},
         {1, ""}},
        // The start is refused (still stopping), yet it was requested.
        {"Upd Running",
         {},
         "Running",
         {1, ""},
         "Running",
         {1, "Service Upd Running Stopped Successfully.\n"},
         {1, ""}},
        // Every pending state counts as stopped, without a text.
        {"Upd Starting", {"--slow-start", "60000"}, "Starting", {1, ""}, "Starting", {1, ""}, {1, ""}},
        {"Upd Stopping", {"--slow-stop", "60000"}, "Stopping", {1, ""}, "Stopping", {1, ""}, {1, ""}},
        {"Upd Refusing",
         {"--refuse-stop"},
         "Running",
         {1, ""},
         "Running",
         {0, "ControlService() Failed.\n"},
         {1, ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.state) {
            create(c.name, c.options);
            ASSERT_TRUE(ZmTestServices::bringTo(svc_, c.name, c.state)) << status(c.name);
        }
        std::string state = "kept", text = "left over";
        EXPECT_EQ(zmServiceStatus(c.name, &state, &text, zmServiceTextsUpdater), c.status.ok);
        EXPECT_EQ(text, c.status.text);
        EXPECT_EQ(state, c.stateText);
        text = "left over";
        EXPECT_EQ(zmServiceStop(c.name, &text, zmServiceTextsUpdater), c.stop.ok);
        EXPECT_EQ(text, c.stop.text);
        text = "left over";
        EXPECT_EQ(zmServiceStart(c.name, &text, zmServiceTextsUpdater), c.start.ok);
        EXPECT_EQ(text, c.start.text);
    }
    // The updaters' build hands its texts back and never logs them.
    EXPECT_EQ(entries("log/agent.dbg"), "");
    // Stopped, then started: it runs.
    waitState("Upd Stopped", "Running");
    EXPECT_EQ(status("Upd Stopped"), "Running");
}

TEST_F(SvcCtlTest, RestartWaitsForASlowStopAndEndsRunning)
{
    // The wait is 30 s of the clock: 6 s of real time here, against the
    // service's 1.5 s of stop pending.
    zmPlatClockSetSpeed(5);
    create("Slow Svc", {"--slow-stop", "1500"});
    ASSERT_EQ(zmServiceStart("Slow Svc"), 1);
    waitState("Slow Svc", "Running");
    zmServiceRestart("Slow Svc");
    waitState("Slow Svc", "Running");
    EXPECT_EQ(status("Slow Svc"), "Running");
    std::string log = entries("log/agent.dbg");
    EXPECT_NE(log.find("zmServiceRestart(): Slow Svc Service stopped successfully.\n"
                       "zmServiceRestart(): Starting Slow Svc...\n"
                       "zmServiceStart(): Service Slow Svc Started Successfully.\n"
                       "zmServiceRestart(): Slow Svc Service started successfully.\n"),
              std::string::npos)
        << log;
    // A service that never gets to stopped is reported so once the wait is spent.
    EXPECT_EQ(zmServiceWaitStopped("Slow Svc", 1000), 0);
    EXPECT_EQ(zmServiceWaitStopped("Nobody", 1000), 0);
}

TEST_F(SvcCtlTest, WaitOnlyWhileStoppingGivesUpOnAStartingService)
{
    create("Slow Start", {"--slow-start", "60000"});
    ASSERT_TRUE(zmStartService(svc_, 0, nullptr));
    ASSERT_EQ(status("Slow Start"), "Starting");
    int64_t before = zmPlatMonoMs();
    // The clock runs 50 times faster: a loaded machine's delays count fifty
    // times over, so "at once" is told from the whole wait by half of it.
    EXPECT_EQ(zmServiceWaitStopped("Slow Start", 600000, true), 0);
    EXPECT_LT(zmPlatMonoMs() - before, 300000);
    create("Quick Stop", {"--slow-stop", "500"});
    ASSERT_EQ(zmServiceStart("Quick Stop"), 1);
    waitState("Quick Stop", "Running");
    ASSERT_EQ(zmServiceStop("Quick Stop"), 1);
    EXPECT_EQ(zmServiceWaitStopped("Quick Stop", 30000, true), 1);
}

TEST_F(SvcCtlTest, EnumerationListsEveryServiceWithDisplayNameStateAndStartType)
{
    create("svc-a", {}, "Service A", ZM_SERVICE_AUTO_START);
    create("svc-b", {}, nullptr, ZM_SERVICE_DISABLED);
    ASSERT_EQ(zmServiceStart("svc-a"), 1);
    waitState("svc-a", "Running");
    // Display names long enough that the services fill more than one buffer.
    for (int i = 0; i < 24; ++i) {
        std::string name = "filler" + std::to_string(i);
        create(name.c_str(), {}, (name + std::string(3000, 'x')).c_str());
    }
    std::vector<zmServiceListed> all;
    ZmDword error = 0;
    ASSERT_EQ(zmServiceEnumAll(&all, &error), 1) << error;
    ASSERT_EQ(all.size(), 26u);
    int seen = 0;
    for (const zmServiceListed &s : all) {
        if (s.name == "svc-a") {
            EXPECT_EQ(s.displayName, "Service A");
            EXPECT_EQ(s.state, ZM_SERVICE_RUNNING);
            EXPECT_EQ(s.startType, ZM_SERVICE_AUTO_START);
            ++seen;
        } else if (s.name == "svc-b") {
            EXPECT_EQ(s.displayName, "svc-b");
            EXPECT_EQ(s.state, ZM_SERVICE_STOPPED);
            EXPECT_EQ(s.startType, ZM_SERVICE_DISABLED);
            ++seen;
        } else {
            EXPECT_EQ(s.displayName.size(), s.name.size() + 3000) << s.name;
        }
    }
    EXPECT_EQ(seen, 2);
}

// A listing looks at the hive once; the next one sees what another process
// wrote since: a start type it changed and a service it created.
TEST_F(SvcCtlTest, TheNextEnumerationSeesWhatAnotherProcessWrote)
{
    create("svc-a");
    auto listed = [] {
        std::vector<zmServiceListed> all;
        ZmDword error = 0;
        EXPECT_EQ(zmServiceEnumAll(&all, &error), 1) << error;
        std::string out;
        for (const zmServiceListed &s : all)
            out += s.name + ":" + std::to_string(s.startType) + " ";
        return out;
    };
    EXPECT_EQ(listed(), "svc-a:3 ");
    ASSERT_TRUE(ZmTestServices::anotherProcessWrites("svc-a", ZM_SERVICE_DISABLED, "svc-b"));
    EXPECT_EQ(listed(), "svc-a:4 svc-b:2 ");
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
