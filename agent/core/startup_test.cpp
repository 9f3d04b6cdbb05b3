#include "agent/core/startup.h"

#include <algorithm>
#include <atomic>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/runflags.h"
#include "agent/core/updatercare.h"
#include "common/files.h"
#include "common/home_fixture.h"
#include "common/hostfacts.h"
#include "common/spool.h"
#include "tests/support/nothreads.h"
#include "zm/platform/launch.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{

const char kServiceKey[] = "HKLM\\" ZM_AGENT_SERVICE_KEY;

// Which thread bodies ran, by table index.
std::atomic<int> g_ran[ZM_THR_COUNT];
template <int I> void recordingBody()
{
    g_ran[I] = 1;
}

// A start-up in a home of its own that is the current folder, as in a
// console run.
class StartupTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwd_ = cwd;
        ASSERT_EQ(chdir(path("").c_str()), 0);
        zmAgentProcReset();
        g_zmProc.locale = "en_US.UTF-8";
        zmAgentIdentReset();
        zmComRecReset();
        zmAgentThreadsReset();
        zmMainLoopStateReset();
        for (int i = 0; i < ZM_THR_COUNT; ++i)
            saved_[i] = zmAgentThreadBody(static_cast<zmThreadIndex>(i));
    }
    void TearDown() override
    {
        for (int i = 0; i < ZM_THR_COUNT; ++i)
            zmAgentSetThreadBody(static_cast<zmThreadIndex>(i), saved_[i]);
        int ignored = chdir(cwd_.c_str());
        (void)ignored;
        ZmHomeTest::TearDown();
    }

    // A missing agent type is read with retries that move the fake clock;
    // the tests that look at time stamps need the clock where it stands.
    void remoteCfg(const std::string &text)
    {
        ASSERT_TRUE(write("remote.cfg", text));
        if (!typeSet_)
            agentType("StandardServer");
    }
    void agentType(const std::string &type)
    {
        ASSERT_EQ(zmRegSet(kServiceKey, "agent_type", zmRegValueSz(type)), 0);
        typeSet_ = true;
    }
    int startup()
    {
        int exitProcess = -1;
        int ok = zmAgentStartup(&exitProcess);
        exit_ = exitProcess;
        return ok;
    }
    std::string log() const { return entries("log/agent.dbg"); }

    int exit_ = -1;
    bool typeSet_ = false;

private:
    std::string cwd_;
    zmThreadBody saved_[ZM_THR_COUNT];
};

const char kComplete[] = "ID:CID-1\nCN:host1\nDE:var1\nSV:127.0.0.1\nSP:29080\nAD:FALSE\nCU:cust\n";

TEST_F(StartupTest, PreparesTheHomeAndQueuesTheStartStatus)
{
    remoteCfg(kComplete);
    ASSERT_TRUE(write("data/20240101000000D.dat", "orphan"));
    ASSERT_TRUE(write("data/20240101000001D.dat", "diag"));
    ASSERT_TRUE(write("data/20240101000001A.dat", "alarm"));
    ASSERT_EQ(startup(), 1) << log();

    for (const char *folder : {"tmp", "tmp/saveCfg", "tmp/ext", "tmp/ext/cfg", "data", "log", "state", "api",
                               "virtualAgents", "virtualAgents/data", "virtualAgents/state", "override"})
        EXPECT_TRUE(zmPathExists(path(folder).c_str())) << folder;
    EXPECT_FALSE(zmPathExists(path("data/gateway").c_str())) << "only gateway and standalone agents";
    EXPECT_EQ(read("state/startagent.sta"), "Tue, Jan 02, 2024 at 03:04:05");
    EXPECT_EQ(read("state/agentver.sta"), "2.1.1046");
    EXPECT_FALSE(zmPathExists(path("data/20240101000000D.dat").c_str())) << "its alarm is gone";
    EXPECT_EQ(read("data/20240101000001D.dat"), "diag");

    // The start status, byte for byte as the spool keeps it.
    std::string payload = "CID-1\nVAR1\nNOT_SET\n20240102030405\n20240102030405\n"
                          "C\n\n\nD\n\n\nM\n\n\nT\n\n\nE\n\n\nl\n\n\np\n\n\ni\n\n\no\n\n\nh\n\n\nt\n\n\n"
                          "V\n\n\nb\n\n\ng\n\n\n";
    std::string stored;
    for (char c : payload)
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read("data/20240102030405S.dat"),
              "1704164645\r\nS\r\n" + std::to_string(payload.size()) + "\r\n" + stored);
    // English: the internal alert is cleared.
    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN];
    ASSERT_EQ(zmDpFileRead(ZM_DP_FOLDER, "20240102030405m.dat", dps, err), 1) << err;
    ASSERT_EQ(dps.size(), 1u);
    EXPECT_EQ(dps[0].payload, "CID-1\nVAR1\nInternal Alert\n\n");

    std::string l = log();
    const char *order[] = {"main(): Working Dir: '",
                           "main(): Program Locale: 'en_US.UTF-8'.\n",
                           "main(): Agent Version: '2.1.1046'\n",
                           "main(): OSID: '",
                           "main(): AgentType: 'StandardServer'.\n",
                           "main(): Initializing Windows socket was Success.\n",
                           "main(): Start of reading Remote Config file.\n",
                           "main(): Reading of Remote Config file SUCCESSFUL.\n",
                           "main(): Loading Config file.\n",
                           "main(): '127.0.0.1' is a valid ip address.\n",
                           "main(): Generating pwd was successful.\n",
                           "main(): Successfully created agent started alert.\n",
                           "main(): Entering main loop.\n"};
    size_t at = 0;
    for (const char *line : order) {
        size_t found = l.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << l;
        at = found;
    }
    EXPECT_EQ(g_zmComRec.serverAddr, "127.0.0.1");
    EXPECT_EQ(zmAgentUpdaterLimitKb(), 10000);
}

