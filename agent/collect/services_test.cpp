#include "agent/collect/services.h"

#include <algorithm>

#include "agent/collect/alarm_fixture.h"
#include "agent/collect/packets.h"
#include "common/strings.h"
#include "common/svcctl_fixture.h"
#include "zm/platform/clock.h"
#include "zm/platform/utf8.h"

namespace
{

// The services monitor on the alarm engine's road over test services of the
// platform's manager. Polls are ten seconds apart by their poll time; the
// services run in real time, so the clock is the real one (a start waits for
// the service as long as it would on a machine) and the test waits for the
// state a start or stop leads to before it polls again.
class ServicesMonitor : public ZmPollTest
{
protected:
    void SetUp() override
    {
        ZmPollTest::SetUp();
        pollTime_ = zmPlatNow();
        zmPlatClockReal();
        openLog(&zmDbgCollection, "collection.dbg");
        zmServiceManagerReset();
        zmServicesConnect();
        addProcess("init", 1, "root", 0.5);
    }
    void TearDown() override
    {
        services_.endAll();
        zmServicesFree();
        zmServiceCloseControlManager();
        ZmPollTest::TearDown();
    }

    void cfg(const std::string &text) { zmCollectCfgParse(text.c_str()); }
    void create(const char *name, std::vector<std::string> options = {},
                ZmDword startType = ZM_SERVICE_DEMAND_START, const char *display = nullptr)
    {
        ASSERT_NE(services_.create(name, std::move(options), display, startType), nullptr);
    }
    void startRunning(const char *name)
    {
        ASSERT_EQ(zmServiceStart(name), 1);
        ZmTestServices::waitState(name, "Running");
    }
    void stopStopped(const char *name)
    {
        ASSERT_EQ(zmServiceStop(name), 1);
        ZmTestServices::waitState(name, "Stopped");
    }

