#include "updaters/core/watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/svcctl.h"
#include "common/svcctl_fixture.h"
#include "zm/platform/clock.h"

namespace
{

constexpr const char *kSvc = "Watch Svc";

// The lines with the service's name for each "%s".
std::string named(std::string lines, const std::string &service)
{
    for (size_t at; (at = lines.find("%s")) != std::string::npos;)
        lines.replace(at, 2, service);
    return lines;
}

// The fake clock forward, or set back by the seconds.
void moveClock(int64_t seconds, bool setBack)
{
    if (setBack)
        zmPlatClockSetWall(zmPlatNow() - seconds);
    else
        zmPlatClockAdvance(seconds * 1000);
}

// The agent updater's watch on a test service of the platform's manager. The
// clock is the fake one; each sleep also passes a twentieth of its time for
// real, so that the services get on while the waits are counted.
class WatchTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockOnSleep([this](int64_t ms) {
            sleeps.push_back(ms);
            usleep(static_cast<useconds_t>(ms * 50));
        });
        zmDirMakePath(path("api").c_str());
        zmDirMakePath(path("override").c_str());
        openLog(&log_, "update.dbg");
        zmServiceManagerReset();
        params_ = zmWatchAgent;
        params_.service = kSvc;
        params_.image = "zmtestsvc";
    }
    void TearDown() override
    {
        services_.endAll();
        zmServiceCloseControlManager();
        zmDebugRecFree(&log_);
        ZmHomeTest::TearDown();
    }

    ZmScHandle create(std::vector<std::string> options = {}, const char *name = kSvc)
    {
        ZmScHandle svc = services_.create(name, std::move(options));
        EXPECT_NE(svc, nullptr);
        return svc;
    }
    std::string status(const char *name = kSvc) { return ZmTestServices::status(name); }
    void waitState(const char *state, const char *name = kSvc) { ZmTestServices::waitState(name, state); }
    // The log lines since the last call.
    std::string newLines()
    {
        std::string all = entries("log/update.dbg");
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    int step(int limitKb = 1000000) { return zmWatchStep(params_, limitKb, &state_, &log_); }
    uint32_t pid(const char *name = kSvc) { return zmServiceProcessId(name); }

    zmDebugRec *log_ = nullptr;
    zmWatchParams params_{};
    zmWatchState state_;
    ZmTestServices services_;
    size_t seen_ = 0;
};

TEST_F(WatchTest, StepByTheStateOfTheService)
{
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *state; // brought there first
        int result;
        const char *lines; // "%s": the service
        const char *after;
    };
    const Case cases[] = {
        {"Watch Stopped",
         {},
         "Stopped",
         1,
         "zmBabysit(): Detected %s is not running. State=Stopped\n"
         "zmBabysit(): Restarting %s...\n"
         "zmBabysit(): %s Service started successfully.\n",
         "Running"},
        {"Watch Running", {}, "Running", 0, "", "Running"},
        // Pending either way: neither started nor stopped.
        {"Watch Starting", {"--slow-start", "60000"}, "Starting", 0, "", "Starting"},
        {"Watch Stopping", {"--slow-stop", "60000"}, "Stopping", 0, "", "Stopping"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZmScHandle svc = create(c.options, c.name);
        ASSERT_TRUE(ZmTestServices::bringTo(svc, c.name, c.state)) << status(c.name);
        params_.service = c.name;
        state_ = zmWatchState{};
        state_.restarts = 2;
        newLines();
        time_t now = zmPlatNow();
        EXPECT_EQ(step(), c.result);
        EXPECT_EQ(state_.nextDue, now + ZM_WATCH_INTERVAL);
        EXPECT_EQ(newLines(), named(c.lines, c.name));
        // A pass that started nothing resets the count; a start leaves it
        // to the caller.
        EXPECT_EQ(state_.restarts, c.result ? 2 : 0);
        waitState(c.after, c.name);
        EXPECT_EQ(status(c.name), c.after);
    }
}

