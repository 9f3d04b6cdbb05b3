#include "zm/platform/scm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/scm_state.h"
#include "tests/support/nothreads.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/registry.h"

namespace
{

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class ScmTest : public ::testing::Test
{
protected:
    ZmTestPlatformRoot root;
    ZmTempDir work;
    ZmScHandle scm = nullptr;
    std::vector<ZmScHandle> opened;

    void SetUp() override
    {
        scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
    }

    void TearDown() override
    {
        // No test leaves a service process behind.
        for (ZmScHandle h : opened) {
            ZmServiceStatusProcess st;
            if (zmQueryServiceStatusEx(h, &st) && st.processId)
                kill(-static_cast<int>(st.processId), SIGKILL);
            zmCloseServiceHandle(h);
        }
        zmCloseServiceHandle(scm);
        zmscm::setLockCall(nullptr);
        zmPlatClockOnSleep(nullptr);
        zmPlatClockReal();
        zmPlatClockSetSpeed(1.0);
    }

    std::string svcImage(const std::string &options = "")
    {
        std::string image =
            zmLaunchJoinCommandLine({zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX, "--marker", marker()});
        return options.empty() ? image : image + " " + options;
    }
    std::string marker() const { return work.sub("marker.txt"); }

    ZmScHandle create(const std::string &name, const std::string &image,
                      ZmDword start = ZM_SERVICE_DEMAND_START)
    {
        ZmScHandle h = zmCreateService(scm, name.c_str(), name.c_str(), ZM_SERVICE_ALL_ACCESS,
                                       ZM_SERVICE_WIN32_OWN_PROCESS, start, ZM_SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << "create " << name << ": " << zmPlatGetLastError();
        if (h)
            opened.push_back(h);
        return h;
    }

    // The service created, and this process its run, as if the manager had
    // launched it.
    ZmScHandle createLaunchedHere(const char *name)
    {
        ZmScHandle h = create(name, svcImage());
        launchedHere(name);
        return h;
    }
    void launchedHere(const char *name)
    {
        zmscm::RunState launched;
        launched.status.currentState = ZM_SERVICE_START_PENDING;
        launched.pid = getpid();
        launched.startTime = zmscm::processStartTime(getpid());
        EXPECT_TRUE(zmscm::writeRunState(root.path(), name, launched));
        setenv(zmscm::kEnvService, name, 1);
        setenv(zmscm::kEnvRoot, root.path().c_str(), 1);
    }

    // The code with which creating one more service of that name fails.
    ZmDword createError(const char *name)
    {
        ZmScHandle h = zmCreateService(scm, name, nullptr, ZM_SERVICE_ALL_ACCESS,
                                       ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_AUTO_START, 1, "/bin/true",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        if (h)
            zmCloseServiceHandle(h);
        return h ? 0 : zmPlatGetLastError();
    }

    ZmDword state(ZmScHandle h)
    {
        ZmServiceStatus st;
        return zmQueryServiceStatus(h, &st) ? st.currentState : 0;
    }

    bool waitState(ZmScHandle h, ZmDword want, int ms = 10000)
    {
        for (int i = 0; i < ms / 5; ++i) {
            if (state(h) == want)
                return true;
            usleep(5000);
        }
        return state(h) == want;
    }

    int pidOf(ZmScHandle h)
    {
        ZmServiceStatusProcess st;
        return zmQueryServiceStatusEx(h, &st) ? static_cast<int>(st.processId) : 0;
    }
};

TEST_F(ScmTest, StartQueryStopThroughTheHandlerAndDelete)
{
    ZmScHandle h = create("Zm Test", svcImage());
    ASSERT_TRUE(h);
    EXPECT_EQ(state(h), ZM_SERVICE_STOPPED);
    const char *args[] = {"extra"};
    ASSERT_TRUE(zmStartService(h, 1, args)) << zmPlatGetLastError();
    ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
    int pid = pidOf(h);
    ASSERT_GT(pid, 0);
    char cwd[PATH_MAX] = "", rootReal[PATH_MAX] = "";
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof cwd - 1);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(realpath(root.path().c_str(), rootReal));
    EXPECT_STREQ(cwd, rootReal);
    EXPECT_EQ(getsid(pid), pid);

    ZmServiceStatus st;
    ASSERT_TRUE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st)) << zmPlatGetLastError();
    // The handler's own report is what the control returns.
    EXPECT_TRUE(st.currentState == ZM_SERVICE_STOP_PENDING || st.currentState == ZM_SERVICE_STOPPED);
    ASSERT_TRUE(waitState(h, ZM_SERVICE_STOPPED));
    EXPECT_EQ(zmTestReadFile(marker()), "stop handler ran\n");
    EXPECT_EQ(lines(zmTestReadFile(root.path() + "/scm/log/Zm Test.status")),
              (std::vector<std::string>{
                  "START_PENDING controls=0 checkpoint=1 waithint=3000 exit=0 specific=0",
                  "RUNNING controls=1 checkpoint=0 waithint=0 exit=0 specific=0",
                  "STOP_PENDING controls=1 checkpoint=2 waithint=0 exit=0 specific=0",
                  "STOPPED controls=1 checkpoint=0 waithint=0 exit=0 specific=0",
              }));
    EXPECT_NE(zmTestReadFile(root.path() + "/scm/log/Zm Test.out")
                  .find("service Zm Test starting with 2 arguments"),
              std::string::npos);

    // Names compare without case; delete of a stopped service is at once,
    // with the keys below its own.
    std::string key = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Zm Test";
    ASSERT_EQ(zmRegSet(key + "\\Parameters", "home_dir", zmRegValueSz("/opt/zm")), ZM_ERROR_SUCCESS);
    ZmScHandle again = zmOpenService(scm, "zm test", ZM_SERVICE_ALL_ACCESS);
    ASSERT_TRUE(again);
    EXPECT_TRUE(zmDeleteService(again));
    zmCloseServiceHandle(again);
    EXPECT_EQ(zmOpenService(scm, "Zm Test", ZM_SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_DOES_NOT_EXIST);
    ZmRegValue v;
    EXPECT_EQ(zmRegGet(key, "ImagePath", &v), ZM_ERROR_FILE_NOT_FOUND);
}

TEST_F(ScmTest, AKeyMadeAgainInOtherCaseByAnotherProgramIsFoundUnderItsNewName)
{
    ASSERT_TRUE(create("Before", svcImage()));
    ZmScHandle h = zmOpenService(scm, "case svc", ZM_SERVICE_ALL_ACCESS);
    EXPECT_EQ(h, nullptr);
    ASSERT_TRUE(create("Case Svc", svcImage()));
    h = zmOpenService(scm, "case svc", ZM_SERVICE_ALL_ACCESS);
    ASSERT_TRUE(h);
    zmCloseServiceHandle(h);
    // Another program (zmreg, an installer) replaces the key, spelt otherwise.
    const std::string services = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\";
    ASSERT_EQ(zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Case Svc"),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(services + "CASE SVC", "Type", zmRegValueDword(ZM_SERVICE_WIN32_OWN_PROCESS)),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(services + "CASE SVC", "Start", zmRegValueDword(ZM_SERVICE_DEMAND_START)),
              ZM_ERROR_SUCCESS);
    ASSERT_EQ(zmRegSet(services + "CASE SVC", "ImagePath", zmRegValueSz(svcImage(), ZM_REG_EXPAND_SZ)),
              ZM_ERROR_SUCCESS);
    h = zmOpenService(scm, "case svc", ZM_SERVICE_ALL_ACCESS);
    ASSERT_TRUE(h);
    opened.push_back(h);
    ASSERT_TRUE(zmStartService(h, 0, nullptr)) << zmPlatGetLastError();
    ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
    // The runtime files are named by the key as it is spelt now.
    EXPECT_NE(zmTestReadFile(root.path() + "/scm/log/CASE SVC.status"), "");
    EXPECT_EQ(zmTestReadFile(root.path() + "/scm/log/Case Svc.status"), "");
}

// Service names compare as Windows compares them, without case beyond ASCII
// too, and free of the locale; names that only look alike stay apart.
TEST_F(ScmTest, NamesFindTheirServiceWithoutCaseBeyondAscii)
{
    ASSERT_TRUE(create("Ärger-Dienst", svcImage()));
    ZmScHandle h = zmOpenService(scm, "ärger-dienst", ZM_SERVICE_QUERY_STATUS);
    ASSERT_TRUE(h) << zmPlatGetLastError();
    zmCloseServiceHandle(h);
    EXPECT_EQ(createError("ÄRGER-DIENST"), ZM_ERROR_SERVICE_EXISTS);
    for (const char *other : {"Arger-Dienst", "Ärger-Diensts", "ärger_dienst"}) {
        EXPECT_EQ(zmOpenService(scm, other, ZM_SERVICE_QUERY_STATUS), nullptr) << other;
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_DOES_NOT_EXIST) << other;
    }
}

