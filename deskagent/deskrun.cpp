#include "deskagent/deskrun.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/locale.h"
#include "common/memory.h"
#include "common/optable.h"
#include "common/override.h"
#include "common/priority.h"
#include "common/sha1.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "common/svcshell.h"
#include "common/webclient.h"
#include "deskagent/deskstate.h"
#include "deskagent/deskweb.h"
#include "deskagent/identity.h"
#include "deskagent/install.h"
#include "deskagent/supervise.h"
#include "zm/platform/clock.h"
#include "zm/platform/env.h"
#include "zm/platform/locale.h"
#include "zm/platform/platform.h"
#include "zm/platform/scm.h"
#include "zm/platform/thread.h"

namespace
{

std::atomic<void (*)()> g_steps[5];

void runStep(zmDeskStep step)
{
    if (void (*fn)() = g_steps[static_cast<int>(step)].load())
        fn();
}

using Text = std::unique_ptr<char, decltype(&std::free)>;

std::string argAfter(int argc, char **argv, const char *option)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    return "";
}

// The locale check of the entry: 1 to go on; else the text printed and kept.
int settleLocale()
{
    return zmLocaleSettleEnglish({"log" ZM_PATH_SEP_STR "agent.dbg", "", "", true}, &g_zmDesk.locale);
}

[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    _exit(0);
}

// A stop's own part: its line, the products ended, the manager's handle let go.
void serviceStop()
{
    zmDebugLog2(&zmDbgDeskAgent, "ServiceStop(): We are being stopped via the SMC.\n");
    g_zmDesk.stop = 1;
    runStep(zmDeskStep::ProductKillAll);
    zmServiceReset();
}

void consoleEnd(int)
{
    zmDebugLog2(&zmDbgDeskAgent, "signal_handler(): Caught SIGINT. Shutting down!!!\n");
    g_zmDesk.stop = 1;
    runStep(zmDeskStep::ProductKillAll);
}

const ZmSvcShell kShell = {
    .name = ZM_DESK_SERVICE,
    .worker = runDesktopAgent,
    .stop = serviceStop,
    .consoleEnd = consoleEnd,
    .stopControls = ZM_SERVICE_ACCEPT_STOP | ZM_SERVICE_ACCEPT_SHUTDOWN,
    // The service may show itself on the desktop; its home is read from its
    // image path at start, so none is recorded.
    .recordHome =
        [](const char *) {
            char text[ZM_ERR_LEN] = "";
            zmServiceChangeAllowInteractWithDesktop(ZM_DESK_SERVICE, 1, text);
        },
    .endAfterStop = true,
};

// --- options ------------------------------------------------------------------------
void optService(int, char **, FILE *)
{
    zmSvcShellDispatch(&kShell);
}

void optRun(int, char **, FILE *)
{
    runDesktopAgent();
}

void optInstall(int, char **, FILE *)
{
    zmSvcInstall(&kShell);
}

void optRemove(int, char **, FILE *)
{
    // The VNC server of our C6 lies under the service's home.
    Text folder(zmServiceGetImagePath(ZM_DESK_SERVICE), &std::free);
    zmHomeSet(folder && *folder.get() ? folder.get() : zmGetCwd().c_str());
    zmVncServiceRemove();
    zmSvcRemove(ZM_DESK_SERVICE);
}

void optVncStop(int, char **, FILE *out)
{
    g_zmDesk.home = zmGetCwd();
    zmHomeSet(g_zmDesk.home.c_str());
    zmMutexInit(&zmMutexProcess, "process");
    zmInstallSpecialCases("C6");
    std::fputs("VNC stopped.\n", out);
}

void optMigrate(int, char **, FILE *)
{
    g_zmDesk.home = zmGetCwd();
    zmHomeSet(g_zmDesk.home.c_str());
    zmMigrateRobotKeys();
}

void optRegister(int argc, char **argv, FILE *)
{
    zmConsoleRegister(argc, argv, 0);
}

void optRegLocal(int argc, char **argv, FILE *)
{
    zmConsoleRegister(argc, argv, 1);
}

void optVersion(int, char **, FILE *out)
{
    std::fprintf(out, "%s\n", g_zmDesk.version.c_str());
}

void optGetGroups(int argc, char **argv, FILE *)
{
    zmConsoleGetGroups(argc, argv);
}

void optSas(int argc, char **argv, FILE *)
{
    zmConsoleSas(argc, argv);
}

