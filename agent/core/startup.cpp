#include "agent/core/startup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/core/autodetect.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/cfgcheck.h"
#include "agent/core/comrec.h"
#include "agent/core/comthread.h"
#include "agent/core/heartbeat.h"
#include "agent/core/lanping.h"
#include "agent/core/netlink.h"
#include "agent/core/outsidepath.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/service.h"
#include "agent/core/updatercare.h"
#include "agent/core/valist.h"
#include "common/crc32.h"
#include "common/exclude.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/priority.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "common/wire/frame.h"
#include "common/wirelog.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/thread.h"

zmAgentProc g_zmProc;

namespace
{

constexpr int kWaitLongMs = 300 * 1000;
constexpr int kMainLoopMs = 60 * 1000;

int g_updaterLimitKb = 10000;
zmDebugRec *g_bytesDbg = nullptr;

std::vector<zmSubsystemInitFn> &subsystemInits()
{
    static std::vector<zmSubsystemInitFn> fns;
    return fns;
}

void runSubsystemInits(int typeKnown)
{
    for (zmSubsystemInitFn fn : subsystemInits())
        fn(typeKnown);
}

// --- the thread table ---------------------------------------------------------
struct ThreadSlot {
    const char *name;
    zmThreadBody body;
    // 0 always, 1 server type, 2 gateway type.
    int needs;
    std::atomic<int> started{0};
    std::atomic<int> active{0};
};

std::atomic<zmWarmUpFn> g_warmUp{nullptr};

void lanPingServerBody()
{
    lanPingServerThread(zmAgentWarmUpDone);
}

// Bodies of subsystems that are not part of this build stay nullptr; each
// subsystem connects its own here. The agent-ping client waits for the
// records of the collection side that it reports into.
ThreadSlot g_threads[ZM_THR_COUNT] = {
    {"collection", nullptr, 0},        {"communication", zmThreadCom, 0},
    {"agentPing", nullptr, 1},         {"extension", nullptr, 0},
    {"ica checker", nullptr, 0},       {"virtual agent", nullptr, 1},
    {"url checker", nullptr, 1},       {"lanPing server", lanPingServerBody, 1},
    {"heartbeat", heartbeatThread, 0}, {"update", nullptr, 2},
    {"gwagUrl", nullptr, 2},           {"gwagPing", nullptr, 2},
};
std::atomic<int> g_firstPass{1};

bool typeAllows(zmThreadIndex i)
{
    const ThreadSlot &t = g_threads[i];
    if (t.needs == 1 && !g_zmRun.serverType)
        return false;
    if (t.needs == 2 && !g_zmRun.gateway)
        return false;
    // One reading of the value in force: the communication thread's first
    // parse may be storing it while the main loop weighs the thread.
    if (i == ZM_THR_VIRTUAL_AGENT && zmAgentPoolsInForce().vaThreads <= 0)
        return false;
    return true;
}

void startThread(zmThreadIndex i)
{
    ThreadSlot &t = g_threads[i];
    zmThreadBody body = t.body;
    if (!body || !typeAllows(i))
        return;
    zmDebugLog(&zmDbgAgent, "spawnThreads(): Spawning %s thread...\n", t.name);
    t.started = 1;
    t.active = 1;
    // Never joined: the threads end with the process.
    std::string err;
    if (!zmCreateThread(
            [&t, body] {
                body();
                t.active = 0;
            },
            &err)) {
        // The agent goes on without it, as it does after a thread ended.
        t.started = 0;
        t.active = 0;
        zmDebugLog(&zmDbgAgent, "spawnThreads(): Spawning %s thread failed: %s.\n", t.name, err.c_str());
        return;
    }
    zmDebugLog(&zmDbgAgent, "spawnThreads(): Spawning %s thread was successful.\n", t.name);
}

// --- main-loop memory -----------------------------------------------------------
std::mutex g_loopLock;
int g_lastLow = -1;
std::string g_sisterHome;
int g_sisterInstalled = 1;
int g_lastTdwlRc = -1;

std::string nowStamp(time_t now)
{
    char stamp[ZM_DP_ID_LEN];
    zmEpochToStamp(now, stamp, "startup");
    return stamp;
}

// Queues a meta data point under a new meta id of now.
int queueMeta(const std::string &payload)
{
    time_t now = zmPlatNow();
    std::string stamp = nowStamp(now);
    char id[ZM_DP_ID_LEN];
    zmLogIdMeta(now, stamp.c_str(), id);
    return zmLogDp(id, now, 'm', static_cast<int>(payload.size()), payload.c_str());
}

// The folder of the program a service's command line runs, native also when
// its installer wrote it in Windows form.
std::string programFolder(const std::string &cmdLine)
{
    std::vector<std::string> argv = zmLaunchSplitCommandLine(cmdLine);
    std::string program = argv.empty() ? cmdLine : argv[0];
    size_t cut = program.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : zmOutsideFolder(program.substr(0, cut));
}

std::string executableFolder()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return zmGetCwd();
    path[n] = '\0';
    char dir[4096];
    zmPathGetDir(path, dir, sizeof dir);
    return dir;
}