TEST_F(StartupTest, AForeignLocaleRaisesTheAlert)
{
    remoteCfg(kComplete);
    g_zmProc.locale = "de_DE.UTF-8";
    ASSERT_EQ(startup(), 1);
    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN];
    ASSERT_EQ(zmDpFileRead(ZM_DP_FOLDER, "20240102030405m.dat", dps, err), 1) << err;
    EXPECT_EQ(dps.at(0).payload,
              "CID-1\nVAR1\nInternal Alert\nProgram locale is de_DE.UTF-8. (20240102030405)\n");

    const struct {
        const char *locale;
        int english;
    } cases[] = {{"English_United States.1252", 1},
                 {"en_US.UTF-8", 1},
                 {"en", 1},
                 {"C.UTF-8", 1},
                 {"C", 1},
                 {"POSIX", 1},
                 {"de_DE.UTF-8", 0},
                 {"eng", 0},
                 {"Unknown", 0},
                 {"", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(zmLocaleIsEnglish(c.locale), c.english) << c.locale;
}

TEST_F(StartupTest, AnIncompleteConfigurationEndsTheProcess)
{
    remoteCfg("ID:CID-2\nSV:\nSP:0\nAD:FALSE\n");
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(exit_, 1);
    EXPECT_NE(log().find("main(): Configuration is not complete. Check the following:\n"
                         "   ID cannot be empty:     CID-2\n"
                         "   SERVER cannot be empty: \n"
                         "   PORT cannnot be < 1:     0\n"),
              std::string::npos)
        << log();
    // The missing computer name and VAR ID were completed and written back.
    std::string cfg = read("remote.cfg");
    EXPECT_NE(cfg.find("DE:None\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("CN:"), std::string::npos);
}

TEST_F(StartupTest, AMissingConnectionFileEndsTheConsoleRunAndStopsTheServiceStartUp)
{
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(exit_, 1);
    EXPECT_NE(log().find("main(): zmComRemoteCfgRead() FAILED.\n"), std::string::npos);

    // As a service the home comes from the registry; the stop ends start-up.
    ASSERT_TRUE(write("svc/keep", ""));
    ASSERT_EQ(zmRegSet(kServiceKey, "home_dir", zmRegValueSz(path("svc"))), 0);
    g_zmRun.serviceMode = 1;
    zmDebugRecFree(&zmDbgAgent); // the log of the first home
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(exit_, 0);
    std::string svcLog = zmTestReadFile(path("svc/log/agent.dbg"));
    EXPECT_NE(svcLog.find("main(): zmComRemoteCfgRead() FAILED.\n"), std::string::npos) << svcLog;
    EXPECT_NE(svcLog.find("Stopping service.\n"), std::string::npos);
    EXPECT_EQ(svcLog.find("SUCCESSFUL"), std::string::npos);
    EXPECT_EQ(svcLog.find("Entering main loop"), std::string::npos);
    g_zmRun.serviceMode = 0;
}

TEST_F(StartupTest, AgentTypeAndItsOverridesDecideWhichThreadsStart)
{
    enum : unsigned {
        COL = 1 << ZM_THR_COLLECTION,
        COM = 1 << ZM_THR_COMMUNICATION,
        APG = 1 << ZM_THR_AGENT_PING,
        EXT = 1 << ZM_THR_EXTENSION,
        ICA = 1 << ZM_THR_ICA,
        VA = 1 << ZM_THR_VIRTUAL_AGENT,
        URL = 1 << ZM_THR_URL,
        LAN = 1 << ZM_THR_LAN_PING,
        HB = 1 << ZM_THR_HEARTBEAT,
        UPD = 1 << ZM_THR_UPDATE,
        GWU = 1 << ZM_THR_GWAG_URL,
        GWP = 1 << ZM_THR_GWAG_PING,
    };
    const unsigned kAlways = COL | COM | EXT | ICA | HB;
    const unsigned kServer = kAlways | APG | VA | URL | LAN;
    const struct {
        const char *registry;
        const char *standardserver; // override file, or nullptr
        const char *agenttype;      // override file content, or nullptr
        int nv;
        unsigned started;
        const char *logged;
    } cases[] = {
        {"StandardServer", nullptr, nullptr, 1, kServer, "main(): AgentType: 'StandardServer'.\n"},
        {"GatewayServer", nullptr, nullptr, 1, kServer | UPD | GWU | GWP,
         "main(): AgentType: 'GatewayServer'.\n"},
        {"StandardClient", nullptr, nullptr, 1, kAlways, "main(): AgentType: 'StandardClient'.\n"},
        {"StandaloneClient", nullptr, nullptr, 1, kAlways, "main(): AgentType: 'StandaloneClient'.\n"},
        {"standardclient", nullptr, nullptr, 1, kServer, "main(): AgentType: 'standardclient'.\n"},
        {"StandardServer", nullptr, nullptr, 0, kServer & ~VA, "main(): AgentType: 'StandardServer'.\n"},
        {"StandardClient", "", nullptr, 1, kServer, "main(): AgentType: 'StandardServer'.\n"},
        {"StandardServer", nullptr, "StandardClient\nignored\n", 1, kAlways,
         "main(): AgentType Overide: 'StandardClient'.\n"},
        {"StandardClient", nullptr, "\nGatewayServer\n", 1, kAlways,
         "main(): AgentType: 'StandardClient'.\n"},
    };
    zmThreadBody bodies[ZM_THR_COUNT] = {
        recordingBody<0>, recordingBody<1>, recordingBody<2>,  recordingBody<3>,
        recordingBody<4>, recordingBody<5>, recordingBody<6>,  recordingBody<7>,
        recordingBody<8>, recordingBody<9>, recordingBody<10>, recordingBody<11>,
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.registry) + (c.standardserver ? " +standardserver" : "") +
                     (c.agenttype ? " +agenttype" : "") + " NV=" + std::to_string(c.nv));
        remoteCfg(kComplete);
        agentType(c.registry);
        unlink(path("override/standardserver").c_str());
        unlink(path("override/agenttype").c_str());
        if (c.standardserver) {
            ASSERT_TRUE(write("override/standardserver", c.standardserver));
        }
        if (c.agenttype) {
            ASSERT_TRUE(write("override/agenttype", c.agenttype));
        }
        ASSERT_EQ(startup(), 1);
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
        g_zmAgent.vaThreads = c.nv;
        zmAgentThreadsReset();
        for (int i = 0; i < ZM_THR_COUNT; ++i) {
            g_ran[i] = 0;
            zmAgentSetThreadBody(static_cast<zmThreadIndex>(i), bodies[i]);
        }
        startThreadsOnce();
        unsigned ran = 0;
        for (int i = 0; i < ZM_THR_COUNT; ++i) {
            bool expected = c.started & (1u << i);
            for (int wait = 0; expected && !g_ran[i] && wait < 500; ++wait)
                usleep(2000);
            if (g_ran[i])
                ran |= 1u << i;
        }
        EXPECT_EQ(ran, c.started);
        // A second pass starts nothing, although every body has ended.
        for (int i = 0; i < ZM_THR_COUNT; ++i)
            g_ran[i] = 0;
        startThreadsOnce();
        usleep(20000);
        for (int i = 0; i < ZM_THR_COUNT; ++i)
            EXPECT_EQ(g_ran[i], 0) << zmAgentThreadName(static_cast<zmThreadIndex>(i));
    }
    // Spawn lines in table order, one pair per thread started.
    std::string l = log();
    size_t col = l.rfind("spawnThreads(): Spawning collection thread...\n"
                         "spawnThreads(): Spawning collection thread was successful.\n"
                         "spawnThreads(): Spawning communication thread...\n");
    ASSERT_NE(col, std::string::npos);
    EXPECT_NE(l.find("spawnThreads(): Spawning ica checker thread was successful.\n"
                     "spawnThreads(): Spawning heartbeat thread...\n",
                     col),
              std::string::npos);
}

// A server agent's virtual-agent thread starts on every start, whether the
// communication thread parsed its section before the main loop's turn came
// or after it; a section without `NV` means the one worker of the default,
// and parsing it again asks for no restart.
TEST_F(StartupTest, TheVirtualAgentThreadStartsWhicheverThreadRunsFirst)
{
    const struct {
        const char *section;
        bool parsedFirst;
        int workers;
    } cases[] = {
        {"CC:180\n", true, 1},
        {"CC:180\n", false, 1},
        {"NV:0\n", true, 1},
        {"NV:4\n", true, 4},
    };
    remoteCfg(kComplete);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.section) + (c.parsedFirst ? "parsed first" : "parsed after"));
        ASSERT_TRUE(write("ks.cfg", c.section));
        unlink(path("override/restartagent").c_str());
        zmAgentIdentReset();
        ASSERT_EQ(startup(), 1);
        zmAgentThreadsReset();
        for (int i = 0; i < ZM_THR_COUNT; ++i)
            zmAgentSetThreadBody(static_cast<zmThreadIndex>(i), nullptr);
        g_ran[ZM_THR_VIRTUAL_AGENT] = 0;
        zmAgentSetThreadBody(ZM_THR_VIRTUAL_AGENT, recordingBody<ZM_THR_VIRTUAL_AGENT>);
        size_t before = log().size();
        if (c.parsedFirst)
            zmCfgComParse(c.section);
        startThreadsOnce();
        if (!c.parsedFirst)
            zmCfgComParse(c.section);
        for (int wait = 0; !g_ran[ZM_THR_VIRTUAL_AGENT] && wait < 500; ++wait)
            usleep(2000);
        EXPECT_EQ(g_ran[ZM_THR_VIRTUAL_AGENT], 1);
        EXPECT_NE(log().find("spawnThreads(): Spawning virtual agent thread was successful.\n", before),
                  std::string::npos);
        EXPECT_EQ(g_zmAgent.vaThreads, c.workers);
        zmCfgComParse(c.section);
        EXPECT_FALSE(zmPathExists(path("override/restartagent").c_str()));
    }
}