void optUrl(int argc, char **argv, FILE *)
{
    zmConsoleUrlTest(argc, argv);
}

void optSha1(int argc, char **argv, FILE *out)
{
    zmConsoleSha1(argc, argv, out);
}

enum : unsigned { SKIP_REGISTRY_URL = 1 };

const zmOptionRow kService = {"service", optService};
const zmOptionRow kOptions[] = {
    {"install", optInstall},
    {"remove", optRemove},
    {"n", optRun},
    {"qa", optRun},
    {"migrate", optMigrate},
    {"register", optRegister, SKIP_REGISTRY_URL},
    {"reglocal", optRegLocal},
    {"v", optVersion},
    {"getgroups", optGetGroups, SKIP_REGISTRY_URL},
    {"sas", optSas},
    {"sha1", optSha1},
    {"url", optUrl},
    {"vncstop", optVncStop},
};

// The service row, an option's row, or NULL for an option nobody knows.
const zmOptionRow *findOption(int argc, char **argv)
{
    return zmOptionSelect(kOptions, sizeof kOptions / sizeof kOptions[0], &kService, argc, argv);
}

void logLine(const char *format, const std::string &value)
{
    zmDebugLog2(&zmDbgDeskAgent, format, value.c_str());
}

void setSas(ZmDword on)
{
    zmRegCreateKey(ZM_SAS_KEY);
    zmRegWriteDword(ZM_HKEY_LOCAL_MACHINE, ZM_SAS_KEY, "SoftwareSASGeneration", on);
}

// An interval timer of the main loop: 1 when due, and then due again in seconds.
int due(zmTimer *timer, int64_t seconds)
{
    int64_t now = zmTickSeconds();
    if (!zmTimeIsDue(timer, now))
        return 0;
    zmNextTimeAdd(timer, now, seconds);
    return 1;
}

// The install tick: the log level of `loglevel`, then the install step.
void installTick()
{
    static zmTimer timer;
    if (!due(&timer, 10))
        return;
    zmLogSetLevel(zmLogLevelFromOverride());
    runStep(zmDeskStep::Install);
}

} // namespace

void zmDeskSetStep(zmDeskStep step, void (*fn)())
{
    g_steps[static_cast<int>(step)].store(fn);
}

const char *zmDeskOptionSelect(int argc, char **argv)
{
    return zmOptionSelectName(kOptions, sizeof kOptions / sizeof kOptions[0], &kService, "none", argc, argv);
}

int zmDeskMain(int argc, char **argv)
{
    if (!settleLocale())
        return 0;
    // Linux sets no $WINDIR: the layer's folder then, and start-up ends
    // without one.
    g_zmDesk.winDir = zmPlatWindowsFolder(true);
    zmCrc32TableInit();
    g_zmDesk.stop = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-u") == 0)
            g_zmDesk.givenUrl = argv[i + 1];
    const zmOptionRow *row = findOption(argc, argv);
    zmWebSetVersion(g_zmDesk.version.c_str());
    zmDeskUseClient();
    zmSetUrlBase(row && (row->flags & SKIP_REGISTRY_URL) ? 1 : 0);
    zmWsaStartupOnce();
    Text major(nullptr, &std::free);
    if (row && row != &kService && std::strcmp(row->name, "n") && std::strcmp(row->name, "qa")) {
        // The tools post the OS major too.
        Text osId(zmGetOsId(), &std::free);
        major.reset(zmOsMajorFromOsId(osId.get()));
        g_zmDesk.osId = osId ? osId.get() : "Unknown";
        g_zmDesk.osMajor = major ? major.get() : "";
    }
    if (row)
        row->action(argc, argv, stdout);
    std::fflush(stdout);
    return 0;
}