// Two services whose names an older folding kept apart and that fold
// together now: both are listed, and each is opened by its own name.
TEST_F(ScmTest, ServicesWhoseNamesNowFoldTogetherAreBothListed)
{
    std::string text = "REGEDIT4\n\n";
    for (const char *name : {"Dienst-Ä", "dienst-ä"})
        text += std::string("[HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\") + name +
                "]\n\"Type\"=dword:00000010\n\"Start\"=dword:00000003\n\"ImagePath\"=\"/bin/true\"\n"
                "\"DisplayName\"=\"Anzeige " +
                name + "\"\n\n";
    ASSERT_TRUE(zmTestWriteFile(root.path() + "/registry/HKLM.reg", text));
    zmRegFlushCache();
    std::vector<uint64_t> buf(4096 / 8);
    auto *e = reinterpret_cast<ZmEnumServiceStatus *>(buf.data());
    ZmDword needed = 0, count = 0, resume = 0;
    ASSERT_TRUE(
        zmEnumServicesStatus(scm, ZM_SERVICE_WIN32, ZM_SERVICE_STATE_ALL, e, 4096, &needed, &count, &resume))
        << zmPlatGetLastError();
    std::vector<std::string> listed;
    for (ZmDword i = 0; i < count; ++i)
        listed.push_back(std::string(e[i].serviceName) + " / " + e[i].displayName);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"Dienst-Ä / Anzeige Dienst-Ä", "dienst-ä / Anzeige dienst-ä"}));
    for (const char *name : {"dienst-ä", "Dienst-Ä", "dienst-ä"}) {
        ZmScHandle h = zmOpenService(scm, name, ZM_SERVICE_QUERY_CONFIG);
        ASSERT_TRUE(h) << name << ": " << zmPlatGetLastError();
        std::vector<uint64_t> cfgBuf(1024 / 8);
        auto *cfg = reinterpret_cast<ZmQueryServiceConfig *>(cfgBuf.data());
        ASSERT_TRUE(zmQueryServiceConfig(h, cfg, 1024, &needed)) << name;
        EXPECT_EQ(std::string(cfg->displayName), std::string("Anzeige ") + name);
        zmCloseServiceHandle(h);
    }
}