TEST_F(StartupTest, AThreadTheSystemCannotMakeIsLoggedAndLeftOut)
{
    remoteCfg(kComplete);
    ASSERT_EQ(startup(), 1);
    for (int i = 0; i < ZM_THR_COUNT; ++i) {
        g_ran[i] = 0;
        zmAgentSetThreadBody(static_cast<zmThreadIndex>(i), recordingBody<0>);
    }
    size_t before = log().size();
    {
        ZmNoNewThreads full;
        startThreadsOnce();
    }
    std::string pass = log().substr(before);
    EXPECT_EQ(pass.find("was successful"), std::string::npos) << pass;
    for (std::string name : {"collection", "communication", "heartbeat"})
        EXPECT_NE(pass.find("spawnThreads(): Spawning " + name + " thread...\nspawnThreads(): Spawning " +
                            name + " thread failed: Resource temporarily unavailable.\n"),
                  std::string::npos)
            << pass;
    for (int i = 0; i < ZM_THR_COUNT; ++i)
        EXPECT_EQ(zmAgentThreadActive(static_cast<zmThreadIndex>(i)), 0) << i;
    // Like a thread that ended, it is not tried again.
    startThreadsOnce();
    usleep(20000);
    EXPECT_EQ(g_ran[0], 0);
    EXPECT_EQ(log().find("was successful", before), std::string::npos);
}

