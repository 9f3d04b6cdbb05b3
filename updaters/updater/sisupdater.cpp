#include "updaters/updater/sisupdater.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/locale.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/optable.h"
#include "common/override.h"
#include "common/priority.h"
#include "common/sishelp.h"
#include "common/sissvc.h"
#include "common/svcshell.h"
#include "common/webclient.h"
#include "updaters/core/watch.h"
#include "zm/platform/clock.h"
#include "zm/platform/locale.h"
#include "zm/platform/platform.h"
#include "zm/platform/scm.h"

zmDebugRec *zmDbgUpdaterMain = nullptr;

namespace
{
zmWatchLoop g_watch;
int g_lastLevel = 0;
std::string g_locale;

[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    _exit(0);
}

void say(const char *format, const std::string &value)
{
    zmLog(&zmDbgUpdaterMain, 0, format, value.c_str());
}

const ZmSvcShell kShell = {
    .name = ZM_SISUPD_SERVICE,
    .worker = zmUpdaterMainLoop,
    .consoleEnd =
        [](int) { zmLog(&zmDbgUpdaterMain, 0, "signal_handler(): Caught SIGINT. Shutting down!!!\n"); },
    .stopControls = ZM_SERVICE_ACCEPT_STOP | ZM_SERVICE_ACCEPT_SHUTDOWN,
    // The home is the agent service's folder, so nothing is recorded here.
    .endAfterStop = true,
};

void optService(int, char **, FILE *)
{
    zmSvcShellDispatch(&kShell);
}

void optRun(int, char **, FILE *)
{
    zmSvcShellCatchSignals(&kShell);
    zmUpdaterMainLoop();
}

void optInstall(int, char **, FILE *)
{
    zmSvcInstall(&kShell);
}

void optRemove(int, char **, FILE *)
{
    zmSvcRemove(ZM_SISUPD_SERVICE);
}

void optVersion(int, char **, FILE *out)
{
    std::fprintf(out, "%s\n", ZM_SISUPD_VERSION);
}

void optCleanup(int, char **, FILE *)
{
    zmCleanup();
}

const zmOptionRow kOptions[] = {
    {"install", optInstall}, {"remove", optRemove}, {"n", optRun}, {"v", optVersion}, {"cleanup", optCleanup},
};

void usage(const char *program, FILE *out)
{
    std::fprintf(out, "Syntax: %s [one of the options below]\n", program);
    std::fputs("  -install       Installs as a Windows Service.\n", out);
    std::fputs("  -remove        Removes the installed Windows Service.\n", out);
    std::fputs("  -n             Run in cmd prompt.\n", out);
}

// The home: the folder of the agent service's program when running as the
// service, else the current folder.
std::string findHome()
{
    std::string home = zmGetCwd();
    if (zmSvcShellIsService()) {
        std::unique_ptr<char, decltype(&std::free)> folder(zmServiceGetImagePath(ZM_SISUPD_AGENT),
                                                           &std::free);
        if (folder && *folder.get())
            home = folder.get();
    }
    return home;
}

void logLevelCheck()
{
    int level = zmLogLevelFromOverride();
    zmLogSetLevel(level);
    if (level != g_lastLevel) {
        g_lastLevel = level;
        zmLog(&zmDbgUpdaterMain, 0, "zmInstallCheck(): Global Log Level is now %d.\n", level);
    }
}
} // namespace

int zmSisUpdaterLocale()
{
    std::string name;
    int set = 0;
    int english =
        zmLocaleSettleEnglish({"log" ZM_PATH_SEP_STR "tdwlupdateError.dbg", "\n", "", true}, &name, &set);
    g_locale = set ? name : "";
    return english;
}

int zmSisUpdaterMain(int argc, char **argv)
{
    if (!zmSisUpdaterLocale())
        return 0;
    if (zmOptionIsNone(argc, argv)) {
        optService(argc, argv, stdout);
    } else if (const zmOptionRow *row =
                   zmOptionFind(kOptions, sizeof kOptions / sizeof kOptions[0], argv[1])) {
        row->action(argc, argv, stdout);
    } else {
        usage(argv[0], stdout);
    }
    std::fflush(nullptr);
    return 0;
}

void zmUpdaterStartUp()
{
    zmLogSetCap(10485760);
    zmDebugMutexInit();
    zmLogSetLevel(0);
    std::string home = findHome();
    if (chdir(home.c_str()) != 0)
        home = zmGetCwd();
    zmHomeSet(home.c_str());
    zmCrc32TableInit();
    for (const char *f : {"tmp", "tmp" ZM_PATH_SEP_STR "download", "log", "override", "production"})
        zmDirMake(zmHomePath(f).c_str());
    zmWatchLoopOpenLogs(zmWatchSister, &g_watch);
    zmDbgUpdaterMain = g_watch.log;
    // The library's own lines (the priority switch, deletes) go here too.
    zmDbgAgent = g_watch.log;
    zmFileDeleteSetLog(nullptr);
    say("main(): Version: '%s'\n", ZM_SISUPD_VERSION);
    std::unique_ptr<char, decltype(&std::free)> osId(zmGetOsId(), &std::free);
    say("main(): OSID: '%s'.\n", osId ? osId.get() : "Unknown");
    if (g_locale.empty())
        zmLog(&zmDbgUpdaterMain, 0, "main(): Locale = 'Unknown'.\n");
    else
        say("main(): Locale = '%s'.\n", g_locale);
    zmLog(&zmDbgUpdaterMain, 0, "main(): Initializing Windows socket...\n");
    if (!zmWsaStartupOnce()) {
        zmLog(&zmDbgUpdaterMain, 0, "main(): Initializing Windows socket failed.\n");
        endProcess();
    }
    zmLog(&zmDbgUpdaterMain, 0, "main(): Initializing Windows socket was Success.\n");
    zmWebInit();
    zmServiceInit();
    zmWatchLoopStart(zmWatchSister, nullptr, &g_watch);
    zmLog(&zmDbgUpdaterMain, 0, "main(): Checking if migration cleanup needed from old TDWL...\n");
    zmMigration();
}

void zmUpdaterPass()
{
    zmLowPriorityCheck();
    zmWatchLoopPass(&g_watch);
    logLevelCheck();
    zmAgentReplaceCheck();
    zmDownloadCheck([] { zmWatchLoopPass(&g_watch); });
    zmForceAgentRestart();
}

void zmUpdaterMainLoop()
{
    zmUpdaterStartUp();
    zmLog(&zmDbgUpdaterMain, 0, "main(): Entering main loop.\n");
    for (;;) {
        zmUpdaterPass();
        zmPlatSleep(3000);
    }
}

void zmUpdaterReset()
{
    g_lastLevel = 0;
    zmLogSetLevel(0);
    g_watch = zmWatchLoop();
    zmUpdaterTimersReset();
    zmDownloadTimerReset();
}