const char *const kWorkFolders[] = {
    "tmp",
    "tmp" ZM_PATH_SEP_STR "saveCfg",
    "tmp" ZM_PATH_SEP_STR "ext",
    "tmp" ZM_PATH_SEP_STR "ext" ZM_PATH_SEP_STR "cfg",
    "data",
    "log",
    "state",
    "api",
    "virtualAgents",
    "virtualAgents" ZM_PATH_SEP_STR "data",
    "virtualAgents" ZM_PATH_SEP_STR "state",
    "override",
};

const char *const kModuleLogs[] = {"poll.dbg",      "collection.dbg",    "profile.dbg", "trend.dbg",
                                   "agentPing.dbg", "communication.dbg", "data.dbg",    "alarm.dbg"};
zmDebugRec **const kModuleLogRecs[] = {&zmDbgPoll,      &zmDbgCollection,    &zmDbgProfile, &zmDbgTrend,
                                       &zmDbgAgentPing, &zmDbgCommunication, &zmDbgData,    &zmDbgAlarm};

void settleHome()
{
    std::string home;
    if (g_zmRun.serviceMode) {
        zmRegSetDisplayVersion(g_zmProc.version);
        // A service key without home_dir still has its program beside the home.
        if (!zmRegGetHomeDir(&home) || home.empty())
            home = executableFolder();
    } else {
        home = zmGetCwd();
    }
    if (chdir(home.c_str()) != 0)
        home = zmGetCwd();
    zmHomeSet(home.c_str());
}

// Temporary files of writes that a kill cut short are never sent, counted
// or read: they go at start-up, from the home and the work folders below it
// (ext/<name>/data is the deepest), unless their writer still runs.
void removeStaleTemps()
{
    constexpr int kDepth = 3;
    int removed = 0;
    char err[ZM_ERR_LEN] = "";
    int ok = zmFileRemoveStaleTemps(zmHomeGet().c_str(), kDepth, &removed, err);
    if (removed > 0)
        zmDebugLog(&zmDbgAgent, "main(): Removed %d temporary files left by ended processes.\n", removed);
    if (!ok)
        zmDebugLogText(&zmDbgAgent, err);
}

void settleAgentType()
{
    g_zmProc.agentType = zmRegGetAgentType();
    std::string type = g_zmProc.agentType;
    if (zmOverrideExists("standardserver", 0))
        type = "StandardServer";
    zmDebugLog(&zmDbgAgent, "main(): AgentType: '%s'.\n", type.c_str());
    char over[ZM_OVERRIDE_LEN];
    zmOverrideRead("agenttype", over);
    if (over[0]) {
        type = over;
        zmDebugLog(&zmDbgAgent, "main(): AgentType Overide: '%s'.\n", type.c_str());
    }
    g_zmProc.agentType = type;
    zmAgentTypeApply(type);
    zmLoginSetAgent(g_zmProc.version, type);
    if (g_zmRun.gateway || g_zmRun.standalone)
        zmDirMake(zmHomePath(ZM_DP_FOLDER_GATEWAY).c_str());
    g_zmAgent.customerId = "UNKNOWN";
}

void enablePerfCounters()
{
    static const struct {
        const char *key, *ok, *failed;
    } kCounters[] = {
        {"SYSTEM\\CurrentControlSet\\Services\\PerfOS\\Performance",
         "main(): Enabling of Windows OS Performance Counters was Successful.\n",
         "main(): Enabling of Windows OS Performance Counters Failed.\n"},
        {"SYSTEM\\CurrentControlSet\\Services\\PerfProc\\Performance",
         "main(): Enabling of Windows Proc Performance Counters was Successful.\n",
         "main(): Enabling of Windows Proc Performance Counters Failed.\n"},
    };
    for (const auto &c : kCounters)
        zmDebugLogText(
            &zmDbgAgent,
            zmRegSetInt(ZM_HKEY_LOCAL_MACHINE, c.key, "Disable Performance Counters", 0) ? c.ok : c.failed);
}