TEST_F(WatchTest, AProcessPastItsLimitIsRestartedWithAnAlertWhereItsUpdaterSendsIt)
{
    std::string agentHome = path("agent home");
    zmDirMakePath((agentHome + "/api").c_str());
    struct Case {
        const char *name;
        zmAlertHome alert;
        const char *component;
        std::string alertFile; // "" when none is written
    };
    const Case cases[] = {
        {"agent updater", zmAlertHome::Own, "agent", path("api/internalAlert.mi")},
        {"gateway updater", zmAlertHome::Agent, "gateway", agentHome + "/api/internalAlert.mi"},
        {"sister updater", zmAlertHome::None, "agent", ""},
    };
    ZmScHandle svc = create({"--hold-kb", "30000"});
    ASSERT_TRUE(ZmTestServices::bringTo(svc, kSvc, "Running"));
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle agentKey =
        zmCreateService(scm, "Kestrune Agent", "Kestrune Agent", ZM_SERVICE_ALL_ACCESS,
                        ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                        "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(agentKey, nullptr);
    zmCloseServiceHandle(agentKey);
    zmCloseServiceHandle(scm);
    ASSERT_TRUE(zmRegSetHomeDir(agentHome));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        params_.alert = c.alert;
        params_.component = c.component;
        uint32_t before = pid();
        ASSERT_NE(before, 0u);
        sleeps.clear();
        newLines();
        state_ = zmWatchState{};
        EXPECT_EQ(step(20000), 1);
        std::string lines = newLines();
        int kb = 0;
        ASSERT_EQ(std::sscanf(lines.c_str(),
                              "zmBabysit(): Detected Watch Svc has a potential memory leak. (%d > 20000 kb)",
                              &kb),
                  1)
            << lines;
        EXPECT_GT(kb, 30000);
        char leak[128];
        std::snprintf(leak, sizeof leak, "(%d > 20000 kb)\n", kb);
        EXPECT_EQ(lines, std::string("zmBabysit(): Detected Watch Svc has a potential memory leak. ") + leak +
                             "zmBabysit(): Stopping Watch Svc...\n"
                             "zmBabysit(): Watch Svc Service stopped successfully.\n"
                             "zmBabysit(): Starting Watch Svc...\n"
                             "zmBabysit(): Watch Svc Service started successfully.\n");
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 3000), 1);
        for (const std::string &file : {path("api/internalAlert.mi"), agentHome + "/api/internalAlert.mi"}) {
            if (file == c.alertFile) {
                std::snprintf(leak, sizeof leak, "(%d > 20000 kb)", kb);
                EXPECT_EQ(zmTestReadFile(file), std::string("col=Internal Alert\nval=Restarting ") +
                                                    c.component + " due to potential memory leak " + leak +
                                                    "\n");
            } else {
                EXPECT_FALSE(zmPathExists(file.c_str())) << file;
            }
        }
        std::filesystem::remove(path("api/internalAlert.mi"));
        std::filesystem::remove(agentHome + "/api/internalAlert.mi");
        waitState("Running");
        EXPECT_EQ(status(), "Running");
        EXPECT_NE(pid(), before); // a new process
    }
}

