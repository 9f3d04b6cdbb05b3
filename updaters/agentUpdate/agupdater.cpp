#include "updaters/agentUpdate/agupdater.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/override.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "common/wire/frame.h"
#include "updaters/agentUpdate/install.h"
#include "updaters/agentUpdate/options.h"
#include "updaters/agentUpdate/settings.h"
#include "updaters/core/download.h"
#include "updaters/core/runtime.h"
#include "updaters/core/support.h"
#include "updaters/core/watch.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
constexpr int kSocketTimeoutMs = 30000;

zmAgUpdState g_st;
zmWatchLoop g_loop;
zmSupportRec g_support;
time_t g_nextFileCheck = -1, g_nextRestartCheck = -1;
bool g_firstPass = true;

zmDebugRec **ulog()
{
    return &zmDbgUpdate;
}

void makeFolders()
{
    for (const char *rel : {"log", "tmp", "api", "state", "production", "support"})
        zmDirMakePath(zmHomePath(rel).c_str());
}

// The agent's executable in the home, looked for every 5 minutes until it
// is there: the watch measures the process of that image.
void findAgent()
{
    const std::string image = zmWatchAgent.image;
    while (!zmPathExists(zmHomePath(image).c_str())) {
        zmDebugLog(ulog(),
                   "main(): The Kestrune Agent was not found in the cwd. Will look again in 5 minutes.\n");
        zmPlatSleep(ZM_AG_RETRY_LONG_MS);
    }
    zmDebugLog(ulog(), "main(): Agent Executable: '%s'.\n", image.c_str());
}

void readAgentType()
{
    g_st.agentType = zmRegGetAgentType();
    zmDebugLog(ulog(), "main(): Agent Type: '%s'.\n", g_st.agentType.c_str());
    char value[ZM_OVERRIDE_LEN] = "";
    std::string why;
    if (zmOverrideRead("agenttype", value, &why) && !why.empty())
        zmDebugLog(ulog(), "main(): AgentType Overide not taken: %s.\n", why.c_str());
    if (*value) {
        g_st.agentType = value;
        zmDebugLog(ulog(), "main(): AgentType Overide: '%s'.\n", value);
    }
}

void readRemoteCfg()
{
    for (;;) {
        zmAgConnRec cfg;
        std::string err;
        if (zmCfgReadRemote(zmHomeGet().c_str(), &cfg, &err, ulog())) {
            g_st.rec.conn = cfg;
            break;
        }
        zmDebugLog(ulog(), "main(): Reading remote.cfg failed. Error: '%s'.\n", err.c_str());
        zmDebugLog(ulog(), "main(): Will try again in 5 minutes.\n");
        zmPlatSleep(ZM_AG_RETRY_LONG_MS);
    }
    const zmAgConnRec &r = g_st.rec.conn;
    zmDebugLog(ulog(), "Config Record:\n");
    zmDebugLog(ulog(), "   VAR ID:        '%s'\n", r.varId.c_str());
    zmDebugLog(ulog(), "   Client ID:     '%s'\n", r.clientId.c_str());
    zmDebugLog(ulog(), "   Customer ID:   '%s'\n", r.customerId.c_str());
    zmDebugLog(ulog(), "   Computer Name: '%s'\n", r.computerName.c_str());
    zmDebugLog(ulog(), "   Gateway:       '%s'\n", r.server.c_str());
    zmDebugLog(ulog(), "   Port:          %d\n", r.port);
}

void resolveServer()
{
    zmUpdaterComRec &r = g_st.rec;
    zmDebugLog(ulog(), "main(): Checking if '%s' is a valid ip address.\n", r.conn.server.c_str());
    if (zmIsDottedQuad(r.conn.server.c_str(), nullptr)) {
        zmDebugLog(ulog(), "main(): '%s' is a valid ip address.\n", r.conn.server.c_str());
        r.ipAddr = r.conn.server;
        return;
    }
    zmDebugLog(ulog(), "main(): '%s' is not a valid ip address.\n", r.conn.server.c_str());
    for (;;) {
        zmDebugLog(ulog(), "main(): Checking if '%s' resolves to an ip address.\n", r.conn.server.c_str());
        std::string dotted;
        if (zmNetResolve(r.conn.server, &dotted)) {
            zmDebugLog(ulog(), "main(): '%s' resolves to ip address %s.\n", r.conn.server.c_str(),
                       dotted.c_str());
            r.ipAddr = dotted;
            return;
        }
        zmDebugLog(ulog(), "main(): '%s' does not resolves to an ip address.\n", r.conn.server.c_str());
        zmDebugLog(ulog(), "main(): Will try again in 5 minutes.\n");
        zmPlatSleep(ZM_AG_RETRY_LONG_MS);
    }
}

void supportRecord()
{
    zmDownloadSettings dl;
    dl.varId = g_st.rec.conn.varId;
    dl.customerId = g_st.rec.conn.customerId;
    dl.osId = g_st.osId;
    dl.mainLog = ulog();
    zmDownloadSettingsReadHosts(&dl);
    zmSupportRecAgent(dl, g_st.rec.conn.clientId, &g_support);
}