TEST_F(StartupTest, GatewayAndStandaloneTypesGetTheGatewayFolder)
{
    for (const char *type : {"GatewayServer", "StandaloneClient"}) {
        remoteCfg(kComplete);
        agentType(type);
        ASSERT_EQ(startup(), 1);
        EXPECT_TRUE(zmPathExists(path("data/gateway").c_str())) << type;
        rmdir(path("data/gateway").c_str());
    }
}

TEST_F(StartupTest, PriorityFollowsTheOverrideOncePerChange)
{
    openLog(&zmDbgAgent, "agent.dbg");
    zmPlatMakeDirs(path("override"));
    bool root = geteuid() == 0;
    zmLowPrioritySwitch();
    zmLowPrioritySwitch();
    ASSERT_TRUE(write("override/setlowpriority", ""));
    zmLowPrioritySwitch();
    zmLowPrioritySwitch();
    if (root) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 10);
    }
    unlink(path("override/setlowpriority").c_str());
    zmLowPrioritySwitch();
    if (root) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
    }
    // Without the right to raise the priority again, a failure line follows.
    std::string settings;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);)
        if (line.find("Setting process priority") != std::string::npos)
            settings += line + "\n";
    EXPECT_EQ(settings, "zmSetPriority(): Setting process priority to normal.\n"
                        "zmSetPriority(): Setting process priority to below normal.\n"
                        "zmSetPriority(): Setting process priority to normal.\n");
}