TEST_F(ScmTest, ResultCodes)
{
    struct Case {
        const char *name;
        std::string image;
        ZmDword startType;
        ZmDword before;  // 0: not started, else started and in this state
        ZmDword control; // 0: start
        ZmDword code;
    } cases[] = {
        {"running", svcImage(), ZM_SERVICE_DEMAND_START, ZM_SERVICE_RUNNING, 0,
         ZM_ERROR_SERVICE_ALREADY_RUNNING},
        {"disabled", svcImage(), ZM_SERVICE_DISABLED, 0, 0, ZM_ERROR_SERVICE_DISABLED},
        {"noimage", work.sub("missing") + " -x", ZM_SERVICE_AUTO_START, 0, 0, ZM_ERROR_FILE_NOT_FOUND},
        {"notactive", svcImage(), ZM_SERVICE_DEMAND_START, 0, ZM_SERVICE_CONTROL_STOP,
         ZM_ERROR_SERVICE_NOT_ACTIVE},
        {"pending", svcImage("--slow-start 60000"), ZM_SERVICE_DEMAND_START, ZM_SERVICE_START_PENDING,
         ZM_SERVICE_CONTROL_STOP, ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"nopause", svcImage(), ZM_SERVICE_DEMAND_START, ZM_SERVICE_RUNNING, ZM_SERVICE_CONTROL_PAUSE,
         ZM_ERROR_INVALID_SERVICE_CONTROL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ZmScHandle h = create(c.name, c.image, c.startType);
        ASSERT_TRUE(h);
        if (c.before) {
            ASSERT_TRUE(zmStartService(h, 0, nullptr)) << zmPlatGetLastError();
            ASSERT_TRUE(waitState(h, c.before));
        }
        ZmServiceStatus st;
        bool ok = c.control ? zmControlService(h, c.control, &st) : zmStartService(h, 0, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(zmPlatGetLastError(), c.code);
    }

    EXPECT_EQ(zmOpenService(scm, "nosuch", ZM_SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_EQ(createError("RUNNING"), ZM_ERROR_SERVICE_EXISTS);
    EXPECT_EQ(createError("a/b"), ZM_ERROR_INVALID_PARAMETER);
    ZmScHandle readOnly = zmOpenService(scm, "disabled", ZM_SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(zmStartService(readOnly, 0, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_ACCESS_DENIED);
    zmCloseServiceHandle(readOnly);
}

TEST_F(ScmTest, ProgramThatNeverConnectsTimesOutAndIsKilled)
{
    zmPlatClockSetSpeed(100); // the 30 s the manager allows pass in 0.3 s
    ZmScHandle h = create("silent", svcImage("--no-dispatch"));
    ASSERT_TRUE(h);
    EXPECT_FALSE(zmStartService(h, 0, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_REQUEST_TIMEOUT);
    EXPECT_EQ(state(h), ZM_SERVICE_STOPPED);
}

TEST_F(ScmTest, ProcessThatDiesReadsStoppedAndStartsAgain)
{
    ZmScHandle killed = create("killed", svcImage());
    ZmScHandle dies = create("dies", svcImage("--die-running"));
    ZmScHandle givesUp = create("gives up", svcImage("--give-up"));
    ASSERT_TRUE(killed && dies && givesUp);
    ASSERT_TRUE(zmStartService(killed, 0, nullptr));
    ASSERT_TRUE(waitState(killed, ZM_SERVICE_RUNNING));
    kill(pidOf(killed), SIGKILL);
    ASSERT_TRUE(zmStartService(dies, 0, nullptr));
    // It connected and reported, so the start itself succeeded.
    ASSERT_TRUE(zmStartService(givesUp, 0, nullptr)) << zmPlatGetLastError();
    struct {
        ZmScHandle h;
        ZmDword exitCode;
    } cases[] = {{killed, ZM_ERROR_PROCESS_ABORTED},
                 {dies, ZM_ERROR_PROCESS_ABORTED},
                 {givesUp, ZM_ERROR_EXCEPTION_IN_SERVICE}};
    for (const auto &c : cases) {
        ASSERT_TRUE(waitState(c.h, ZM_SERVICE_STOPPED));
        ZmServiceStatus st;
        ASSERT_TRUE(zmQueryServiceStatus(c.h, &st));
        EXPECT_EQ(st.win32ExitCode, c.exitCode);
        EXPECT_FALSE(zmControlService(c.h, ZM_SERVICE_CONTROL_STOP, &st));
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_NOT_ACTIVE);
    }
    ASSERT_TRUE(zmStartService(killed, 0, nullptr)) << zmPlatGetLastError();
    EXPECT_TRUE(waitState(killed, ZM_SERVICE_RUNNING));
}

TEST_F(ScmTest, StatusFileIsTrustedOnlyForItsOwnProcess)
{
    ZmScHandle h = create("forged", svcImage());
    ASSERT_TRUE(h);
    std::string path = zmscm::statusPath(root.path(), "forged");
    uint64_t myStart = zmscm::processStartTime(getpid());
    ASSERT_NE(myStart, 0u);
    auto running = [&](uint64_t startTime) {
        return "state=4\ncontrols=1\npid=" + std::to_string(getpid()) +
               "\nstarttime=" + std::to_string(startTime) + "\nconnected=1\nreports=2\n";
    };
    struct {
        std::string text;
        ZmDword state;
    } cases[] = {
        {"not a status file\n\x01\x02", ZM_SERVICE_STOPPED},
        {running(myStart + 1), ZM_SERVICE_STOPPED}, // the pid was reused
        {running(0), ZM_SERVICE_STOPPED},
        {running(myStart), ZM_SERVICE_RUNNING},
        // Still being launched: its starter must be the process it was.
        {"state=2\nlauncher=" + std::to_string(getpid()) + "\nlauncherstart=" + std::to_string(myStart + 1) +
             "\n",
         ZM_SERVICE_STOPPED},
        {"state=2\nlauncher=" + std::to_string(getpid()) + "\nlauncherstart=" + std::to_string(myStart) +
             "\n",
         ZM_SERVICE_START_PENDING},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(zmTestWriteFile(path, c.text));
        EXPECT_EQ(state(h), c.state) << c.text;
    }
    // Running by its file, but nobody serves the socket.
    ZmServiceStatus st;
    EXPECT_FALSE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    ASSERT_TRUE(zmTestWriteFile(path, "")); // no process of ours for TearDown to kill
}

// The service run inside the test process: a user control holds its
// dispatcher in the handler until the test lets it go.
constexpr ZmDword kHoldControl = 200;
ZmServiceStatusHandle g_inProcessHandle = 0;
std::shared_future<void> g_handlerRelease;
std::promise<void> g_handlerEntered;

void inProcessStatus(ZmDword state)
{
    ZmServiceStatus st;
    st.serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
    st.currentState = state;
    st.controlsAccepted = state == ZM_SERVICE_RUNNING ? ZmDword{ZM_SERVICE_ACCEPT_STOP} : ZmDword{0};
    zmSetServiceStatus(g_inProcessHandle, &st);
}

void inProcessMain(ZmDword, char **)
{
    g_inProcessHandle = zmRegisterServiceCtrlHandler("handover", [](ZmDword control) {
        if (control == kHoldControl) {
            g_handlerEntered.set_value();
            g_handlerRelease.wait();
        }
    });
    inProcessStatus(ZM_SERVICE_RUNNING);
}

TEST_F(ScmTest, ARunThatEndsAfterReportingStoppedLeavesTheNextRunItsControls)
{
    // This process is the first run.
    ZmScHandle h = createLaunchedHere("handover");
    ASSERT_TRUE(h);
    std::promise<void> release;
    g_handlerRelease = release.get_future().share();
    ZmServiceTableEntry table[] = {{"handover", inProcessMain}, {nullptr, nullptr}};
    std::thread dispatcher([&] { EXPECT_TRUE(zmStartServiceCtrlDispatcher(table)); });
    ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
    std::thread held([&] {
        ZmServiceStatus st;
        zmControlService(h, kHoldControl, &st);
    });
    g_handlerEntered.get_future().wait();
    // Stopped is reported while the dispatcher is still busy; the next run
    // starts before the first has left its dispatcher.
    inProcessStatus(ZM_SERVICE_STOPPED);
    bool started = zmStartService(h, 0, nullptr) && waitState(h, ZM_SERVICE_RUNNING);
    release.set_value();
    held.join();
    dispatcher.join();
    ASSERT_TRUE(started) << zmPlatGetLastError();
    ZmServiceStatus st;
    EXPECT_TRUE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st)) << zmPlatGetLastError();
    EXPECT_TRUE(waitState(h, ZM_SERVICE_STOPPED));
}

TEST_F(ScmTest, ARunWithoutAThreadForItsMainFunctionEndsStopped)
{
    ZmScHandle h = createLaunchedHere("nothread");
    ASSERT_TRUE(h);
    ZmServiceTableEntry table[] = {{"nothread", [](ZmDword, char **) { ADD_FAILURE() << "main ran"; }},
                                   {nullptr, nullptr}};
    bool dispatched;
    {
        ZmNoNewThreads full;
        dispatched = zmStartServiceCtrlDispatcher(table);
    }
    EXPECT_FALSE(dispatched);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_NOT_ENOUGH_MEMORY);
    ZmServiceStatus st;
    ASSERT_TRUE(zmQueryServiceStatus(h, &st)) << zmPlatGetLastError();
    EXPECT_EQ(st.currentState, ZM_SERVICE_STOPPED);
    EXPECT_EQ(st.win32ExitCode, ZmDword{ZM_ERROR_NOT_ENOUGH_MEMORY});
    // Its socket went with it: the next run can start.
    EXPECT_FALSE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ScmTest, DeleteWhileRunningMarksUntilStopped)
{
    ZmScHandle h = create("marked", svcImage());
    ASSERT_TRUE(h);
    ASSERT_TRUE(zmStartService(h, 0, nullptr));
    ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
    EXPECT_TRUE(zmDeleteService(h));
    EXPECT_FALSE(zmDeleteService(h));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(createError("marked"), ZM_ERROR_SERVICE_MARKED_FOR_DELETE);
    ZmServiceStatus st;
    ASSERT_TRUE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(waitState(h, ZM_SERVICE_STOPPED));
    ZmScHandle gone = nullptr;
    for (int i = 0; i < 200 && (gone = zmOpenService(scm, "marked", ZM_SERVICE_ALL_ACCESS)); ++i) {
        zmCloseServiceHandle(gone);
        usleep(5000);
    }
    EXPECT_EQ(gone, nullptr);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ScmTest, ConfigProbeAndChange)
{
    ZmScHandle h = create("cfg", "/opt/x/prog -a");
    ASSERT_TRUE(h);
    ZmDword needed = 0;
    char one[1];
    EXPECT_FALSE(zmQueryServiceConfig(h, reinterpret_cast<ZmQueryServiceConfig *>(one), 1, &needed));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(needed, sizeof(ZmQueryServiceConfig));
    std::vector<uint64_t> buf(needed / 8 + 1);
    auto *cfg = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    ASSERT_TRUE(zmQueryServiceConfig(h, cfg, needed, &needed));
    EXPECT_EQ(cfg->serviceType, ZM_SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(cfg->startType, ZM_SERVICE_DEMAND_START);
    EXPECT_STREQ(cfg->binaryPathName, "/opt/x/prog -a");
    EXPECT_STREQ(cfg->displayName, "cfg");
    EXPECT_STREQ(cfg->serviceStartName, "LocalSystem");

    ASSERT_TRUE(zmChangeServiceConfig(h, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_AUTO_START, ZM_SERVICE_NO_CHANGE,
                                      "/opt/y/prog", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(zmChangeServiceConfig(h, ZM_SERVICE_NO_CHANGE, ZM_SERVICE_SYSTEM_START, ZM_SERVICE_NO_CHANGE,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    buf.assign(64, 0);
    cfg = reinterpret_cast<ZmQueryServiceConfig *>(buf.data());
    ASSERT_TRUE(zmQueryServiceConfig(h, cfg, 512, &needed));
    EXPECT_EQ(cfg->startType, ZM_SERVICE_AUTO_START);
    EXPECT_STREQ(cfg->binaryPathName, "/opt/y/prog");
    EXPECT_EQ(cfg->errorControl, ZM_SERVICE_ERROR_NORMAL);
}

TEST_F(ScmTest, EnumerationFiltersSortsAndResumes)
{
    ZmScHandle b = create("bravo", svcImage());
    ASSERT_TRUE(create("charlie", svcImage()) && create("Alpha", svcImage()) && b);
    ASSERT_TRUE(zmStartService(b, 0, nullptr));
    ASSERT_TRUE(waitState(b, ZM_SERVICE_RUNNING));

    auto names = [&](ZmDword stateFilter, ZmDword bufSize, std::vector<ZmDword> *states, int *calls) {
        std::vector<std::string> out;
        std::vector<uint64_t> buf(bufSize / 8 + 1);
        auto *e = reinterpret_cast<ZmEnumServiceStatus *>(buf.data());
        ZmDword needed = 0, count = 0, resume = 0;
        for (*calls = 1;; ++*calls) {
            bool ok = zmEnumServicesStatus(scm, ZM_SERVICE_WIN32, stateFilter, e, bufSize, &needed, &count,
                                           &resume);
            EXPECT_TRUE(ok || zmPlatGetLastError() == ZM_ERROR_MORE_DATA);
            for (ZmDword i = 0; i < count; ++i) {
                out.push_back(e[i].serviceName);
                states->push_back(e[i].serviceStatus.currentState);
            }
            if (ok || count == 0 || *calls > 10)
                break;
        }
        return out;
    };
    std::vector<ZmDword> states;
    int calls = 0;
    EXPECT_EQ(names(ZM_SERVICE_STATE_ALL, 4096, &states, &calls),
              (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    EXPECT_EQ(states, (std::vector<ZmDword>{ZM_SERVICE_STOPPED, ZM_SERVICE_RUNNING, ZM_SERVICE_STOPPED}));
    EXPECT_EQ(calls, 1);
    states.clear();
    EXPECT_EQ(names(ZM_SERVICE_ACTIVE, 4096, &states, &calls), (std::vector<std::string>{"bravo"}));
    states.clear();
    EXPECT_EQ(names(ZM_SERVICE_INACTIVE, sizeof(ZmEnumServiceStatus) + 16, &states, &calls),
              (std::vector<std::string>{"Alpha", "charlie"}));
    EXPECT_EQ(calls, 2);
}

// A listing taken over several calls is one listing: a service created
// between its calls neither repeats nor drops another, and the next listing
// from the start shows it.
TEST_F(ScmTest, AListingTakenInPartsIsOneListingAndTheNextOneSeesWhatChanged)
{
    for (const char *name : {"b1", "c1", "d1"})
        ASSERT_TRUE(create(name, svcImage()));
    constexpr ZmDword kOneEntry = sizeof(ZmEnumServiceStatus) + 16;
    std::vector<uint64_t> buf(kOneEntry / 8 + 1);
    auto *e = reinterpret_cast<ZmEnumServiceStatus *>(buf.data());
    auto listing = [&](const std::function<void()> &afterFirstCall) {
        std::vector<std::string> out;
        ZmDword needed = 0, count = 0, resume = 0;
        for (int calls = 1; calls < 10; ++calls) {
            bool ok = zmEnumServicesStatus(scm, ZM_SERVICE_WIN32, ZM_SERVICE_STATE_ALL, e, kOneEntry, &needed,
                                           &count, &resume);
            EXPECT_TRUE(ok || zmPlatGetLastError() == ZM_ERROR_MORE_DATA) << zmPlatGetLastError();
            for (ZmDword i = 0; i < count; ++i)
                out.push_back(e[i].serviceName);
            if (calls == 1)
                afterFirstCall();
            if (ok || count == 0)
                break;
        }
        return out;
    };
    auto addFirst = [&] { EXPECT_TRUE(create("a1", svcImage())); };
    EXPECT_EQ(listing(addFirst), (std::vector<std::string>{"b1", "c1", "d1"}));
    EXPECT_EQ(listing([] {}), (std::vector<std::string>{"a1", "b1", "c1", "d1"}));
}

// What the README promises of a service's output: its file and the one
// older generation stay under 10 MB in all, and the newest output is kept.
constexpr int64_t kOutputCapInAll = 10000000;

int64_t fileSize(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST_F(ScmTest, AServiceThatPrintsWithoutEndKeepsItsOutputUnderTheCap)
{
    ZmScHandle h = create("chatty", svcImage("--print-mb 20"));
    ASSERT_TRUE(h);
    std::string out = zmscm::outPath(root.path(), "chatty");
    setenv("ZM_CLOCK_SPEED", "20", 1); // the service's 1 MB a second, 20 times faster
    bool started = zmStartService(h, 0, nullptr);
    unsetenv("ZM_CLOCK_SPEED");
    ASSERT_TRUE(started) << zmPlatGetLastError();
    int64_t most = 0;
    std::string tail;
    for (int i = 0; i < 6000 && tail.find("printed 20 MB\n") == std::string::npos; ++i) {
        most = std::max(most, fileSize(out) + fileSize(out + ".1"));
        std::string text = zmTestReadFile(out);
        tail = text.substr(text.size() > 64 ? text.size() - 64 : 0);
        usleep(5000);
    }
    EXPECT_NE(tail.find("printed 20 MB\n"), std::string::npos) << "the newest output is kept";
    EXPECT_LT(most, kOutputCapInAll);
    EXPECT_GT(fileSize(out + ".1"), 0) << "one older generation";
    EXPECT_FALSE(exists(out + ".2"));
    ZmServiceStatus st;
    EXPECT_TRUE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st));
    EXPECT_TRUE(waitState(h, ZM_SERVICE_STOPPED));
}

// A start appends to what earlier runs printed, unless that has passed the
// cap: then it becomes the older generation. The status log likewise.
TEST_F(ScmTest, AStartMovesOutputAndStatusLogsPastTheCapAside)
{
    struct Case {
        const char *name;
        std::string before;
        bool movedAside;
    } cases[] = {
        {"small", "an earlier run\n", false},
        {"large", std::string(5000000, '~') + "\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = zmscm::outPath(root.path(), c.name);
        std::string status = zmscm::statusLogPath(root.path(), c.name);
        ZmScHandle h = create(c.name, svcImage());
        ASSERT_TRUE(h);
        ASSERT_TRUE(zmTestWriteFile(out, c.before) && zmTestWriteFile(status, c.before));
        ASSERT_TRUE(zmStartService(h, 0, nullptr)) << zmPlatGetLastError();
        ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
        std::string now = zmTestReadFile(out), reports = zmTestReadFile(status);
        std::string started = "service " + std::string(c.name) + " starting";
        EXPECT_NE(now.find(started), std::string::npos);
        EXPECT_NE(reports.find("RUNNING controls=1"), std::string::npos);
        if (c.movedAside) {
            EXPECT_EQ(now.find('~'), std::string::npos) << "a new file";
            EXPECT_TRUE(zmTestReadFile(out + ".1") == c.before) << "the older generation";
            EXPECT_EQ(reports.find('~'), std::string::npos);
            EXPECT_TRUE(zmTestReadFile(status + ".1") == c.before);
        } else {
            EXPECT_EQ(now.rfind(c.before, 0), 0u) << "appended to";
            EXPECT_EQ(reports.rfind(c.before, 0), 0u);
            EXPECT_FALSE(exists(out + ".1"));
            EXPECT_FALSE(exists(status + ".1"));
        }
    }
}

// The abstract name a socket path too long for an address once fell back
// to: any local user can compute it and bind it first.
std::string takenAbstractName(const std::string &root, const std::string &name, int *fd)
{
    std::string path = root + "/scm/run/" + name + ".sock";
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : path)
        h = (h ^ c) * 1099511628211ULL;
    char abstractName[64];
    int n = snprintf(abstractName, sizeof abstractName, "zmscm-%016llx", static_cast<unsigned long long>(h));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, abstractName, static_cast<size_t>(n));
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(*fd, reinterpret_cast<sockaddr *>(&addr),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0 ||
        listen(*fd, 8) != 0)
        return "";
    return abstractName;
}

// No name that another user can take first decides whether a service
// starts: a root or a service name too long for the socket's path in an
// address still gets a socket inside the run folder.
TEST_F(ScmTest, AServiceWithALongSocketPathStartsWhenItsOldAbstractNameIsTaken)
{
    struct Case {
        std::string root, name;
    } cases[] = {
        {root.path() + "/" + std::string(100, 'r'), "Long Root"},
        {root.path(), std::string(200, 'n')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.substr(0, 10));
        ASSERT_TRUE(zmPlatMakeDirs(c.root));
        setenv("ZM_PLATFORM_ROOT", c.root.c_str(), 1);
        int squatter = -1;
        EXPECT_NE(takenAbstractName(c.root, c.name, &squatter), "");
        ZmScHandle h = create(c.name, svcImage());
        ASSERT_TRUE(h);
        bool started = zmStartService(h, 0, nullptr);
        ZmDword code = zmPlatGetLastError();
        bool running = started && waitState(h, ZM_SERVICE_RUNNING);
        ZmServiceStatus st;
        bool stopped =
            running && zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st) && waitState(h, ZM_SERVICE_STOPPED);
        if (int pid = pidOf(h))
            kill(pid, SIGKILL);
        close(squatter);
        setenv("ZM_PLATFORM_ROOT", root.path().c_str(), 1);
        EXPECT_TRUE(started) << code;
        EXPECT_TRUE(running);
        EXPECT_TRUE(stopped) << "stopped through its handler";
    }
    EXPECT_EQ(zmTestReadFile(marker()), "stop handler ran\nstop handler ran\n");
}

// However the root is spelt (a trailing or doubled '/'), a service's socket
// is the same file: a root one character short of the length where the
// socket's name is hashed, started with a trailing '/' and stopped without.
TEST_F(ScmTest, TheSocketIsTheSameFileHoweverTheRootIsSpelt)
{
    char made[] = "/tmp/zmXXXXXX";
    ASSERT_TRUE(mkdtemp(made));
    const std::string shortRoot = made;
    constexpr size_t kAddress = sizeof(sockaddr_un::sun_path);
    // "<root>/scm/run/<name>.sock" and its NUL fill an address exactly
    const std::string name(kAddress - 1 - shortRoot.size() - std::strlen("/scm/run/.sock"), 'e');
    ASSERT_GE(name.size(), 78u) << "long enough that only the path decides";
    EXPECT_EQ(zmscm::socketPath(shortRoot, name), shortRoot + "/scm/run/" + name + ".sock")
        << "the name a root in its normal form always had";
    EXPECT_EQ(zmscm::socketPath(shortRoot, "short"), shortRoot + "/scm/run/short.sock");
    for (const std::string &spelt :
         {shortRoot + "/", shortRoot + "//", "/" + shortRoot, "/tmp//" + shortRoot.substr(5)})
        EXPECT_EQ(zmscm::socketPath(spelt, name), zmscm::socketPath(shortRoot, name)) << spelt;

    setenv("ZM_PLATFORM_ROOT", (shortRoot + "/").c_str(), 1);
    ZmScHandle h = create(name, svcImage());
    ASSERT_TRUE(h);
    bool started = zmStartService(h, 0, nullptr) && waitState(h, ZM_SERVICE_RUNNING);
    int pid = pidOf(h);
    setenv("ZM_PLATFORM_ROOT", shortRoot.c_str(), 1);
    ZmServiceStatus st;
    bool stopped = started && zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st);
    ZmDword code = zmPlatGetLastError();
    stopped = stopped && waitState(h, ZM_SERVICE_STOPPED);
    if (pid > 0)
        kill(pid, SIGKILL);
    setenv("ZM_PLATFORM_ROOT", root.path().c_str(), 1);
    std::filesystem::remove_all(shortRoot);
    EXPECT_TRUE(started);
    EXPECT_TRUE(stopped) << code;
}

// The socket's folder, and the one above it, are no one else's to change.
TEST_F(ScmTest, TheRunFolderIsWritableByItsOwnerAloneWhateverTheUmask)
{
    mode_t saved = umask(0);
    ZmScHandle h = create("folders", svcImage());
    umask(saved);
    ASSERT_TRUE(h);
    for (const char *dir : {"/scm", "/scm/run"}) {
        struct stat st;
        ASSERT_EQ(stat((root.path() + dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 022, 0u) << dir;
    }
}

// A control goes only to the service's own process: another that serves
// its socket hears nothing.
TEST_F(ScmTest, AControlIsSentOnlyToTheServicesOwnProcess)
{
    zmPlatClockSetSpeed(100);
    ZmScHandle h = create("elsewhere", svcImage());
    ASSERT_TRUE(h);
    ZmLaunchSpec sleeper;
    sleeper.argv = {"/bin/sleep", "30"};
    ZmLaunchChild service;
    std::string err;
    ASSERT_EQ(zmLaunchStart(sleeper, &service, &err), 1) << err;
    zmscm::RunState st;
    st.status.currentState = ZM_SERVICE_RUNNING;
    st.status.controlsAccepted = ZM_SERVICE_ACCEPT_STOP;
    st.pid = service.pid;
    st.startTime = zmscm::processStartTime(service.pid);
    st.connected = true;
    st.reports = 2;
    ASSERT_TRUE(zmscm::writeRunState(root.path(), "elsewhere", st));
    std::string path = zmscm::socketPath(root.path(), "elsewhere");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    ZmServiceStatus status;
    EXPECT_FALSE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    std::string heard;
    for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0; close(fd)) {
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            heard.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(heard, "");
    close(listener);
    zmLaunchKill(&service);
    zmLaunchClose(&service);
    ASSERT_TRUE(zmTestWriteFile(zmscm::statusPath(root.path(), "elsewhere"), ""));
}

TEST_F(ScmTest, DispatcherRefusesAProcessTheManagerDidNotStart)
{
    ZmLaunchSpec spec;
    spec.argv = {zmTestBinDir() + "/zmtestsvc" ZM_EXE_SUFFIX};
    spec.outFile = work.sub("console.txt");
    ZmLaunchResult r;
    std::string err;
    ASSERT_EQ(zmLaunchRun(spec, 10000, &r, &err), 1) << err;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(zmTestReadFile(spec.outFile), "StartServiceCtrlDispatcher failed: 1063\n");
}

// The run-state locks of this process: the first calls fail with these
// errors in turn (0: the real lock), every later one with `g_lockThen`.
std::vector<int> g_lockFirst;
std::atomic<int> g_lockThen{0};
std::atomic<size_t> g_lockCalls{0};
int scriptedLock(int fd, int operation)
{
    size_t at = g_lockCalls++;
    int error = at < g_lockFirst.size() ? g_lockFirst[at] : g_lockThen.load();
    if (error == 0)
        return flock(fd, operation);
    errno = error;
    return -1;
}
void scriptLocks(std::vector<int> first, int then)
{
    g_lockFirst = std::move(first);
    g_lockThen = then;
    g_lockCalls = 0;
    zmscm::setLockCall(scriptedLock);
}

TEST_F(ScmTest, ALockThatCannotBeHadFailsTheOperationAfterItsBound)
{
    constexpr size_t kTries = zmscm::kLockTries;
    zmPlatClockFake(1700000000);
    std::vector<int64_t> sleeps;
    zmPlatClockOnSleep([&](int64_t ms) { sleeps.push_back(ms); });
    struct Case {
        const char *name;
        std::vector<int> first;
        int then;
        bool made;
        size_t calls;
        int64_t slept;
    } cases[] = {
        {"at once", {}, 0, true, 1, 0},
        {"interrupted", {EINTR, EINTR}, 0, true, 3, 0},
        {"a full lock table that passes", {ENOLCK, ENOLCK, ENOLCK}, 0, true, 4, 3000},
        {"a full lock table that stays", {}, ENOLCK, false, kTries, (kTries - 1) * 1000},
        {"an error that cannot pass", {}, EINVAL, false, 1, 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "made" + std::to_string(n++);
        sleeps.clear();
        scriptLocks(c.first, c.then);
        ZmScHandle h = zmCreateService(scm, name.c_str(), nullptr, ZM_SERVICE_ALL_ACCESS,
                                       ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_DEMAND_START, 1, "/bin/true",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        ZmDword code = zmPlatGetLastError();
        zmscm::setLockCall(nullptr);
        EXPECT_EQ(g_lockCalls.load(), c.calls);
        int64_t slept = 0;
        for (int64_t ms : sleeps)
            slept += ms;
        EXPECT_EQ(slept, c.slept);
        EXPECT_EQ(h != nullptr, c.made);
        if (h) {
            zmCloseServiceHandle(h);
            continue;
        }
        EXPECT_EQ(code, ZmDword{ZM_ERROR_LOCK_FAILED});
        EXPECT_EQ(zmOpenService(scm, name.c_str(), ZM_SERVICE_ALL_ACCESS), nullptr);
    }

    // Neither a start nor a delete goes on without the service's lock.
    ZmScHandle h = create("kept", svcImage());
    ASSERT_TRUE(h);
    scriptLocks({}, EINVAL);
    EXPECT_FALSE(zmStartService(h, 0, nullptr));
    EXPECT_EQ(zmPlatGetLastError(), ZmDword{ZM_ERROR_LOCK_FAILED});
    EXPECT_FALSE(zmDeleteService(h));
    EXPECT_EQ(zmPlatGetLastError(), ZmDword{ZM_ERROR_LOCK_FAILED});
    zmscm::setLockCall(nullptr);
    EXPECT_EQ(state(h), ZM_SERVICE_STOPPED);
    EXPECT_FALSE(std::filesystem::exists(zmscm::statusPath(root.path(), "kept")));
    ZmScHandle again = zmOpenService(scm, "kept", ZM_SERVICE_ALL_ACCESS);
    EXPECT_NE(again, nullptr);
    zmCloseServiceHandle(again);
}

// A main function that should not run: it ends its run at once.
void unexpectedMain(ZmDword, char **)
{
    ADD_FAILURE() << "main ran";
    g_inProcessHandle = zmRegisterServiceCtrlHandler("lockless", [](ZmDword) {});
    inProcessStatus(ZM_SERVICE_STOPPED);
}

TEST_F(ScmTest, TheServiceSideWritesNoStateWithoutItsLock)
{
    // A dispatcher that cannot record its connection does not run.
    ZmScHandle h = createLaunchedHere("lockless");
    ASSERT_TRUE(h);
    ZmServiceTableEntry never[] = {{"lockless", unexpectedMain}, {nullptr, nullptr}};
    scriptLocks({}, EINVAL);
    EXPECT_FALSE(zmStartServiceCtrlDispatcher(never));
    EXPECT_EQ(zmPlatGetLastError(), ZmDword{ZM_ERROR_LOCK_FAILED});
    zmscm::setLockCall(nullptr);
    zmscm::RunState st;
    ASSERT_TRUE(zmscm::readRunState(root.path(), "lockless", &st));
    EXPECT_FALSE(st.connected);

    // A report that cannot be recorded fails; a stopped one still ends the
    // dispatcher.
    launchedHere("lockless");
    ZmServiceTableEntry table[] = {{"lockless", inProcessMain}, {nullptr, nullptr}};
    std::thread dispatcher([&] { EXPECT_TRUE(zmStartServiceCtrlDispatcher(table)); });
    ASSERT_TRUE(waitState(h, ZM_SERVICE_RUNNING));
    scriptLocks({}, EINVAL);
    ZmServiceStatus stopped;
    stopped.serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
    stopped.currentState = ZM_SERVICE_STOPPED;
    EXPECT_FALSE(zmSetServiceStatus(g_inProcessHandle, &stopped));
    EXPECT_EQ(zmPlatGetLastError(), ZmDword{ZM_ERROR_LOCK_FAILED});
    dispatcher.join();
    zmscm::setLockCall(nullptr);
    ASSERT_TRUE(zmscm::readRunState(root.path(), "lockless", &st));
    EXPECT_EQ(st.status.currentState, ZmDword{ZM_SERVICE_RUNNING});
    // No process of ours for TearDown to kill.
    ASSERT_TRUE(zmTestWriteFile(zmscm::statusPath(root.path(), "lockless"), ""));
}

// A dispatcher runs once a process: a case of its own.
TEST_F(ScmTest, AStoppedReportThatCannotBeWrittenStillEndsTheRun)
{
    ZmScHandle h = createLaunchedHere("unwritten");
    ASSERT_TRUE(h);
    ZmServiceTableEntry table[] = {{"unwritten", inProcessMain}, {nullptr, nullptr}};
    ZmServiceStatus stopped;
    stopped.serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
    stopped.currentState = ZM_SERVICE_STOPPED;
    auto ended = std::async(std::launch::async, [&] { return zmStartServiceCtrlDispatcher(table); });
    const std::string state = zmscm::statusPath(root.path(), "unwritten");
    bool endedAtOnce = false;
    if (waitState(h, ZM_SERVICE_RUNNING)) {
        std::filesystem::remove(state);
        std::filesystem::create_directories(state + "/in the way");
        EXPECT_FALSE(zmSetServiceStatus(g_inProcessHandle, &stopped));
        EXPECT_EQ(zmPlatGetLastError(), ZmDword{ZM_ERROR_WRITE_FAULT});
        endedAtOnce = ended.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        std::filesystem::remove_all(state);
    }
    EXPECT_TRUE(endedAtOnce);
    if (!endedAtOnce)
        zmSetServiceStatus(g_inProcessHandle, &stopped); // a written one ends it
    EXPECT_TRUE(ended.get());
    // No process of ours for TearDown to kill.
    ASSERT_TRUE(zmTestWriteFile(state, ""));
}

class ZmscTest : public ScmTest
{
protected:
    // The tool's exit code, its output and error text in *out.
    // env: "NAME=value" for the tool (its clock's speed, another root).
    int zmsc(const std::vector<std::string> &args, std::string *out = nullptr,
             const std::vector<std::string> &env = {})
    {
        ZmLaunchSpec spec;
        spec.argv = {zmTestBinDir() + "/zmsc" ZM_EXE_SUFFIX};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.env = env;
        // Runs side by side (a test watching the services meanwhile) keep
        // their outputs apart.
        static std::atomic<int> runs{0};
        spec.outFile = work.sub("zmsc" + std::to_string(runs++) + ".txt");
        spec.errToOut = true;
        ZmLaunchResult r;
        std::string err;
        EXPECT_EQ(zmLaunchRun(spec, 60000, &r, &err), 1) << err;
        if (out)
            *out = zmTestReadFile(spec.outFile);
        return r.exitCode;
    }

    std::string journalPath() const { return work.sub("journal.txt"); }
    std::string journaled(const std::string &options = "")
    {
        return svcImage(zmLaunchJoinCommandLine({"--journal", journalPath()}) + " " + options);
    }
    ZmScHandle started(const std::string &name, const std::string &options = "")
    {
        ZmScHandle h = create(name, journaled(options), ZM_SERVICE_AUTO_START);
        EXPECT_TRUE(h && zmStartService(h, 0, nullptr)) << name << ": " << zmPlatGetLastError();
        return h;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v)
    {
        std::sort(v.begin(), v.end());
        return v;
    }
};

TEST_F(ZmscTest, ZmscTool)
{
    std::string out;
    EXPECT_EQ(zmsc({"create", "tool", svcImage(), "auto"}), 0);
    EXPECT_EQ(zmsc({"create", "manual", svcImage(), "demand", "Manual Service"}), 0);
    EXPECT_EQ(zmsc({"create", "tool", svcImage()}, &out), 1);
    EXPECT_NE(out.find("1073 The specified service already exists."), std::string::npos) << out;
    EXPECT_EQ(zmsc({"boot"}, &out), 0);
    EXPECT_EQ(lines(out).back(), "started 1 of 1 automatic services");
    EXPECT_EQ(zmsc({"boot"}, &out), 0) << "a second boot finds it running";
    EXPECT_EQ(out, "started 0 of 0 automatic services (1 already running)\n");
    EXPECT_EQ(zmsc({"list"}, &out), 0);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"manual\tManual Service\tSTOPPED\tDEMAND_START",
                                                    "tool\ttool\tRUNNING\tAUTO_START"}));
    EXPECT_EQ(zmsc({"start", "tool"}, &out), 1);
    EXPECT_NE(out.find("1056"), std::string::npos) << out;
    EXPECT_EQ(zmsc({"stop", "tool"}), 0);
    EXPECT_EQ(zmsc({"query", "tool"}, &out), 0);
    EXPECT_EQ(out, "STOPPED\n");
    EXPECT_EQ(zmsc({"config", "tool", "disabled"}), 0);
    EXPECT_EQ(zmsc({"start", "tool"}, &out), 1);
    EXPECT_NE(out.find("1058"), std::string::npos) << out;
    EXPECT_EQ(zmsc({"stop", "manual"}, &out), 1);
    EXPECT_NE(out.find("1062"), std::string::npos) << out;
    EXPECT_EQ(zmsc({"delete", "tool"}), 0);
    EXPECT_EQ(zmsc({"query", "tool"}, &out), 1);
    EXPECT_NE(out.find("1060 The specified service does not exist as an installed service."),
              std::string::npos);
    EXPECT_EQ(zmsc({"config", "manual", "sometimes"}), 2);
    EXPECT_EQ(zmsc({"create", "other", svcImage(), "demand", "Manual Service"}, &out), 1);
    EXPECT_NE(out.find("1078"), std::string::npos) << out;
    EXPECT_EQ(zmsc({"restart", "no such service"}), 2);
    EXPECT_EQ(zmsc({"shutdown", "tool"}), 2);
}

// The end of the system: every service that runs, or is still starting, is
// stopped through its handler and waited for; one never started is left.
// A machine without ICU tells the same names apart as one with it: a name
// beyond ASCII in another case is the service already there, and 'ß' is
// still no 'ss'.
TEST_F(ZmscTest, NamesAreOneOrTwoAlikeWithoutIcu)
{
    const std::vector<std::string> noIcu = {"LD_PRELOAD=" + zmTestBinDir() + "/../lib/libzm_hide_lib.so",
                                            "ZM_HIDE_LIB=libicu", "ASAN_OPTIONS=verify_asan_link_order=0"};
    std::string out;
    ASSERT_EQ(zmsc({"create", "Dienst-Ä", svcImage()}, &out, noIcu), 0) << out;
    EXPECT_EQ(zmsc({"create", "dienst-ä", svcImage()}, &out, noIcu), 1) << out;
    EXPECT_NE(out.find("1073"), std::string::npos) << out;
    EXPECT_EQ(zmsc({"create", "Straße", svcImage()}, &out, noIcu), 0) << out;
    EXPECT_EQ(zmsc({"create", "STRASSE", svcImage()}, &out, noIcu), 0) << out;
    EXPECT_EQ(zmsc({"list"}, &out, noIcu), 0) << out;
    EXPECT_EQ(lines(out).size(), 3u) << out;
}

TEST_F(ZmscTest, ShutdownStopsEveryRunningServiceAndWaitsForAll)
{
    ZmScHandle plain = started("plain");
    ZmScHandle lingering = started("lingering", "--slow-stop 1500");
    ZmScHandle starting = started("starting", "--slow-start 1500");
    ZmScHandle idle = create("idle", journaled(), ZM_SERVICE_AUTO_START);
    ASSERT_TRUE(plain && lingering && starting && idle);
    ASSERT_TRUE(waitState(plain, ZM_SERVICE_RUNNING) && waitState(lingering, ZM_SERVICE_RUNNING));

    std::string out;
    EXPECT_EQ(zmsc({"shutdown"}, &out), 0) << out;
    EXPECT_EQ(sorted(lines(out)),
              (std::vector<std::string>{"lingering: STOPPED", "plain: STOPPED", "starting: STOPPED",
                                        "stopped 3 of 3 running services"}));
    for (ZmScHandle h : {plain, lingering, starting, idle})
        EXPECT_EQ(state(h), ZM_SERVICE_STOPPED);
    EXPECT_EQ(sorted(lines(zmTestReadFile(journalPath()))),
              (std::vector<std::string>{"lingering running", "lingering stop", "plain running", "plain stop",
                                        "starting running", "starting stop"}));

    EXPECT_EQ(zmsc({"shutdown"}, &out), 0);
    EXPECT_EQ(out, "stopped 0 of 0 running services\n") << "nothing runs";
}

TEST_F(ZmscTest, ShutdownReportsAServiceThatRefusesTheStopAndStopsTheOthers)
{
    ZmScHandle deaf = started("deaf", "--refuse-stop");
    ZmScHandle plain = started("plain");
    ASSERT_TRUE(waitState(deaf, ZM_SERVICE_RUNNING) && waitState(plain, ZM_SERVICE_RUNNING));
    std::string out;
    EXPECT_EQ(zmsc({"shutdown"}, &out), 3) << "some stopped";
    EXPECT_EQ(
        sorted(lines(out)),
        (std::vector<std::string>{"plain: STOPPED", "stopped 1 of 2 running services",
                                  "zmsc: ControlService deaf failed: 1052 The requested control is not valid "
                                  "for this service."}));
    EXPECT_EQ(lines(out).back(), "stopped 1 of 2 running services");
    EXPECT_EQ(state(deaf), ZM_SERVICE_RUNNING);
    EXPECT_EQ(state(plain), ZM_SERVICE_STOPPED);
}

// The end of the system while one service takes no control request (its
// process stopped), first or last by name: the others are sent their stops
// at once and stop while its answer is still awaited; the report names only
// that one, with its reason.
TEST_F(ZmscTest, ShutdownStopsTheOthersWhileOneTakesNoControl)
{
    struct Case {
        std::string stuck;
        std::vector<std::string> others;
    } cases[] = {
        {"a-stuck", {"b1", "c1", "d1"}},
        {"z-stuck", {"b2", "c2", "d2"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stuck);
        std::vector<ZmScHandle> others;
        for (const auto &n : c.others)
            others.push_back(started(n));
        ZmScHandle stuck = started(c.stuck);
        for (ZmScHandle h : others)
            ASSERT_TRUE(h && waitState(h, ZM_SERVICE_RUNNING));
        ASSERT_TRUE(stuck && waitState(stuck, ZM_SERVICE_RUNNING));
        int pid = pidOf(stuck);
        ASSERT_EQ(kill(pid, SIGSTOP), 0);

        std::string out;
        // Its 30 s in 3.
        auto run =
            std::async(std::launch::async, [&] { return zmsc({"shutdown"}, &out, {"ZM_CLOCK_SPEED=10"}); });
        bool othersFirst = false;
        while (!othersFirst && run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            othersFirst = std::all_of(others.begin(), others.end(),
                                      [&](ZmScHandle h) { return state(h) == ZM_SERVICE_STOPPED; });
        EXPECT_EQ(run.get(), 3) << out;
        EXPECT_TRUE(othersFirst) << "the others stopped before the shutdown gave up on " << c.stuck;
        std::vector<std::string> want;
        for (const auto &n : c.others)
            want.push_back(n + ": STOPPED");
        want.push_back("stopped 3 of 4 running services");
        want.push_back("zmsc: ControlService " + c.stuck + " failed: 1053 " +
                       zmPlatErrorText(ZM_ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_EQ(sorted(lines(out)), sorted(want));
        EXPECT_EQ(lines(out).back(), "stopped 3 of 4 running services");
        kill(pid, SIGKILL);
        EXPECT_TRUE(waitState(stuck, ZM_SERVICE_STOPPED));
    }
}

// A boot whose automatic services include one that never reports its start
// (first or last by name): the others start beside it, RUNNING while its
// start still waits, and the boot ends once that start has timed out.
TEST_F(ZmscTest, BootStartsEachServiceBesideOneThatNeverReports)
{
    struct Case {
        std::string slow;
        std::vector<std::string> real;
    } cases[] = {
        {"a-sleep", {"b3", "c3"}},
        {"z-sleep", {"b4", "c4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.slow);
        ZmScHandle slow = create(c.slow, "/bin/sleep 600", ZM_SERVICE_AUTO_START);
        std::vector<ZmScHandle> real;
        for (const auto &n : c.real)
            real.push_back(create(n, journaled(), ZM_SERVICE_AUTO_START));
        ASSERT_TRUE(slow && real[0] && real[1]);
        std::string out;
        // Its 30 s in 3.
        auto run =
            std::async(std::launch::async, [&] { return zmsc({"boot"}, &out, {"ZM_CLOCK_SPEED=10"}); });
        bool beside = false;
        while (!beside && run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            beside = state(slow) == ZM_SERVICE_START_PENDING &&
                     std::all_of(real.begin(), real.end(),
                                 [&](ZmScHandle h) { return state(h) == ZM_SERVICE_RUNNING; });
        EXPECT_EQ(run.get(), 3) << out;
        EXPECT_TRUE(beside) << "the real ones ran while the start of " << c.slow << " still waited";
        // A start returns once its service has reported: it may still be starting.
        std::vector<std::string> said = lines(out);
        for (auto &l : said)
            if (l.size() > 15 && l.compare(l.size() - 15, 15, ": START_PENDING") == 0)
                l.replace(l.size() - 13, 13, "RUNNING");
        EXPECT_EQ(sorted(said), sorted({c.real[0] + ": RUNNING", c.real[1] + ": RUNNING",
                                        "started 2 of 3 automatic services",
                                        "zmsc: StartService " + c.slow + " failed: 1053 " +
                                            zmPlatErrorText(ZM_ERROR_SERVICE_REQUEST_TIMEOUT)}));
        EXPECT_EQ(lines(out).back(), "started 2 of 3 automatic services");
        EXPECT_EQ(state(slow), ZM_SERVICE_STOPPED);
        for (ZmScHandle h : real) {
            ZmServiceStatus st;
            EXPECT_TRUE(zmControlService(h, ZM_SERVICE_CONTROL_STOP, &st) &&
                        waitState(h, ZM_SERVICE_STOPPED));
        }
        for (ZmScHandle h : {slow, real[0], real[1]})
            EXPECT_TRUE(zmDeleteService(h));
    }
}

// An older tool run under umask 000 left the service folders open to all,
// and another account made a service's lock file there first and holds
// it: the start neither waits on that lock nor uses the file, and each open
// folder is narrowed at its first use, each with a line in the repair log.
// The folders the tools make (0755) are not open: no line for them.
TEST_F(ZmscTest, OpenServiceFoldersAreNarrowedAndAnotherAccountsLockIsNeverUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    ASSERT_TRUE(create("held", journaled()) && create("free", journaled()));
    const std::string scmDir = root.path() + "/scm", run = zmscm::runDir(root.path()),
                      log = zmscm::logDir(root.path()), repairs = log + "/repair.log";
    std::string out;
    EXPECT_EQ(zmsc({"start", "free"}, &out), 0) << out;
    EXPECT_EQ(zmsc({"stop", "free"}, &out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(repairs)) << zmTestReadFile(repairs);

    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    for (const std::string &d : {scmDir, run, log})
        ASSERT_EQ(chmod(d.c_str(), 0777), 0) << d;
    pid_t squatter = zmTestHoldLockAsNobody(run + "/held.lock");
    ASSERT_GT(squatter, 0);
    std::string freeOut;
    int rc = zmsc({"start", "held"}, &out);
    int freeRc = zmsc({"start", "free"}, &freeOut);
    zmTestStop(&squatter);
    EXPECT_EQ(rc, 1) << out;
    EXPECT_NE(out.find("zmsc: StartService held failed: 29 "), std::string::npos) << out;
    EXPECT_EQ(freeRc, 0) << "the others run on: " << freeOut;
    for (const std::string &d : {scmDir, run, log}) {
        struct stat st;
        ASSERT_EQ(stat(d.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << d;
    }
    std::vector<std::string> said = lines(zmTestReadFile(repairs));
    for (auto &l : said)
        l = l.size() > 20 ? l.substr(20) : l; // the stamp
    EXPECT_EQ(sorted(said),
              sorted({scmDir + ": mode 0777 gives write to group or others; narrowed to 0755.",
                      run + ": mode 0777 gives write to group or others; narrowed to 0755.",
                      log + ": mode 0777 gives write to group or others; narrowed to 0755.",
                      run + "/held.lock: owned by uid 65534, not by this account or root; not used."}));
}

// Another account put a socket of its own where a running service's goes,
// while the run folder was open: a stop never connects to it.
TEST_F(ZmscTest, AnotherAccountsSocketWhereAServicesGoesIsNeverConnectedTo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another account needs root";
    ZmScHandle h = started("bound");
    ASSERT_TRUE(h && waitState(h, ZM_SERVICE_RUNNING));
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(zmscm::runDir(root.path()).c_str(), 0777), 0);
    const std::string sock = zmscm::socketPath(root.path(), "bound");
    ASSERT_EQ(unlink(sock.c_str()), 0);
    int heard = -1;
    pid_t squatter = zmTestListenAsNobody(sock, &heard);
    ASSERT_GT(squatter, 0);
    std::string out;
    EXPECT_EQ(zmsc({"stop", "bound"}, &out), 1);
    EXPECT_NE(out.find("zmsc: ControlService bound failed: 1061 "), std::string::npos) << out;
    zmTestStop(&squatter); // every byte it wrote is there to read now
    char buf[8];
    EXPECT_LE(read(heard, buf, sizeof buf), 0) << "connected to";
    close(heard);
    const std::string repairs = zmTestReadFile(zmscm::logDir(root.path()) + "/repair.log");
    EXPECT_NE(repairs.find(" " + sock + ": owned by uid 65534, not by this account or root; not used.\n"),
              std::string::npos)
        << repairs;
    EXPECT_EQ(state(h), ZM_SERVICE_RUNNING);
}

// Whether some process waits for the flock of path (/proc/locks marks a
// waiter "->" and names the file by device and inode).
bool lockAwaited(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    char file[64];
    snprintf(file, sizeof file, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
             static_cast<unsigned long long>(st.st_ino));
    for (const std::string &l : lines(zmTestReadFile("/proc/locks")))
        if (l.find("-> FLOCK") != std::string::npos && l.find(file) != std::string::npos)
            return true;
    return false;
}

// Another starter (an updater's first pass) starts a service after boot
// has listed it as stopped and before boot's own start of it: that start
// finds it running, and boot counts it among those started.
TEST_F(ZmscTest, BootCountsAServiceAnotherStarterStartedMeanwhileAsStarted)
{
    ZmScHandle early = started("early");
    ZmScHandle other = create("other", journaled(), ZM_SERVICE_AUTO_START);
    ASSERT_TRUE(early && other && waitState(early, ZM_SERVICE_RUNNING));
    // Boot lists it as never run, and its start waits on the lock held here
    // until the state of that start by hand is back.
    const std::string stateFile = zmscm::statusPath(root.path(), "early");
    const std::string lockFile = zmscm::runDir(root.path()) + "/early.lock";
    int held = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(rename(stateFile.c_str(), (stateFile + ".aside").c_str()), 0);
    std::string out;
    auto boot = std::async(std::launch::async, [&] { return zmsc({"boot"}, &out); });
    bool waited = false;
    for (int i = 0;
         i < 2000 && !waited && boot.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready; ++i)
        waited = lockAwaited(lockFile);
    EXPECT_EQ(rename((stateFile + ".aside").c_str(), stateFile.c_str()), 0);
    close(held);
    EXPECT_TRUE(waited) << "boot's start of it came after its listing";
    EXPECT_EQ(boot.get(), 0) << out;
    // A start returns once its service has reported: it may still be starting.
    std::vector<std::string> said = lines(out);
    std::replace(said.begin(), said.end(), std::string("other: START_PENDING"),
                 std::string("other: RUNNING"));
    EXPECT_EQ(sorted(said), (std::vector<std::string>{"early: RUNNING", "other: RUNNING",
                                                      "started 2 of 2 automatic services"}));
    EXPECT_EQ(lines(out).back(), "started 2 of 2 automatic services");
    EXPECT_EQ(state(early), ZM_SERVICE_RUNNING);
}

// What the unit reads of a boot: its last line and its exit code tell
// every automatic service started (0), some of them (3: the unit takes it,
// the others run on) and none of them, or the services not readable at all
// (1: the unit fails).
TEST_F(ZmscTest, BootEndsWithOneLineAndTellsAllSomeAndNoneApart)
{
    const std::string missing = work.sub("gone/ksagent");
    struct Case {
        const char *name;
        std::vector<std::string> services; // automatic ones; "-" is a missing program
        std::function<void(const std::string &root)> spoil;
        int exitCode;
        std::string last;  // the last line; "<root>" stands for the case's root
        std::string named; // a line the output also holds
    } cases[] = {
        {"none to start", {}, nullptr, 0, "started 0 of 0 automatic services", ""},
        {"all", {"a", "b"}, nullptr, 0, "started 2 of 2 automatic services", ""},
        {"some",
         {"a", "b", "-", "d", "e"},
         nullptr,
         3,
         "started 4 of 5 automatic services",
         "zmsc: StartService c failed: 2 " + zmPlatErrorText(ZM_ERROR_FILE_NOT_FOUND) + " (" + missing + ")"},
        {"none: nothing can be written",
         {"a", "b"},
         [](const std::string &root) {
             std::filesystem::remove_all(root + "/scm/run");
             ASSERT_TRUE(zmTestWriteFile(root + "/scm/run", "not a folder"));
         },
         1,
         "started 0 of 2 automatic services",
         "zmsc: StartService a failed: 29 " + zmPlatErrorText(ZM_ERROR_WRITE_FAULT)},
        {"a hive of garbage",
         {"a"},
         [](const std::string &root) {
             ASSERT_TRUE(
                 zmTestWriteFile(root + "/registry/HKLM.reg", std::string("\x7f\x45\x4c\x46 garbage\n", 13)));
         },
         1,
         "zmsc: boot: cannot read the services: <root>/registry/HKLM.reg: ",
         ""},
        {"no root",
         {},
         [](const std::string &root) { ASSERT_EQ(rmdir(root.c_str()), 0); },
         1,
         "zmsc: boot: cannot read the services: <root>: No such file or directory",
         ""},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string caseRoot = work.sub("root" + std::to_string(n++));
        ASSERT_TRUE(zmPlatMakeDirs(caseRoot));
        setenv("ZM_PLATFORM_ROOT", caseRoot.c_str(), 1);
        for (const auto &name : c.services) {
            std::string svc = name == "-" ? "c" : name;
            ZmScHandle h =
                zmCreateService(scm, svc.c_str(), svc.c_str(), ZM_SERVICE_ALL_ACCESS,
                                ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL,
                                name == "-" ? missing.c_str() : svcImage().c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr);
            EXPECT_TRUE(h) << svc;
            zmCloseServiceHandle(h);
        }
        setenv("ZM_PLATFORM_ROOT", root.path().c_str(), 1);
        if (c.spoil)
            c.spoil(caseRoot);
        std::string out;
        int rc = zmsc({"boot"}, &out, {"ZM_PLATFORM_ROOT=" + caseRoot});
        std::string down;
        zmsc({"shutdown"}, &down, {"ZM_PLATFORM_ROOT=" + caseRoot});
        EXPECT_EQ(rc, c.exitCode) << out;
        std::string last = c.last;
        if (size_t at = last.find("<root>"); at != std::string::npos)
            last.replace(at, 6, caseRoot);
        ASSERT_FALSE(lines(out).empty());
        EXPECT_EQ(lines(out).back().substr(0, last.size()), last) << out;
        if (!c.named.empty()) {
            EXPECT_NE(out.find(c.named + "\n"), std::string::npos) << out;
        }
    }
}

} // namespace