bool dueEvery(time_t now, time_t *next, int seconds)
{
    if (*next != -1 && now < *next && now >= *next - seconds)
        return false;
    *next = now + seconds;
    return true;
}
} // namespace

zmAgUpdState &zmAgState()
{
    return g_st;
}

int zmAgStartup(bool asService)
{
    zmUpdaterRuntimeInit();
    zmSocketSetTimeoutsMs(kSocketTimeoutMs, kSocketTimeoutMs, kSocketTimeoutMs);
    zmLogSetCap(ZM_LOG_CAP_DEFAULT);
    g_st = zmAgUpdState();
    zmUpdLinkReset();
    g_nextFileCheck = g_nextRestartCheck = -1;
    g_firstPass = true;

    std::string home;
    if (!asService || !zmRegGetServiceHomeDir(ZM_AGUPDATER_SERVICE, &home))
        home = zmGetCwd();
    if (chdir(home.c_str()) == 0)
        home = zmGetCwd();
    zmHomeSet(home.c_str());
    if (zmOverrideExists("memchk", 0))
        zmUpdaterHeapChecks();

    makeFolders();
    zmStateStamp("startupdate");
    zmCrc32TableInit();
    zmDebugMutexInit();
    zmWatchLoopOpenLogs(zmWatchAgent, &g_loop);
    zmDbgUpdate = g_loop.log; // one record for update.dbg: the watch lines go there too
    zmFileDeleteSetLog(&zmDbgUpdate);
    zmDebugRecAllocate("updateErrors.dbg", &zmDbgUpdateErrors);
    zmDebugOpen(&zmDbgUpdateErrors, 1);

    zmDebugLog(ulog(), "main(): Working Dir: %s\n", home.c_str());
    zmDebugLog(ulog(), "main(): Update Version: %s\n", ZM_AGUPDATE_VERSION);
    zmOsIdRead(&g_st.osId);
    zmDebugLog(ulog(), "main(): OSID: '%s'.\n", g_st.osId.c_str());
    findAgent();
    readAgentType();
    zmWatchLoopStart(zmWatchAgent, ZM_AGUPDATE_VERSION, &g_loop);

    readRemoteCfg();
    zmDebugLog(ulog(), "main(): Initializing Windows sockets.\n");
    zmSocketStartup();
    resolveServer();

    std::string text;
    while (!zmServiceOpenControlManager(&text, zmServiceTextsUpdater)) {
        zmDebugLog(ulog(), "main(): zmServiceOpenControlManager() failed. Will try again in 1 minute.");
        zmPlatSleep(ZM_AG_RETRY_SHORT_MS);
    }
    while (!zmUpdComGeneratePwd(&g_st.rec)) {
        zmDebugLog(ulog(), "main(): Generating pwd failed. ErrMsg: %s\n", g_st.rec.err.c_str());
        zmDebugLog(ulog(), "main(): Will try again in 1 minute.\n");
        zmPlatSleep(ZM_AG_RETRY_SHORT_MS);
    }
    zmDebugLog(ulog(), "main(): Generating pwd was successful.\n");
    g_zmUpdLink.version = ZM_AGUPDATE_VERSION;
    g_zmUpdLink.agentType = g_st.agentType;
    supportRecord();
    zmDebugLog(ulog(), "main(): Entering Main Loop.\n");
    return 1;
}

void zmAgMainPass()
{
    if (g_firstPass) {
        g_firstPass = false;
        zmWatchStep(zmWatchAgent, g_loop.limitKb, &g_loop.state, &g_loop.log);
        buildComponentList(&g_st.components, g_st.osId, g_st.agentType, ulog());
    }
    time_t now = zmPlatNow();
    zmUpdBusyCheck();
    if (dueEvery(now, &g_nextRestartCheck, ZM_AG_RESTART_CHECK_INTERVAL))
        zmRestartAgentIfRequested(ZM_AGENT_SERVICE, ulog());
    g_loop.inSync = g_st.answered ? g_st.inSync : -1;
    zmWatchLoopPass(&g_loop);
    if (dueEvery(now, &g_nextFileCheck, ZM_AG_FILE_CHECK_INTERVAL))
        doFileChecks(g_st.osId, ulog());
    doUpdateCheckWrapper(&g_st);
    doUpdateGetWrapper(&g_st);
    if (zmOverrideExists("memdump", 1)) {
        zmDebugLog(ulog(), "zmMainLoop(): Memory Dump of Active Component List:");
        zmComponentLogActive(g_st.components, false, ulog());
    }
    zmSupportPass(&g_support);
}

void zmAgEnd()
{
    if (zmNetIsValid(g_st.rec.sock))
        zmUpdSocketClose(&g_st.rec);
    zmDbgUpdate = nullptr;
    zmWatchLoopEnd(&g_loop);
    zmDebugRecFree(&zmDbgUpdateErrors);
}

void zmAgentUpdaterMainLoop(bool asService)
{
    zmAgStartup(asService);
    for (;;) {
        zmAgMainPass();
        zmPlatSleep(1000);
    }
}