int zmDeskStartUp()
{
    // A service has them taken already.
    zmSvcShellCatchSignals(&kShell);
    zmLogSetCap(10485760);
    zmDebugMutexInit();
    zmLogSetLevel(0);
    std::string home = zmGetCwd();
    if (zmSvcShellIsService()) {
        Text folder(zmServiceGetImagePath(ZM_DESK_SERVICE), &std::free);
        if (folder && *folder.get())
            home = folder.get();
    }
    if (chdir(home.c_str()) == 0)
        g_zmDesk.home = home;
    else
        g_zmDesk.home = zmGetCwd();
    zmHomeSet(g_zmDesk.home.c_str());
    zmCrc32TableInit();
    const char *const folders[] = {
        "production", "tmp",  "tmp" ZM_PATH_SEP_STR "download", "tmp" ZM_PATH_SEP_STR "install", "log",
        "override",   "state"};
    for (const char *f : folders)
        zmDirMake(zmHomePath(f).c_str());
    zmDebugRecAllocate("agent.dbg", &zmDbgDeskAgent);
    zmDebugOpen(&zmDbgDeskAgent, 1);
    zmDebugRecAllocate("products.dbg", &zmDbgDeskProducts);
    zmDebugOpen(&zmDbgDeskProducts, 1);
    zmFileDeleteSetLog(nullptr);
    // The library's own lines (the priority switch) go to agent.dbg.
    zmDbgAgent = zmDbgDeskAgent;
    zmMutexTraceSetPrefix("mutex-");
    zmMutexTraceSet(zmOverrideExists("logmutex", 0), ZM_LOG_CAP_DEFAULT);
    zmMutexInit(&zmMutexDebug, "debug");

    Text osId(zmGetOsId(), &std::free);
    Text major(zmOsMajorFromOsId(osId.get()), &std::free);
    g_zmDesk.osId = osId ? osId.get() : "Unknown";
    g_zmDesk.osMajor = major ? major.get() : "";
    logLine("main(): Version: '%s'\n", g_zmDesk.version);
    logLine("main(): OSID: '%s'.\n", g_zmDesk.osId);
    logLine("main(): OS Major: '%s'.\n", g_zmDesk.osMajor);
    if (g_zmDesk.locale.empty())
        zmDebugLog2(&zmDbgDeskAgent, "main(): Locale = 'Unknown'.\n");
    else
        logLine("main(): Locale = '%s'.\n", g_zmDesk.locale);
    if (g_zmDesk.winDir.empty()) {
        zmDebugLog2(&zmDbgDeskAgent, "main(): COULD NOT GET WINDIR ENVIRONMENT VARIABLE. Exiting.\n");
        return 0;
    }
    logLine("main(): Win Dir = '%s'.\n", g_zmDesk.winDir);
    zmDebugLog2(&zmDbgDeskAgent, "main(): Initializing Windows socket...\n");
    if (!zmWsaStartupOnce()) {
        zmDebugLog2(&zmDbgDeskAgent, "main(): Initializing Windows socket failed.\n");
        return 0;
    }
    zmDebugLog2(&zmDbgDeskAgent, "main(): Initializing Windows socket was Success.\n");
    if (zmSvcShellIsService()) {
        char text[ZM_ERR_LEN] = "";
        if (zmServiceChangeAllowInteractWithDesktop(ZM_DESK_SERVICE, 1, text))
            zmDebugLog2(&zmDbgDeskAgent, "main(): zmServiceChangeAllowInteractWithDesktop() Success.\n");
        else
            logLine("main(): zmServiceChangeAllowInteractWithDesktop() FAILED! %s\n", text);
    }
    zmMutexInit(&zmMutexProductList, "productList");
    zmWebInit();
    zmAgentInit();
    zmCheckEncryption();
    if (!zmUrlBaseIsDefault())
        logLine("main(): URL Base:      '%s'.\n", g_zmDesk.urlBase);
    zmMutexInit(&zmMutexInstall, "install");
    zmMutexInit(&zmMutexProcess, "process");
    runStep(zmDeskStep::Install);
    zmPlatSleep(1000);
    runStep(zmDeskStep::LoadProducts);
    zmPlatSleep(1000);
    zmServiceInit();
    return 1;
}

void zmMainSpawnThreads()
{
    // The communication thread comes with its own Part; until it is
    // connected nothing is started.
    void (*com)() = g_steps[static_cast<int>(zmDeskStep::ComThread)].load();
    if (!com)
        return;
    zmDebugLog2(&zmDbgDeskAgent, "zmMainSpawnThreads(): Spawning com thread...\n");
    std::string err;
    if (!zmCreateThread(com, &err)) {
        zmDebugLog2(&zmDbgDeskAgent, "zmMainSpawnThreads(): Spawning com thread failed: %s.\n", err.c_str());
        return;
    }
    zmDebugLog2(&zmDbgDeskAgent, "zmMainSpawnThreads(): Spawning com thread was successful.\n");
}