// The sister product's service with this command line.
bool installSister(const std::string &image)
{
    ZmScHandle scm = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    if (!scm)
        return false;
    ZmScHandle svc =
        zmCreateService(scm, ZM_SISTER_SERVICE, ZM_SISTER_SERVICE, ZM_SERVICE_ALL_ACCESS,
                        ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL,
                        image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (svc)
        zmCloseServiceHandle(svc);
    zmCloseServiceHandle(scm);
    return svc != nullptr;
}

TEST_F(StartupTest, SisterRemoteControlIsReportedOncePerChange)
{
    openLog(&zmDbgAgent, "agent.dbg");
    zmPlatMakeDirs(path("data"));
    zmDpQueueInit();
    zmLogIdInit();
    g_zmAgent.clientId = "CID";
    g_zmAgent.varId = "VAR";
    auto metas = [] {
        std::vector<std::string> out;
        for (const std::string &f : zmDpQueueList(ZM_DP_FOLDER)) {
            std::vector<zmDpRecord> dps;
            char err[ZM_ERR_LEN];
            zmDpFileRead(ZM_DP_FOLDER, f.c_str(), dps, err);
            for (const auto &dp : dps)
                out.push_back(dp.payload);
        }
        return out;
    };
    zmCheckTdwlRc();
    zmCheckTdwlRc();
    EXPECT_EQ(metas(), (std::vector<std::string>{"CID\nVAR\nTDWLRC\nno\n"}));

    // The sister service appears: its folder is learnt, the package is still missing.
    std::string image = zmLaunchJoinCommandLine({path("sister home/tdwlagent"), "-run"});
    ASSERT_TRUE(installSister(image));
    zmCheckTdwlRc();
    EXPECT_EQ(metas().size(), 1u);
    ASSERT_TRUE(write("sister home/products/C6/manifest", "x"));
    zmCheckTdwlRc();
    zmCheckTdwlRc();
    EXPECT_EQ(metas(), (std::vector<std::string>{"CID\nVAR\nTDWLRC\nno\n", "CID\nVAR\nTDWLRC\nyes\n"}));
    EXPECT_EQ(log(), "zmCheckTdwlRc(): Tidewell is not installed.\n"
                     "zmCheckTdwlRc(): Sending meta for TDWLRC = 0.\n"
                     "zmCheckTdwlRc(): Tidewell installed at '" +
                         path("sister home") +
                         "'.\n"
                         "zmCheckTdwlRc(): Sending meta for TDWLRC = 1.\n");
}

TEST_F(StartupTest, SisterHomeInItsInstallersWindowsFormIsFound)
{
    openLog(&zmDbgAgent, "agent.dbg");
    zmPlatMakeDirs(path("data"));
    zmDpQueueInit();
    zmLogIdInit();
    ASSERT_TRUE(write("sister home/products/C6/manifest", "x"));
    std::string program = path("sister home/tdwlagent.exe");
    std::replace(program.begin(), program.end(), '/', '\\');
    std::string image = zmLaunchJoinCommandLine({program, "-run"});
    ASSERT_TRUE(installSister(image));
    zmCheckTdwlRc();
    EXPECT_EQ(log(), "zmCheckTdwlRc(): Tidewell installed at '" + path("sister home") +
                         "'.\n"
                         "zmCheckTdwlRc(): Sending meta for TDWLRC = 1.\n");
}

} // namespace