TEST_F(WatchTest, RestartRequestOfEitherNameRestartsAndIsSpent)
{
    const char *restarted = "zmRestartAgentIfRequested(): The agent has asked to be restarted.\n"
                            "zmRestartAgentIfRequested(): Stopping %s...\n"
                            "zmRestartAgentIfRequested(): %s Service stopped successfully.\n"
                            "zmRestartAgentIfRequested(): Starting %s...\n"
                            "zmRestartAgentIfRequested(): %s Service started successfully.\n";
    struct Case {
        const char *service;
        const char *file;
        bool installed;
        const char *lines;
    };
    const Case cases[] = {
        {"Restart Plain", "override/restartagent", true, restarted},
        {"Restart Txt", "override/restartagent.txt", true, restarted},
        // No service: every step fails, and the request is spent all the same.
        {"Restart Missing", "override/restartagent", false,
         "zmBabysit(): Service status failed for %s. Emsg: 'OpenService() Failed.'\n"
         "zmRestartAgentIfRequested(): The agent has asked to be restarted.\n"
         "zmRestartAgentIfRequested(): Stopping %s...\n"
         "zmRestartAgentIfRequested(): %s Service failed to stop. Emsg: 'OpenService() Failed.'\n"
         "zmRestartAgentIfRequested(): Starting %s...\n"
         "zmRestartAgentIfRequested(): %s Service failed to start. Emsg: 'OpenService() Failed.'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.service);
        params_.service = c.service;
        if (c.installed) {
            ZmScHandle svc = create({}, c.service);
            ASSERT_TRUE(ZmTestServices::bringTo(svc, c.service, "Running"));
        }
        uint32_t before = pid(c.service);
        ASSERT_TRUE(write(c.file, ""));
        state_ = zmWatchState{};
        newLines();
        EXPECT_EQ(step(), 0);
        EXPECT_EQ(newLines(), named(c.lines, c.service));
        EXPECT_FALSE(zmPathExists(path(c.file).c_str()));
        if (c.installed) {
            waitState("Running", c.service);
            EXPECT_EQ(status(c.service), "Running");
            EXPECT_NE(pid(c.service), before);
        }
    }
}

TEST_F(WatchTest, ThirdStartInARowSwitchesTheWatchOffAndThenNothingIsLookedAt)
{
    ZmScHandle svc = create();
    // Each pass 15 s after the last; the service stopped before every pass
    // but the third, which finds it running and resets the count.
    const bool stoppedBefore[] = {true, true, false, true, true, true};
    for (size_t pass = 0; pass < std::size(stoppedBefore); ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (stoppedBefore[pass] && status() != "Stopped") {
            ZmServiceStatus st;
            ASSERT_TRUE(zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st));
            waitState("Stopped");
        }
        int started = step();
        EXPECT_EQ(started, stoppedBefore[pass] ? 1 : 0);
        int off = zmWatchCountRestart(params_, started, &state_, &log_);
        EXPECT_EQ(off, pass + 1 == std::size(stoppedBefore) ? 1 : 0);
        EXPECT_EQ(zmPathExists(path("override/noagentstart").c_str()), off == 1);
        waitState("Running");
        zmPlatClockAdvance(ZM_WATCH_INTERVAL * 1000);
    }
    std::string log = newLines();
    EXPECT_NE(log.find("zmBabysit(): Watch Svc Service started successfully.\n"
                       "zmMainLoop(): Too many consecutive agent restarts.\n"
                       "zmMainLoop(): Creating override to disable agent restarts.\n"
                       "zmMainLoop(): To re-enable, use the KestruneAgentManager program.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5 * 3 + 3);

    // Switched off: a stopped service, a restart request and any working set
    // are left alone, and the count stays 0.
    ZmServiceStatus st;
    ASSERT_TRUE(zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st));
    waitState("Stopped");
    ASSERT_TRUE(write("override/restartagent", ""));
    state_.restarts = 2;
    EXPECT_EQ(zmWatchStep(params_, 1, &state_, &log_), 0);
    EXPECT_EQ(newLines(), "");
    EXPECT_EQ(state_.restarts, 0);
    EXPECT_EQ(status(), "Stopped");
    EXPECT_TRUE(zmPathExists(path("override/restartagent").c_str()));
}

TEST_F(WatchTest, SwitchOffLinesAndFileOfEachUpdater)
{
    struct Case {
        const zmWatchParams *params;
        const char *file; // "" when it never switches off
        const char *lines;
    };
    const Case cases[] = {
        {&zmWatchAgent, "override/noagentstart",
         "zmMainLoop(): Too many consecutive agent restarts.\n"
         "zmMainLoop(): Creating override to disable agent restarts.\n"
         "zmMainLoop(): To re-enable, use the KestruneAgentManager program.\n"},
        {&zmWatchGateway, "override/nogwstart",
         "zmMainLoop(): Too many consecutive gateway restarts.\n"
         "zmMainLoop(): Creating override to disable gateway restarts.\n"
         "zmMainLoop(): To re-enable, use the KestruneGatewayManager program.\n"},
        {&zmWatchSister, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params->service);
        zmWatchState st;
        for (int i = 0; i < ZM_WATCH_RESTARTS_OFF - 1; ++i)
            EXPECT_EQ(zmWatchCountRestart(*c.params, 1, &st, &log_), 0);
        EXPECT_EQ(newLines(), "");
        EXPECT_EQ(zmWatchCountRestart(*c.params, 1, &st, &log_), *c.file ? 1 : 0);
        EXPECT_EQ(newLines(), c.lines);
        if (*c.file) {
            EXPECT_TRUE(zmPathExists(path(c.file).c_str()));
            EXPECT_EQ(read(c.file), "");
        }
    }
    EXPECT_FALSE(zmPathExists(path("override/noagentstart.txt").c_str()));
}

TEST_F(WatchTest, DueEveryFifteenSecondsAndAtOnceWhenTheClockGoesBack)
{
    // No service of that name: each pass that runs leaves one status line.
    struct Step {
        const char *what;
        int64_t moveSeconds; // forward, or back with setBack
        bool setBack;
        bool due;
    };
    const Step steps[] = {
        {"first pass", 0, false, true},
        {"same second", 0, false, false},
        {"14 s later", 14, false, false},
        {"15 s after the pass", 1, false, true},
        {"clock set back", 100, true, true},
        {"same second after it", 0, false, false},
        {"14 s after the new time", 14, false, false},
        {"15 s after the new time", 1, false, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        moveClock(s.moveSeconds, s.setBack);
        step();
        EXPECT_EQ(newLines(), s.due
                                  ? "zmBabysit(): Service status failed for Watch Svc. Emsg: 'OpenService() "
                                    "Failed.'\n"
                                  : "");
    }
}

TEST_F(WatchTest, LimitOverrides)
{
    struct Case {
        const zmWatchParams *params;
        const char *file; // "" for none
        const char *value;
        int limit;
    };
    const Case cases[] = {
        {&zmWatchAgent, "", "", 40000},
        {&zmWatchAgent, "override/maxagentsize.txt", "10001\n", 10001},
        {&zmWatchAgent, "override/maxagentsize.txt", "10000\n", 40000},
        {&zmWatchAgent, "override/maxagentsize", "90000", 90000},
        {&zmWatchAgent, "override/maxagentsize.txt", "many\n", 40000},
        {&zmWatchAgent, "override/maxagentsize.txt", "-50000\n", 40000},
        {&zmWatchGateway, "", "", 200000},
        {&zmWatchGateway, "override/maxgwkb.txt", "20001\n", 20001},
        {&zmWatchGateway, "override/maxgwkb", "20000", 200000},
        {&zmWatchGateway, "override/maxagentsize.txt", "50000\n", 200000}, // not its name
        {&zmWatchSister, "override/maxagentsize.txt", "12000\n", 12000},
        {&zmWatchSister, "", "", 100000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.params->service) + " " + c.file + " " + c.value);
        std::filesystem::remove_all(path("override"));
        if (*c.file) {
            ASSERT_TRUE(write(c.file, c.value));
        }
        EXPECT_EQ(zmWatchLimitKb(*c.params), c.limit);
    }
    // The ".txt" form is read first.
    ASSERT_TRUE(write("override/maxagentsize.txt", "11000\n"));
    ASSERT_TRUE(write("override/maxagentsize", "12000\n"));
    EXPECT_EQ(zmWatchLimitKb(zmWatchAgent), 11000);
}

// The agent itself as the watched service: started when stopped, restarted
// when its working set passes the limit, with the alert in its home.
TEST_F(WatchTest, TheAgentServiceIsStartedAndRestartedForItsMemory)
{
    std::string home = zmHomeGet();
    ASSERT_TRUE(write("remote.cfg", "ID:WATCH-CID\nCN:watchhost\nDE:VAR1\nSV:127.0.0.1\nSP:1\nAD:FALSE\n"
                                    "CU:CUST1\n"));
    services_.createProgram("Kestrune Agent", {zmTestBinDir() + "/ksagent" ZM_EXE_SUFFIX});
    ASSERT_TRUE(zmRegSetHomeDir(home));
    ASSERT_TRUE(zmRegSetString(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY, "agent_type", "StandardServer"));
    params_ = zmWatchAgent;
    EXPECT_EQ(step(), 1);
    EXPECT_EQ(newLines(), "zmBabysit(): Detected Kestrune Agent is not running. State=Stopped\n"
                          "zmBabysit(): Restarting Kestrune Agent...\n"
                          "zmBabysit(): Kestrune Agent Service started successfully.\n");
    waitState("Running", "Kestrune Agent");
    ASSERT_EQ(status("Kestrune Agent"), "Running");
    uint32_t first = pid("Kestrune Agent");

    zmPlatClockAdvance(ZM_WATCH_INTERVAL * 1000);
    EXPECT_EQ(step(100), 1);
    std::string lines = newLines();
    EXPECT_EQ(lines.rfind("zmBabysit(): Detected Kestrune Agent has a potential memory leak. (", 0), 0u)
        << lines;
    EXPECT_NE(lines.find("zmBabysit(): Kestrune Agent Service stopped successfully.\n"
                         "zmBabysit(): Starting Kestrune Agent...\n"
                         "zmBabysit(): Kestrune Agent Service started successfully.\n"),
              std::string::npos)
        << lines;
    std::string alert = read("api/internalAlert.mi");
    EXPECT_EQ(alert.rfind("col=Internal Alert\nval=Restarting agent due to potential memory leak (", 0), 0u)
        << alert;
    EXPECT_NE(alert.find(" > 100 kb)\n"), std::string::npos) << alert;
    waitState("Running", "Kestrune Agent");
    EXPECT_EQ(status("Kestrune Agent"), "Running");
    EXPECT_NE(pid("Kestrune Agent"), first);
}

// A main loop's pass on the test service: the restart count follows each
// step, and its switch-off lines land in the loop's own watch log.
TEST_F(WatchTest, LoopPassCountsEachStartAndSwitchesTheWatchOff)
{
    zmDebugRecFree(&log_); // the loop opens update.dbg itself
    zmWatchLoop loop;
    zmWatchLoopStart(params_, "9.9.9", &loop);
    ASSERT_EQ(zmWatchLoopCounterLog(&loop), &loop.log);
    ZmScHandle svc = create();
    for (int pass = 1; pass <= ZM_WATCH_RESTARTS_OFF; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (status() != "Stopped") {
            ZmServiceStatus st;
            ASSERT_TRUE(zmControlService(svc, ZM_SERVICE_CONTROL_STOP, &st));
            waitState("Stopped");
        }
        EXPECT_EQ(zmWatchLoopPass(&loop), 1);
        EXPECT_EQ(loop.state.restarts, pass);
        EXPECT_EQ(zmPathExists(path("override/noagentstart").c_str()), pass == ZM_WATCH_RESTARTS_OFF);
        waitState("Running");
        zmPlatClockAdvance(ZM_WATCH_INTERVAL * 1000);
    }
    EXPECT_NE(newLines().find("zmMainLoop(): Too many consecutive agent restarts.\n"), std::string::npos);
    zmWatchLoopEnd(&loop);
}

// Start-up and the hourly meta files, with no service behind the names.
class WatchLoopTest : public ZmHomeTest
{
protected:
    void TearDown() override
    {
        zmWatchLoopEnd(&loop_);
        ZmHomeTest::TearDown();
    }
    zmWatchLoop loop_;
};

TEST_F(WatchLoopTest, StartUpOfEachUpdaterOpensItsLogsAndWritesItsLimit)
{
    struct Case {
        const zmWatchParams *params;
        const char *override, *value;
        const char *line;
        const char *counterLog; // nullptr when it is the watch log
    };
    const Case cases[] = {
        {&zmWatchGateway, "override/maxgwkb.txt", "250000\n", "Max Gateway Exe Size:   250000 kb\n",
         "communication.dbg"},
        {&zmWatchAgent, "override/maxagentsize", "5000", "main(): Max Agent Size: 40000 kb.\n", nullptr},
        {&zmWatchSister, "override/maxagentsize.txt", "150000\n", "main(): Max Agent Size: 150000 kb.\n",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params->watchLog);
        std::filesystem::remove_all(path("override"));
        ASSERT_TRUE(write(c.override, c.value));
        // An older watch log is rotated, not appended to.
        ASSERT_TRUE(write(std::string("log/") + c.params->watchLog, "old\n"));
        zmWatchLoop loop;
        zmWatchLoopStart(*c.params, "1.0", &loop);
        zmWatchLoopOpenLogs(*c.params, &loop); // opening again keeps the records
        EXPECT_EQ(entries(std::string("log/") + c.params->watchLog), c.line);
        EXPECT_EQ(loop.limitKb, std::stoi(c.line + std::strcspn(c.line, "0123456789")));
        if (c.counterLog) {
            ASSERT_NE(loop.counterLog, nullptr);
            EXPECT_STREQ(loop.counterLog->name, c.counterLog);
            EXPECT_TRUE(zmPathExists(path(std::string("log/") + c.counterLog).c_str()));
        } else {
            EXPECT_EQ(zmWatchLoopCounterLog(&loop), &loop.log);
        }
        zmWatchLoopEnd(&loop);
    }
}

TEST_F(WatchLoopTest, MetaFilesOnTheFirstPassThenHourlyAndAtOnceWhenTheClockGoesBack)
{
    ASSERT_TRUE(write("override/noagentstart", "")); // keeps the watch quiet
    zmDirMakePath(path("api").c_str());
    zmWatchLoopStart(zmWatchAgent, "7.1.0042", &loop_);
    struct Pass {
        const char *what;
        int64_t moveSeconds; // forward, or back with setBack
        bool setBack;
        int inSync;
        const char *version, *updated; // the files' values, nullptr for none
    };
    const Pass passes[] = {
        {"first pass, unanswered", 0, false, -1, "7.1.0042", nullptr},
        {"answered, within the hour", 10, false, 1, nullptr, nullptr},
        {"59:59 after the first", 3589, false, 1, nullptr, nullptr},
        {"an hour after the first", 1, false, 1, "7.1.0042", "1"},
        {"out of sync, next hour", 3600, false, 0, "7.1.0042", "0"},
        {"clock set back", 60, true, 0, "7.1.0042", "0"},
        {"soon after the new time", 5, false, 0, nullptr, nullptr},
    };
    for (const Pass &p : passes) {
        SCOPED_TRACE(p.what);
        moveClock(p.moveSeconds, p.setBack);
        loop_.inSync = p.inSync;
        for (const char *file : {"api/update-version.mi", "api/updated.mi"}) // the agent took them
            std::filesystem::remove(path(file));
        EXPECT_EQ(zmWatchLoopPass(&loop_), 0);
        auto meta = [&](const char *file, const char *column, const char *value) {
            EXPECT_EQ(read(std::string("api/") + file),
                      value ? std::string("col=") + column + "\nval=" + value + "\n" : "")
                << file;
        };
        meta("update-version.mi", "ZM_Updater", p.version);
        meta("updated.mi", "Updated", p.updated);
    }
    EXPECT_EQ(loop_.state.restarts, 0);
}

TEST_F(WatchLoopTest, UpdatersWithoutHourlyMetaWriteNone)
{
    zmDirMakePath(path("api").c_str());
    for (const zmWatchParams *p : {&zmWatchGateway, &zmWatchSister}) {
        SCOPED_TRACE(p->watchLog);
        ASSERT_TRUE(write(std::string("override/") + p->switchOff, ""));
        zmWatchLoop loop;
        zmWatchLoopStart(*p, "1.0", &loop);
        loop.inSync = 1;
        zmWatchLoopPass(&loop);
        EXPECT_FALSE(zmPathExists(path("api/update-version.mi").c_str()));
        EXPECT_FALSE(zmPathExists(path("api/updated.mi").c_str()));
        zmWatchLoopEnd(&loop);
    }
}

} // namespace