    struct Seen {
        std::string lines, id;        // of the 'A' packet
        std::string change, changeId; // of the 'g' packet
        std::vector<std::string> clears, clearIds;
        bool changeDiag = false; // a 'D' under the change's id
    };
    // One evaluation; what it queued, bodies after their heads.
    Seen poll()
    {
        pollTime_ += 10;
        pollTick_ += 10;
        poll_.pollTime = pollTime_;
        poll_.pollTick = pollTick_;
        zmAlarmCheck(&poll_, &g_zmAlarmCfg, &g_zmTrendCfg, trend_, &procs_);
        zmDiagCacheDrop();
        char t[ZM_DP_ID_LEN];
        zmTimeText(pollTime_, t);
        Seen s;
        for (const ZmQueuedDp &dp : take()) {
            std::string id = dp.payload.substr(13, 14), body = dp.payload.substr(13 + 15 * 3);
            EXPECT_EQ(dp.payload.substr(0, 13 + 15 * 3), "CLIENT1\nVAR1\n" + id + "\n" + t + "\n" + t + "\n");
            if (dp.type == 'A') {
                s.lines = body;
                s.id = id;
            } else if (dp.type == 'g') {
                s.change = body;
                s.changeId = id;
            } else if (dp.type == 'S') {
                s.clears.push_back(body);
                s.clearIds.push_back(id);
            } else if (dp.type == 'D' && id == s.changeId) {
                s.changeDiag = true;
            }
        }
        return s;
    }
    // A service too big for the enumeration's buffer: it fails while the
    // service is there.
    static ZmScHandle createHuge(ZmScHandle scm)
    {
        return zmCreateService(scm, "Huge", std::string(70000, 'h').c_str(), ZM_SERVICE_ALL_ACCESS,
                               ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, ZM_SERVICE_ERROR_NORMAL,
                               "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    size_t count(const std::string &log, const std::string &line) const
    {
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    }

    ZmTestServices services_;
    time_t pollTime_ = 0;
    int64_t pollTick_ = 1000; // the tick the polls measure with, 10 s apart like their times
};

TEST_F(ServicesMonitor, ConfiguredServicesAlarmAfterTheirTimeFrameAndAreRestartedUpToSS)
{
    // Both services give up at once whenever they are started.
    create("Giving Up", {"--give-up"});
    create("Other Svc", {"--give-up"});
    cfg("A0:1\nAE:1\nSS:2\nAF:40\nSA:20\tGiving Up\nSC:other svc\n");
    ASSERT_EQ(zmServicesInit(), 1);
    struct Step {
        const char *lines;
        int attempts; // log lines "Attempt N" so far per service
    };
    const Step steps[] = {
        {"", 1}, {"", 2}, {"E\nGiving Up\n\n", 2}, {"", 2}, {"E\nOther Svc\n\n", 2},
    };
    std::string openId;
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        Seen s = poll();
        EXPECT_EQ(s.lines, steps[i].lines);
        EXPECT_TRUE(s.clears.empty());
        EXPECT_EQ(zmServicesAlarming(), 1);
        if (i == 2)
            openId = s.id;
        ZmTestServices::waitState("Giving Up", "Stopped");
        ZmTestServices::waitState("Other Svc", "Stopped");
        std::string log = entries("log/agent.dbg");
        for (const char *name : {"Giving Up", "Other Svc"})
            for (int n = 1; n <= 3; ++n)
                EXPECT_EQ(count(log, "zmServicesCheck(): Attempt " + std::to_string(n) +
                                         " to restart service '" + name + "'.\n"),
                          n <= steps[i].attempts ? 1u : 0u)
                    << name << " attempt " << n;
    }
    EXPECT_EQ(count(entries("log/agent.dbg"), "zmServicesCheck(): Giving Up Service started successfully.\n"),
              2u);

    // Running again: one clear naming the alarm, and the count starts anew.
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle svc = zmOpenService(scm, "Giving Up", ZM_SERVICE_ALL_ACCESS);
    std::string image = zmLaunchJoinCommandLine({zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX});
    ASSERT_TRUE(zmChangeServiceConfig(svc, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_NO_CHANGE,
                                      image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    zmCloseServiceHandle(svc);
    zmCloseServiceHandle(scm);
    startRunning("Giving Up");
    Seen s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_EQ(s.clears, std::vector<std::string>{"E\nGiving Up\n\n"});
    EXPECT_EQ(s.clearIds, std::vector<std::string>{openId});
    stopStopped("Giving Up");
    EXPECT_EQ(poll().clears.size(), 0u);
    EXPECT_EQ(
        count(entries("log/agent.dbg"), "zmServicesCheck(): Attempt 1 to restart service 'Giving Up'.\n"),
        2u);
    ZmTestServices::waitState("Giving Up", "Running");
    s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_TRUE(s.clears.empty());

    // AE off with the entries still configured: the check runs without an
    // enumeration, clears the open alarm once and raises nothing again.
    cfg("AE:0\n");
    s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_EQ(s.clears, std::vector<std::string>{"E\nOther Svc\n\n"});
    s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_TRUE(s.clears.empty());
}

// A configured name finds its service without regard to case beyond ASCII
// too, as Windows compares service names; a name without the umlaut is
// another service. A display name goes out as it is, but for what would
// break the packet: a line end or bytes that are not UTF-8.
TEST_F(ServicesMonitor, NamesFindTheirServiceWithoutCaseBeyondAsciiAndBreakNoPacket)
{
    create("Ärger-Dienst");
    create("Arger-Dienst");
    cfg("A0:1\nAt:1\nAE:1\nSS:0\nSA:0\tärger-dienst\n");
    ASSERT_EQ(zmServicesInit(), 1);
    EXPECT_EQ(poll().lines, "E\nÄrger-Dienst\n\n");
    create("zmBadSvc", {}, ZM_SERVICE_DEMAND_START, "Bad\nE\nForged|x");
    create("zmLatinSvc", {}, ZM_SERVICE_DEMAND_START, "caf\xe9");
    EXPECT_EQ(poll().lines, "E\nBad_E_Forged|x\n4\n\nE\ncaf\xef\xbf\xbd\n4\n\n");
}

TEST_F(ServicesMonitor, AutomaticServicesOwnOnesAfterHalfAMinute)
{
    create("Tidewell Updater", {}, ZM_SERVICE_AUTO_START);
    create("tdwl-helper", {}, ZM_SERVICE_AUTO_START, "Plain Auto");
    create("Manual One");
    cfg("A0:1\nAS:1\nAF:300\n");
    ASSERT_EQ(zmServicesInit(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(poll().lines, "") << i;
    EXPECT_EQ(zmServicesAlarming(), 1);
    EXPECT_EQ(poll().lines, "E\nTidewell Updater\n\n");
    EXPECT_EQ(entries("log/agent.dbg").find("Attempt"), std::string::npos) << "not configured: no restart";
    // The display name is the one the list shows, the service name is found too.
    zmConsoleReset();
    zmServicesPrint(path("services.txt").c_str());
    EXPECT_EQ(read("services.txt"), std::string(55 - 10, ' ') + "Manual One       Manual Stopped\n" +
                                        std::string(55 - 10, ' ') + "Plain Auto    Automatic Stopped\n" +
                                        std::string(55 - 16, ' ') +
                                        "Tidewell Updater    Automatic Stopped\n");
    zmServicesFree();
    ASSERT_EQ(zmServicesInit(), 1);
    EXPECT_NE(zmServiceFind("tdwl-helper"), nullptr);
    EXPECT_EQ(zmServiceFind("tdwl-helper"), zmServiceFind("plain auto"));
}

// A record is found by its display name without case (Unicode's too) and
// keeps the spelling it was made with; a service whose display name changed
// leaves its old record behind, absent, and finds it again when the name
// changes back. A look-up by the service name takes the record the manager
// lists now, wherever it stands in the list.
TEST_F(ServicesMonitor, ADisplayNameFindsItsOwnRecordAcrossRenames)
{
    ZmScHandle svc = services_.create("svc-x", {}, "First Name");
    ASSERT_NE(svc, nullptr);
    create("svc-y", {}, ZM_SERVICE_DEMAND_START, "Other");
    ASSERT_EQ(zmServicesInit(), 1);
    struct Step {
        const char *display, *list, *byServiceName;
    } steps[] = {
        {"Second Name", "First Name:0 Other:1 Second Name:1", "Second Name"},
        {"FIRST NAME", "First Name:1 Other:1 Second Name:0", "First Name"},
        {"Ärger-Dienst", "First Name:0 Other:1 Second Name:0 Ärger-Dienst:1", "Ärger-Dienst"},
        {"ÄRGER-DIENST", "First Name:0 Other:1 Second Name:0 Ärger-Dienst:1", "Ärger-Dienst"},
        {"second name", "First Name:0 Other:1 Second Name:1 Ärger-Dienst:0", "Second Name"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.display);
        ASSERT_TRUE(zmChangeServiceConfig(svc, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_NO_CHANGE,
                                          ZM_SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, s.display));
        ASSERT_EQ(zmServicesGetAll(), 1);
        std::string list;
        for (zmListNode *n = g_zmServiceList.head; n; n = n->next) {
            const auto *r = static_cast<const zmServiceRec *>(n->data);
            list +=
                (list.empty() ? "" : " ") + std::string(r->displayName) + ":" + std::to_string(r->present);
        }
        EXPECT_EQ(list, s.list);
        const zmServiceRec *found = zmServiceFind("svc-x");
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found->displayName, s.byServiceName);
        EXPECT_EQ(zmServiceFind(zmUtf8Fold(s.display).c_str()), found);
    }
}

// A time frame is time passed: a step of the wall clock between the polls,
// back or forward, neither stretches nor cuts it.
TEST_F(ServicesMonitor, TheTimeFrameMeasuresTimePassedWhateverTheWallClockDoes)
{
    create("Tidewell Updater", {}, ZM_SERVICE_AUTO_START);
    cfg("A0:1\nAS:1\nAF:300\n");
    for (int step : {-3600, 3600}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(zmServicesInit(), 1);
        EXPECT_EQ(poll().lines, "");
        pollTime_ += step;
        EXPECT_EQ(poll().lines, "");
        EXPECT_EQ(poll().lines, "");
        EXPECT_EQ(poll().lines, "E\nTidewell Updater\n\n") << "30 s after it was first seen down";
        zmServicesFree();
    }
}

TEST_F(ServicesMonitor, InstalledRemovedStateChangesAndAFailedEnumeration)
{
    create("Gone Svc");
    create("Loud Svc");
    create("Quiet Svc");
    startRunning("Loud Svc");
    startRunning("Quiet Svc");
    cfg("A0:1\nAt:1\nAT:1\nAE:1\nSA:0\tGone Svc\n"
        "EN:E\tQuiet Svc\t__NULL__\t__NULL__\tstopped\trunning\t0\n");
    ASSERT_EQ(zmServicesInit(), 1);
    Seen first = poll();
    EXPECT_EQ(first.lines, "E\nGone Svc\n\n");
    EXPECT_EQ(first.change, "");

    // A state change goes out as its own packet with its diagnostic; one
    // excluded on its new and old state texts does not.
    stopStopped("Loud Svc");
    stopStopped("Quiet Svc");
    Seen s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_EQ(s.change, "E\nLoud Svc\n2stopped\n3running\n\n");
    EXPECT_TRUE(s.changeDiag);
    EXPECT_NE(s.changeId, first.id);

    // Removed and installed, in list order; the removed one's alarm clears.
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle gone = zmOpenService(scm, "Gone Svc", ZM_SERVICE_ALL_ACCESS);
    ASSERT_TRUE(zmDeleteService(gone));
    zmCloseServiceHandle(gone);
    create("New Svc");
    s = poll();
    EXPECT_EQ(s.lines, "E\nGone Svc\n5\n\nE\nNew Svc\n4\n\n");
    EXPECT_EQ(s.clears, std::vector<std::string>{"E\nGone Svc\n\n"});
    EXPECT_EQ(s.clearIds, std::vector<std::string>{first.id});
    s = poll();
    EXPECT_EQ(s.lines + s.change, "");
    EXPECT_TRUE(s.clears.empty());

    // A failed enumeration is logged and reports nothing, and the next good
    // one finds nothing new.
    ZmScHandle huge = createHuge(scm);
    ASSERT_NE(huge, nullptr);
    s = poll();
    EXPECT_EQ(s.lines + s.change, "");
    EXPECT_NE(entries("log/collection.dbg")
                  .find("zmServicesGetAll(): EnumServicesStatusEx() failed. Error Code: 234\n"),
              std::string::npos);
    ASSERT_TRUE(zmDeleteService(huge));
    zmCloseServiceHandle(huge);
    zmCloseServiceHandle(scm);
    s = poll();
    EXPECT_EQ(s.lines + s.change, "");
    EXPECT_TRUE(s.clears.empty());
}

TEST_F(ServicesMonitor, AFailedFirstEnumerationReportsNothingInstalledLater)
{
    create("Plain Svc");
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle huge = createHuge(scm);
    ASSERT_NE(huge, nullptr);
    cfg("A0:1\nAt:1\n");
    EXPECT_EQ(zmServicesInit(), 0);
    ASSERT_TRUE(zmDeleteService(huge));
    zmCloseServiceHandle(huge);
    zmCloseServiceHandle(scm);
    EXPECT_EQ(poll().lines, "");
    create("Later Svc");
    EXPECT_EQ(poll().lines, "E\nLater Svc\n4\n\n");
}

TEST_F(ServicesMonitor, AllSwitchesOffClearEveryOpenAlarmOnce)
{
    create("Auto A", {}, ZM_SERVICE_AUTO_START);
    create("Auto B", {}, ZM_SERVICE_AUTO_START);
    cfg("A0:1\nAS:1\nAF:0\n");
    ASSERT_EQ(zmServicesInit(), 1);
    Seen s = poll();
    EXPECT_EQ(s.lines, "E\nAuto A\n\nE\nAuto B\n\n");
    cfg("AS:0\n");
    Seen off = poll();
    EXPECT_EQ(off.clears, (std::vector<std::string>{"E\nAuto A\n\n", "E\nAuto B\n\n"}));
    EXPECT_EQ(off.clearIds, (std::vector<std::string>{s.id, s.id}));
    EXPECT_EQ(zmServicesAlarming(), 0);
    s = poll();
    EXPECT_EQ(s.lines, "");
    EXPECT_TRUE(s.clears.empty());
}

} // namespace