void completeIdentity()
{
    std::vector<const char *> filled;
    if (g_zmAgent.computerName.empty()) {
        g_zmAgent.computerName = zmComputerName();
        filled.push_back("CN");
    }
    if (g_zmAgent.varId.empty()) {
        g_zmAgent.varId = "None";
        filled.push_back("DE");
    }
    if (g_zmComRec.clientId.empty()) {
        std::string mac;
        if (zmGetMacAddress(&mac)) {
            g_zmComRec.clientId = mac;
            g_zmAgent.clientId = mac;
        }
        filled.push_back("ID");
    }
    // Only what was filled in: the file may have changed since it was read.
    if (!filled.empty())
        zmComRemoteCfgUpdate(filled);
}

void autodetectServer()
{
    while (g_zmComRec.autodetect) {
        zmDebugLog(&zmDbgAgent, "main(): Autodetecting remote server and port.\n");
        std::string server, port;
        if (zmAutoDetectServer(ZM_AUTODETECT_LABEL, &server, &port)) {
            g_zmComRec.server = server;
            g_zmComRec.port = zmCfgToInt(port.c_str());
            g_zmAgent.serverPort = g_zmComRec.port;
            zmComRemoteCfgUpdate({"SV", "SP"});
            return;
        }
        zmDebugLog(&zmDbgAgent, "main(): zmAutoDetectServer() failed.\n");
        zmDebugLog(&zmDbgAgent, "main(): We will use previous values if they were found.\n");
        if (!g_zmComRec.server.empty() && g_zmComRec.port > 0) {
            zmDebugLog(&zmDbgAgent, "main(): Using values from previous connection.\n");
            return;
        }
        zmDebugLog(&zmDbgAgent,
                   "main(): Previous values were not found. Will try to autodetect again in 5 minutes.\n");
        zmPlatSleep(kWaitLongMs);
    }
}

void resolveServer()
{
    const char *sv = g_zmComRec.server.c_str();
    char err[ZM_ERR_LEN];
    char addr[64] = "";
    zmDebugLog(&zmDbgAgent, "main(): Checking if '%s' is a valid ip address...\n", sv);
    if (zmIsDottedQuad(sv, err)) {
        zmDebugLog(&zmDbgAgent, "main(): '%s' is a valid ip address.\n", sv);
        zmStrCopyN(addr, sv, sizeof addr);
    } else {
        zmDebugLog(&zmDbgAgent, "main(): '%s' is not a valid ip address.\n", sv);
        for (;;) {
            zmDebugLog(&zmDbgAgent, "main(): Checking if '%s' resolves to an ip address...\n", sv);
            if (zmResolveHost(sv, addr, err)) {
                zmDebugLog(&zmDbgAgent, "main(): '%s' resolves to ip address %s.\n", sv, addr);
                break;
            }
            zmDebugLog(&zmDbgAgent, "main(): '%s' does not resolves to an ip address.\n", sv);
            zmDebugLog(&zmDbgAgent, "main(): Will try again in 5 minutes.\n");
            zmPlatSleep(kWaitLongMs);
        }
    }
    g_zmComRec.serverAddr = addr;
    g_zmLink.lastResolved = addr;
}

void queueStartStatus()
{
    time_t now = zmPlatNow();
    std::string stamp = nowStamp(now);
    char id[ZM_DP_ID_LEN];
    zmLogIdStatus(now, stamp.c_str(), id);
    std::string text = zmStartStatusText(g_zmAgent.clientId, g_zmAgent.varId, stamp);
    zmLogDp(id, now, 'S', static_cast<int>(text.size()), text.c_str());
    zmDebugLog(&zmDbgAgent, "main(): Successfully created agent started alert.\n");
}

} // namespace

// --- process facts -------------------------------------------------------------------

std::string zmGetAgentVersion()
{
    return ZM_AGENT_VERSION;
}

void zmAgentProcReset()
{
    zmRunFlagsReset();
    g_zmProc.consolePrint = 0;
}

int zmIsWow64Process()
{
    return 0;
}

int zmAgentUpdaterLimitKb()
{
    return g_updaterLimitKb;
}