namespace
{
std::vector<std::string> g_ops;
int opStop(const char *s)
{
    g_ops.push_back(std::string("stop ") + s);
    return 1;
}
int opStart(const char *s)
{
    g_ops.push_back(std::string("start ") + s);
    return 1;
}
void opRestart(const char *s)
{
    g_ops.push_back(std::string("restart ") + s);
}
int64_t opMemory(const char *)
{
    g_ops.push_back("memory");
    return 20000;
}
const zmUpdaterCareOps kOps = {opStop, opStart, opRestart, opMemory};

TEST_F(StartupTest, AMainLoopPassTakesItsStepsInOrder)
{
    remoteCfg(kComplete);
    ASSERT_EQ(startup(), 1);
    for (int i = 0; i < ZM_THR_COUNT; ++i)
        zmAgentSetThreadBody(static_cast<zmThreadIndex>(i), nullptr);
    zmUpdaterCareSetOps(&kOps);
    ASSERT_TRUE(write(ZM_UPDATER_REPLACEMENT, "new"));
    ASSERT_TRUE(write("override/restartupdate", ""));
    size_t before = log().size();
    zmAgentMainLoopPass();
    zmAgentMainLoopPass();
    zmUpdaterCareSetOps(nullptr);
    EXPECT_EQ(g_ops, (std::vector<std::string>{
                         "stop Kestrune Agent Updater", "start Kestrune Agent Updater", "memory",
                         "stop Kestrune Agent Updater", "start Kestrune Agent Updater",
                         "restart Kestrune Agent Updater", "memory", "stop Kestrune Agent Updater",
                         "start Kestrune Agent Updater"}));
    std::string pass = log().substr(before);
    size_t restart = pass.find("main(): Restarting updater due to potential cpu hog.\n");
    size_t priority = pass.find("zmSetPriority(): Setting process priority to normal.\n");
    size_t sister = pass.find("zmCheckTdwlRc(): Sending meta for TDWLRC = 0.\n");
    ASSERT_NE(restart, std::string::npos) << pass;
    EXPECT_LT(restart, priority);
    EXPECT_LT(priority, sister);
    EXPECT_EQ(pass.find("zmSetPriority", priority + 1), std::string::npos) << "once per change";
    EXPECT_EQ(pass.find("spawnThreads"), std::string::npos);
}

TEST_F(StartupTest, TemporaryFilesOfEndedWritersGoAtStartUp)
{
    remoteCfg(kComplete);
    // Writers as "<pid>-<serial>": one beyond any pid the kernel hands out,
    // and this process with serials its own writes do not reach.
    const std::string gone = "99999999-0";
    const std::string live = std::to_string(getpid()) + "-900000";
    const char *const leftovers[] = {"remote.cfg.~%s.tmp", "data/20240101000000A.dat.~%s.tmp",
                                     "state/uptime.sta.~%s.tmp", "tmp/com.hb.~%s.tmp",
                                     "ext/e1/data/20240101000000A.dat.~%s.tmp"};
    auto named = [](const char *pattern, const std::string &writer) {
        std::string s = pattern;
        return s.replace(s.find("%s"), 2, writer);
    };
    for (const char *p : leftovers) {
        ASSERT_TRUE(write(named(p, gone), "half"));
        ASSERT_TRUE(write(named(p, live), "in progress"));
    }
    ASSERT_EQ(startup(), 1) << log();
    for (const char *p : leftovers) {
        EXPECT_FALSE(zmPathExists(path(named(p, gone)).c_str())) << p;
        EXPECT_TRUE(zmPathExists(path(named(p, live)).c_str())) << p;
    }
    EXPECT_NE(log().find("main(): Removed 5 temporary files left by ended processes.\n"), std::string::npos)
        << log();
}
} // namespace
