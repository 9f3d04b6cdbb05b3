#include "updaters/gatewayUpdate/gwupdater.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/statefile.h"
#include "common/svcctl.h"
#include "common/wire/frame.h"
#include "updaters/core/download.h"
#include "updaters/core/runtime.h"
#include "updaters/core/watch.h"
#include "updaters/gatewayUpdate/connect.h"
#include "updaters/gatewayUpdate/lists.h"
#include "updaters/gatewayUpdate/server.h"
#include "updaters/gatewayUpdate/settings.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
constexpr int kSocketTimeoutMs = 30000;

zmWatchLoop g_loop;
void (*g_exit)(int) = [](int code) {
    std::fflush(nullptr);
    _exit(code);
};

zmDebugRec **gwLog()
{
    return &g_loop.log;
}

void openLog(const char *name, zmDebugRec **rec)
{
    zmDebugRecAllocate(name, rec);
    zmDebugOpen(rec, 1);
}

// The home's folders, every one from the home down.
void makeFolders()
{
    for (const char *rel : {"log", "tmp", "tmp" ZM_PATH_SEP_STR "support", "state", "override", "bundle",
                            "support", "migrate", "tmp" ZM_PATH_SEP_STR "migrate"})
        zmDirMakePath(zmHomePath(rel).c_str());
}

void downloadSettings(const zmGwSettings &cfg, const std::string &osId, zmDownloadSettings *dl)
{
    dl->varId = cfg.varId;
    dl->gatewayId = cfg.gatewayId;
    dl->customerId = cfg.customerId;
    dl->osId = osId;
    dl->proxy.use = cfg.useProxy ? 1 : 0;
    dl->proxy.server = cfg.proxyServer;
    dl->proxy.login = cfg.proxyLogin;
    dl->proxy.password = cfg.proxyPassword;
    dl->mainLog = gwLog();
    zmDownloadSettingsReadHosts(dl);
}
} // namespace

void zmGwSetExit(void (*exitFn)(int code))
{
    g_exit = exitFn;
}

int zmGwStartup(bool asService, zmGwSettings *cfg)
{
    zmUpdaterRuntimeInit();
    zmSocketSetTimeoutsMs(kSocketTimeoutMs, kSocketTimeoutMs, kSocketTimeoutMs);
    zmLogSetCap(ZM_LOG_CAP_DEFAULT);

    std::string home;
    if (!asService || !zmRegGetServiceHomeDir(ZM_GWUPDATER_SERVICE, &home))
        home = zmGetCwd();
    if (chdir(home.c_str()) == 0)
        home = zmGetCwd();
    zmHomeSet(home.c_str());
    if (zmOverrideExists("memchk", 1))
        zmUpdaterHeapChecks();

    zmGwListsInit();
    zmBundleListInit(gwLog());
    zmWebDownloadFlag = 0;

    std::string osId;
    zmOsIdRead(&osId);
    zmCrc32TableInit();

    makeFolders();
    zmStateStamp("startgwupdate");

    zmDebugMutexInit();
    zmMutexOverride();
    *cfg = zmGwSettings();
    zmWatchLoopOpenLogs(zmWatchGateway, &g_loop);
    openLog("download.dbg", &zmDbgDownload);
    openLog("errors.dbg", &zmDbgErrors);
    openLog("troubleshoot.dbg", &zmDbgTroubleshoot);

    zmDebugLog(gwLog(), "Gateway Update Version: %s\n", ZM_GWUPDATE_VERSION);
    zmDebugLog(gwLog(), "Gateway Update OSID:    %s\n", osId.c_str());
    zmWatchLoopStart(zmWatchGateway, nullptr, &g_loop);

    zmCfgRead(cfg, 0, gwLog());
    const char *missing = cfg->gatewayId.empty()    ? "ERROR: No Gateway ID specified in gateway.ini.\n"
                          : cfg->varId.empty()      ? "ERROR: No Var ID specified in gateway.ini.\n"
                          : cfg->customerId.empty() ? "ERROR: No Customer ID specified in gateway.ini.\n"
                                                    : nullptr;
    if (missing) {
        zmDebugLog(gwLog(), "%s", missing);
        g_exit(0);
        return 0;
    }
    zmDebugLog(gwLog(), "Gateway ID:             %s\n", cfg->gatewayId.c_str());
    zmDebugLog(gwLog(), "VAR ID:                 %s\n", cfg->varId.c_str());
    zmDebugLog(gwLog(), "Customer ID:            %s\n", cfg->customerId.c_str());
    zmDebugLog(gwLog(), "Update Check Interval:   %d\n", cfg->updateCheckTime);
    zmDebugLog(gwLog(), "Rollback Check Interval: %d\n", cfg->rollbackCheckTime);

    zmDebugLog(gwLog(), "Initializing Windows sockets.\n");
    zmSocketStartup();
    std::string text;
    while (!zmServiceOpenControlManager(&text, zmServiceTextsUpdater)) {
        zmDebugLog(gwLog(), "zmServiceOpenControlManager() failed. Will try again in 1 minute.");
        zmPlatSleep(60000);
    }

    zmDebugLog(gwLog(), "Configuration Record:\n");
    zmDebugLog(gwLog(), "   Gateway Port:   %d\n", cfg->listenPort);
    zmDebugLog(gwLog(), "   Update Port:    %d\n", cfg->updatePort);
    zmDebugLog(gwLog(), "   Client Threads: %d\n", cfg->updateThreads);
    if (cfg->gatewayHostSet) {
        zmDebugLog(gwLog(), "   Gateway Proto:  Off\n");
        zmDebugLog(gwLog(), "   Gateway Host:   '%s'\n", cfg->gatewayHost.c_str());
    }

    zmTroubleshootLoad();
    zmTroubleshootLog(gwLog(), &zmDbgTroubleshoot);

    zmBundleListLoad();
    zmUpdateListLoad("Update List from Cache:\n", gwLog());

    zmServerOptions opt;
    zmServerOptionsFrom(*cfg, &opt);
    zmDownloadSettings dl;
    downloadSettings(*cfg, osId, &dl);
    zmStartServer(opt, dl);
    return 1;
}

void zmGwMainPass()
{
    zmWatchLoopPass(&g_loop);
    zmUpdateListCheck("Update List Changed:\n", gwLog());
    if (zmOverrideExists("memdump", 1)) {
        zmBundleListLog("Memory Dump of Bundle List:\n");
        zmUpdateListLog("Memory Dump of Update List:\n", 1, gwLog());
    }
}

void zmMainLoop(bool asService)
{
    zmGwSettings cfg;
    if (!zmGwStartup(asService, &cfg))
        g_exit(0);
    for (;;) {
        zmGwMainPass();
        zmPlatSleep(1000);
    }
}