std::string zmStartStatusText(const std::string &clientId, const std::string &varId, const std::string &stamp)
{
    std::string text = clientId + "\n" + varId + "\nNOT_SET\n" + stamp + "\n" + stamp + "\n";
    for (char c : std::string("CDMTElpioht"
                              "Vbg"))
        text += std::string(1, c) + "\n\n\n";
    return text;
}

void zmInternalAlert(const char *message)
{
    // The alert is one value line of the meta data: a trailing line feed
    // (the locale alert's, an error text's) would add an empty pair, one
    // inside would start a column of its own.
    std::string m = message ? message : "";
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r'))
        m.pop_back();
    std::replace_if(
        m.begin(), m.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    zmDebugLog(&zmDbgAgent, "zmInternalAlert(): '%s'.\n", m.c_str());
    std::string stamp = nowStamp(zmPlatNow());
    std::string text = g_zmAgent.clientId + "\n" + g_zmAgent.varId + "\nInternal Alert\n" + m;
    text += m.empty() ? "\n" : " (" + stamp + ")\n";
    queueMeta(text);
}

int zmWriteAgentVersionState()
{
    std::string path = zmHomePath("state" ZM_PATH_SEP_STR "agentver.sta");
    return zmFileWriteText(path.c_str(), g_zmProc.version.c_str(), 0);
}

void zmSweepOrphanDiags()
{
    // Listed, not globbed: a home whose path holds pattern characters must
    // not change what is swept.
    std::string folder = zmHomePath(ZM_DP_FOLDER);
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> diags;
    while (dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, "D.dat") == 0)
            diags.push_back(name);
    }
    closedir(dir);
    for (const std::string &name : diags) {
        std::string diag = folder + ZM_PATH_SEP_STR + name;
        struct stat st;
        if (lstat(diag.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::string alarm = diag;
        alarm[alarm.size() - 5] = 'A';
        if (!zmPathExists(alarm.c_str()))
            zmFileDelete(diag.c_str());
    }
}

// --- threads -----------------------------------------------------------------------

void zmAgentSetThreadBody(zmThreadIndex index, zmThreadBody body)
{
    g_threads[index].body = body;
}

zmThreadBody zmAgentThreadBody(zmThreadIndex index)
{
    return g_threads[index].body;
}

const char *zmAgentThreadName(zmThreadIndex index)
{
    return g_threads[index].name;
}

void zmAgentSetWarmUpFn(zmWarmUpFn fn)
{
    g_warmUp = fn;
}

int zmAgentWarmUpDone()
{
    zmWarmUpFn fn = g_warmUp.load();
    if (fn)
        return fn();
    return g_threads[ZM_THR_COLLECTION].body ? 0 : 1;
}

int zmAgentThreadActive(zmThreadIndex index)
{
    return g_threads[index].active.load();
}

void zmAgentThreadsReset()
{
    for (ThreadSlot &t : g_threads) {
        t.started = 0;
        t.active = 0;
    }
    g_firstPass = 1;
}

void spawnThreads(int collection, int communication, int agentPing, int extension, int virtualAgent,
                  int urlChecker, int icaChecker, int lanPingServer, int heartbeat, int update, int gwagUrl,
                  int gwagPing)
{
    const struct {
        int flag;
        zmThreadIndex index;
    } order[] = {{collection, ZM_THR_COLLECTION},
                 {communication, ZM_THR_COMMUNICATION},
                 {agentPing, ZM_THR_AGENT_PING},
                 {extension, ZM_THR_EXTENSION},
                 {virtualAgent, ZM_THR_VIRTUAL_AGENT},
                 {urlChecker, ZM_THR_URL},
                 {icaChecker, ZM_THR_ICA},
                 {lanPingServer, ZM_THR_LAN_PING},
                 {heartbeat, ZM_THR_HEARTBEAT},
                 {update, ZM_THR_UPDATE},
                 {gwagUrl, ZM_THR_GWAG_URL},
                 {gwagPing, ZM_THR_GWAG_PING}};
    for (const auto &o : order)
        if (o.flag)
            startThread(o.index);
}

void startThreadsOnce()
{
    for (int i = 0; i < ZM_THR_COUNT; ++i) {
        if (g_threads[i].active || !g_firstPass)
            continue;
        int f[ZM_THR_COUNT] = {};
        f[i] = 1;
        spawnThreads(f[ZM_THR_COLLECTION], f[ZM_THR_COMMUNICATION], f[ZM_THR_AGENT_PING], f[ZM_THR_EXTENSION],
                     f[ZM_THR_VIRTUAL_AGENT], f[ZM_THR_URL], f[ZM_THR_ICA], f[ZM_THR_LAN_PING],
                     f[ZM_THR_HEARTBEAT], f[ZM_THR_UPDATE], f[ZM_THR_GWAG_URL], f[ZM_THR_GWAG_PING]);
    }
    g_firstPass = 0;
}

// --- main-loop steps -----------------------------------------------------------------

void zmLowPrioritySwitch()
{
    int low = zmOverrideExists("setlowpriority", 0);
    std::lock_guard<std::mutex> g(g_loopLock);
    if (low == g_lastLow)
        return;
    g_lastLow = low;
    zmSetPriority(low ? 'L' : 'N');
}

void zmCheckTdwlRc()
{
    std::lock_guard<std::mutex> g(g_loopLock);
    if (g_sisterHome.empty()) {
        std::string path, err;
        if (zmServiceGetBinaryPath(ZM_SISTER_SERVICE, &path, &err) && !programFolder(path).empty()) {
            g_sisterHome = programFolder(path);
            zmDebugLog(&zmDbgAgent, "zmCheckTdwlRc(): Tidewell installed at '%s'.\n", g_sisterHome.c_str());
            g_sisterInstalled = 1;
        } else if (g_sisterInstalled) {
            zmDebugLog(&zmDbgAgent, "zmCheckTdwlRc(): Tidewell is not installed.\n");
            g_sisterInstalled = 0;
        }
    }
    std::string manifest =
        g_sisterHome + ZM_PATH_SEP_STR "products" ZM_PATH_SEP_STR "C6" ZM_PATH_SEP_STR "manifest";
    int present = !g_sisterHome.empty() && zmPathExists(manifest.c_str());
    if (present == g_lastTdwlRc)
        return;
    zmDebugLog(&zmDbgAgent, "zmCheckTdwlRc(): Sending meta for TDWLRC = %d.\n", present);
    queueMeta(g_zmAgent.clientId + "\n" + g_zmAgent.varId + "\nTDWLRC\n" + (present ? "yes\n" : "no\n"));
    g_lastTdwlRc = present;
}

void zmMainLoopStateReset()
{
    std::lock_guard<std::mutex> g(g_loopLock);
    g_lastLow = -1;
    g_sisterHome.clear();
    g_sisterInstalled = 1;
    g_lastTdwlRc = -1;
}

void zmAgentMainLoopPass()
{
    startThreadsOnce();
    checkUpdaterWin32();
    zmCheckUpdaterMemory(ZM_UPDATER_IMAGE, ZM_UPDATER_SERVICE, g_updaterLimitKb);
    zmCheckUpdaterRestart();
    zmLowPrioritySwitch();
    zmCheckTdwlRc();
}

// --- start-up ------------------------------------------------------------------------

int zmAgentStartup(int *exitProcess)
{
    *exitProcess = 0;
    // Heap checks are for the console modes; the agent's own run logs them
    // only when the first communication-section parse (MC, memchk) asks.
    zmMemCheckSet(0);
    installSignalHandler();
    g_zmAgent.vaThreads = 1;
    g_zmAgent.computerName.clear();
    g_zmAgent.varId.clear();
    zmLogSetCap(ZM_LOG_CAP_DEFAULT);
    zmDpQueueSetCap(100);
    zmSocketSetTimeoutsMs(30000, 30000, 30000);

    settleHome();
    for (const char *folder : kWorkFolders)
        zmDirMake(zmHomePath(folder).c_str());
    zmStateStamp("startagent");
    zmDebugRecAllocate("agent.dbg", &zmDbgAgent);
    zmDebugOpen(&zmDbgAgent, 1);
    removeStaleTemps();

    zmCfgBufInit();
    zmDpQueueInit();
    zmDebugMutexInit();
    zmMutexOverride();

    zmLinkInit();
    zmLogIdInit();
    zmExcludeListInit();
    zmVaListInit();
    runSubsystemInits(0);
    zmWriteAgentVersionState();
    zmSweepOrphanDiags();
    g_zmAgent.customerId = "UNKNOWN";

    for (size_t i = 0; i < sizeof kModuleLogs / sizeof kModuleLogs[0]; ++i)
        zmDebugRecAllocate(kModuleLogs[i], kModuleLogRecs[i]);
    zmComRecReset();
    zmFrameSetNotesLog(&zmDbgCommunication);
    if (g_zmRun.bytesLog) {
        zmDebugRecAllocate("bytes.dbg", &g_bytesDbg);
        zmDebugOpen(&g_bytesDbg, 1);
        zmFrameSetBytesLog(&g_bytesDbg);
    }

    zmDebugLog(&zmDbgAgent, "main(): Working Dir: '%s'.\n", zmHomeGet().c_str());
    zmDebugLog(&zmDbgAgent, "main(): Program Locale: '%s'.\n", g_zmProc.locale.c_str());
    zmDebugLog(&zmDbgAgent, "main(): Agent Version: '%s'\n", g_zmProc.version.c_str());
    std::string osId;
    zmOsIdRead(&osId);
    zmDebugLog(&zmDbgAgent, "main(): OSID: '%s'.\n", osId.c_str());

    settleAgentType();

    zmDebugLog(&zmDbgAgent, "main(): Initializing Windows socket...\n");
    if (!zmSocketStartup()) {
        zmDebugLog(&zmDbgAgent, "main(): Initializing Windows socket failed.\n");
        *exitProcess = 1;
        return 0;
    }
    zmDebugLog(&zmDbgAgent, "main(): Initializing Windows socket was Success.\n");
    enablePerfCounters();

    zmDebugLog(&zmDbgAgent, "main(): Start of reading Remote Config file.\n");
    if (!zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        zmDebugLog(&zmDbgAgent, "main(): zmComRemoteCfgRead() FAILED.\n");
        if (!g_zmRun.serviceMode) {
            *exitProcess = 1;
            return 0;
        }
        // The stop ends the service; start-up must not go on meanwhile.
        zmDebugLog(&zmDbgAgent, "Stopping service.\n");
        ServiceStop();
        return 0;
    }
    zmDebugLog(&zmDbgAgent, "main(): Reading of Remote Config file SUCCESSFUL.\n");

    completeIdentity();
    autodetectServer();
    if (g_zmComRec.clientId.empty() || g_zmComRec.server.empty() || g_zmComRec.port < 1) {
        zmDebugLog(&zmDbgAgent, "main(): Configuration is not complete. Check the following:\n");
        zmDebugLog(&zmDbgAgent, "   ID cannot be empty:     %s\n", g_zmComRec.clientId.c_str());
        zmDebugLog(&zmDbgAgent, "   SERVER cannot be empty: %s\n", g_zmComRec.server.c_str());
        zmDebugLog(&zmDbgAgent, "   PORT cannnot be < 1:     %d\n", g_zmComRec.port);
        *exitProcess = 1;
        return 0;
    }

    zmCrc32TableInit();
    zmDebugLog(&zmDbgAgent, "main(): Loading Config file.\n");
    zmCfgLoad(g_zmRun.qaMode ? ZM_QA_CFG_FILE : ZM_CFG_FILE);
    zmOverrideRebootDelay(&g_zmAgent.rebootDelay);

    resolveServer();
    for (;;) {
        if (zmComGeneratePwd(1)) {
            zmDebugLog(&zmDbgAgent, "main(): Generating pwd was successful.\n");
            break;
        }
        zmDebugLog(&zmDbgAgent, "main(): Generating pwd failed. ErrMsg: %s\n", g_zmComRec.errText.c_str());
        zmDebugLog(&zmDbgAgent, "main(): Will try again in 1 minute.\n");
        zmPlatSleep(kMainLoopMs);
    }

    zmOverrideAdvLog();
    zmDpQueueCapFromOverride();
    queueStartStatus();
    if (zmLocaleIsEnglish(g_zmProc.locale))
        zmInternalAlert("");
    else
        zmInternalAlert(("Program locale is " + g_zmProc.locale + ".\n").c_str());

    zmServiceManagerReset();
    zmAdvLogApply();
    zmOverrideUpdateSize(&g_updaterLimitKb);
    runSubsystemInits(1);
    zmDebugLog(&zmDbgAgent, "main(): Entering main loop.\n");
    return 1;
}

void zmAgentAddSubsystemInit(zmSubsystemInitFn fn)
{
    if (fn)
        subsystemInits().push_back(fn);
}

void runAgent()
{
    int exitProcess = 0;
    if (!zmAgentStartup(&exitProcess)) {
        if (exitProcess)
            zmAgentExit(0);
        return;
    }
    for (;;) {
        zmAgentMainLoopPass();
        zmPlatSleep(kMainLoopMs);
    }
}