void zmCheckSAS()
{
    static zmTimer timer;
    if (!due(&timer, 10))
        return;
    std::fputs("Checking SAS...\n", stdout);
    std::fflush(stdout);
    if (zmOverrideExists("sason", 1)) {
        zmDebugLog2(&zmDbgDeskAgent, "zmCheckSAS(): Turning SAS on.\n");
        setSas(1);
    }
    if (zmOverrideExists("sasoff", 1)) {
        zmDebugLog2(&zmDbgDeskAgent, "zmCheckSAS(): Turning SAS off.\n");
        setSas(0);
    }
}

void zmDeskMainPass()
{
    zmLowPriorityCheck();
    zmCheckSAS();
    installTick();
    // The product check keeps its own next-due time.
    runStep(zmDeskStep::ProductCheck);
}

void runDesktopAgent()
{
    if (!zmDeskStartUp())
        endProcess();
    zmMainSpawnThreads();
    zmDebugLog2(&zmDbgDeskAgent, "main(): Entering main loop.\n");
    for (;;) {
        zmDeskMainPass();
        zmPlatSleep(1000);
    }
}

void zmConsoleSas(int argc, char **argv)
{
    const char *arg = argc > 2 ? argv[2] : "";
    if (std::strcmp(arg, "-on") == 0) {
        setSas(1);
        std::fputs("SAS has been turned on.\n", stdout);
    } else if (std::strcmp(arg, "-off") == 0) {
        setSas(0);
        std::fputs("SAS has been turned off.\n", stdout);
    } else {
        ZmDword v = zmRegReadDword(ZM_HKEY_LOCAL_MACHINE, ZM_SAS_KEY, "SoftwareSASGeneration");
        std::fputs(v == 1 ? "SAS is on.\n" : "SAS is off.\n", stdout);
    }
}

void zmConsoleSha1(int argc, char **argv, FILE *out)
{
    Text hex(argc > 2 ? zmSha1Hex(argv[2]) : nullptr, &std::free);
    std::fprintf(out, "%s\n", hex ? hex.get() : "<No Output>");
}

void zmConsoleUrlTest(int argc, char **argv)
{
    std::string target = argAfter(argc, argv, "-f");
    std::string url = argAfter(argc, argv, "-u");
    int timeout = std::atoi(argAfter(argc, argv, "-t").c_str());
    if (timeout <= 0)
        timeout = 10;
    if (url.empty())
        url = zmDeskUrlTestAddress();
    int debug = 0;
    for (int i = 2; i < argc; ++i)
        debug = debug || std::strcmp(argv[i], "-debug") == 0;
    std::string server = argAfter(argc, argv, "-ps");
    std::string auth = argAfter(argc, argv, "-pa");
    std::string portText = argAfter(argc, argv, "-pp");
    int port = portText.empty() ? 80 : std::atoi(portText.c_str());
    const char *t = target.c_str();
    if (debug) {
        zmRegisterOut("URL: '" + url + "'\n", t);
        zmRegisterOut("Timeout: " + std::to_string(timeout) + "\n", t);
        if (server.empty()) {
            zmRegisterOut("Use Proxy: False\n", t);
        } else {
            zmRegisterOut("Use Proxy: True\n", t);
            zmRegisterOut("   Server: '" + server + "'\n", t);
            zmRegisterOut("   Port: " + std::to_string(port) + "\n", t);
            if (auth.empty()) {
                zmRegisterOut("   Use Auth: False\n", t);
            } else {
                zmRegisterOut("   Use Auth: True\n", t);
                zmRegisterOut("      Auth: '" + auth.substr(0, auth.find(':')) + ":xxxxxxxx'\n", t);
            }
        }
    }
    zmWebSetProxy(server.c_str(), port, server.empty() ? "" : auth.c_str());
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.url = url;
    request.timeout = timeout;
    request.tries = 2;
    request.pause = 1;
    char err[ZM_ERR_LEN] = "";
    Text body(zmUrlGet(&request, err), &std::free);
    if (request.responseCode == 200 && request.curlResult == 0)
        zmRegisterOut("GOOD\nRetrieval Time:  " + std::to_string(request.retrievalTime) + " ms\n", t);
    else if (std::strcmp(err, "TIMEOUT") == 0)
        zmRegisterOut("TIMEOUT", t);
    else
        zmRegisterOut("FAILED\nErrorCode: " + std::to_string(request.responseCode) + "\n", t);
}
