#include "robot/robotrun.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/locale.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/optable.h"
#include "common/override.h"
#include "common/priority.h"
#include "common/sishelp.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "common/svcshell.h"
#include "common/webclient.h"
#include "robot/console.h"
#include "robot/robotcmds.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "zm/platform/clock.h"
#include "zm/platform/env.h"
#include "zm/platform/locale.h"
#include "zm/platform/platform.h"
#include "zm/platform/thread.h"

namespace
{

std::atomic<void (*)()> g_addon{nullptr}, g_poll{nullptr};
std::atomic<void (*)()> g_pollInit{nullptr}, g_remoteControl{nullptr};

void runStep(std::atomic<void (*)()> &step)
{
    if (void (*fn)() = step.load())
        fn();
}

void printUsage(const char *program, FILE *out)
{
    std::fprintf(out, "Syntax: %s [one of the options below]\n", program);
    std::fputs("  -install       Installs as a Windows Service.\n", out);
    std::fputs("  -remove        Removes the installed Windows Service.\n", out);
    std::fputs("  -n             Run in cmd prompt.\n", out);
}

void optRun(int, char **, FILE *)
{
    zmRobotRun();
}

void optQa(int, char **, FILE *)
{
    g_zmRobot.qa = 1;
    zmRobotRun();
}

void optVersion(int, char **, FILE *out)
{
    std::fprintf(out, "%s\n", g_zmRobot.version.c_str());
}

void optInstall(int, char **, FILE *out)
{
    std::fputs("Install is no longer a valid parameter!\n", out);
}

void optRemove(int, char **, FILE *out)
{
    std::fputs("Remove is no longer a valid parameter!\n", out);
}

void optRegister(int, char **, FILE *out)
{
    std::fputs("Register is no longer a valid parameter!\n", out);
}

const zmOptionRow kOptions[] = {
    {"n", optRun},
    {"qa", optQa},
    {"c", zmRobotConsoleCmd},
    {"reglocal", zmRobotConsoleRegLocal},
    {"url", zmRobotConsoleUrl},
    {"getgroups", zmGetGroups},
    {"testweb", zmRobotConsoleTestWeb},
    {"hostname", zmRobotConsoleHostname},
    {"computer", zmRobotConsoleComputer},
    {"robotid", zmRobotConsoleRobotId},
    {"wol", zmRobotConsoleWol},
    {"services", zmRobotConsoleServices},
    {"capture", zmRobotConsoleCapture},
    {"ts", zmRobotConsoleTs},
    {"commands", zmRobotConsoleCommands},
    {"termapp", zmRobotConsoleTermApp},
    {"portcheck", zmRobotConsolePortCheck},
    {"summary", zmRobotConsoleSummary},
    {"vnc", zmRobotConsoleVnc},
    {"v", optVersion},
    {"install", optInstall},
    {"remove", optRemove},
    {"register", optRegister},
};

const zmOptionRow *findOption(int argc, char **argv)
{
    return zmOptionSelect(kOptions, sizeof kOptions / sizeof kOptions[0], &kOptions[0], argc, argv);
}

std::string givenUrl(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-u") == 0)
            return argv[i + 1];
    return "";
}

void signalHandler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return;
    zmDebugLog2(zmRobotMainLog(), "signal_handler(): Caught SIGINT. Shutting down!!!\n");
    std::_Exit(0);
}

// The locale check of main: 1 to go on; else the text printed and kept.
int settleLocale()
{
    return zmLocaleSettleEnglish({"log" ZM_PATH_SEP_STR "tdwlrobot.dbg", "\n", "\n", false},
                                 &g_zmRobot.locale);
}

void spawn(const char *name, void (*body)())
{
    zmDebugLog2(zmRobotMainLog(), "zmMainSpawnThreads(): Spawning %s thread...\n", name);
    std::string err;
    if (!zmCreateThread(body, &err)) {
        zmDebugLog2(zmRobotMainLog(), "zmMainSpawnThreads(): Spawning %s thread failed: %s.\n", name,
                    err.c_str());
        return;
    }
    zmDebugLog2(zmRobotMainLog(), "zmMainSpawnThreads(): Spawning %s thread was successful.\n", name);
}

// A writer killed between its write and its rename (a registration's
// keys, a state file) left a temporary file nothing else would remove.
void removeStaleTemps()
{
    constexpr int kDepth = 3;
    int removed = 0;
    char err[ZM_ERR_LEN] = "";
    int ok = zmFileRemoveStaleTemps(g_zmRobot.home.c_str(), kDepth, &removed, err);
    if (removed > 0)
        zmDebugLog2(zmRobotMainLog(), "main(): Removed %d temporary files left by ended processes.\n",
                    removed);
    if (!ok)
        zmDebugLogText(zmRobotMainLog(), err);
}

} // namespace

void zmRobotSetThread(zmRobotThreadName name, void (*body)())
{
    (name == zmRobotThreadName::Addon ? g_addon : g_poll).store(body);
}

void zmRobotSetMainStep(zmRobotStep step, void (*fn)())
{
    (step == zmRobotStep::PollInit ? g_pollInit : g_remoteControl).store(fn);
}

const char *zmRobotOptionSelect(int argc, char **argv)
{
    return zmOptionSelectName(kOptions, sizeof kOptions / sizeof kOptions[0], &kOptions[0], "usage", argc,
                              argv);
}

int zmRobotMain(int argc, char **argv)
{
    if (!settleLocale())
        return 0;
    // An empty $WINDIR counts as no folder.
    std::string winDir = zmPlatWindowsFolder(false);
    if (!winDir.empty()) {
        g_zmRobot.winDir = winDir;
        g_zmRobot.cmdExe = winDir + ZM_PATH_SEP_STR "system32" ZM_PATH_SEP_STR "cmd.exe";
    }
    zmWebSetVersion(g_zmRobot.version.c_str());
    g_zmRobot.url = givenUrl(argc, argv);
    zmGetWebServiceUrl(g_zmRobot.url.empty() ? nullptr : g_zmRobot.url.c_str());
    zmWsaStartupOnce();
    const zmOptionRow *row = findOption(argc, argv);
    if (row)
        row->action(argc, argv, stdout);
    else
        printUsage(argv[0], stdout);
    std::fflush(stdout);
    return 0;
}

void zmMakeDirs()
{
    const char *const folders[] = {"tmp",        "tmp" ZM_PATH_SEP_STR "download",     "log",    "override",
                                   "production", "production" ZM_PATH_SEP_STR "addon", "custom", "addon"};
    for (const char *f : folders)
        zmDirMake(zmHomePath(f).c_str());
}

int zmRobotStartUp()
{
    zmSvcCatchStopSignals(signalHandler);
    g_zmRobot.home = zmGetCwd();
    zmHomeSet(g_zmRobot.home.c_str());
    if (chdir(g_zmRobot.home.c_str()) != 0)
        return 0;
    zmDebugMutexInit();
    zmMakeDirs();
    zmCrc32TableInit();
    zmDebugRecAllocate("main.dbg", zmRobotMainLog());
    zmDebugOpen(zmRobotMainLog(), 1);
    zmWebSetLog(zmRobotMainLog());
    zmFileDeleteSetLog(nullptr);
    // The library's own lines (the priority switch) go to the program's main log.
    zmDbgAgent = *zmRobotMainLog();
    zmDebugRec **log = zmRobotMainLog();
    zmDebugLog2(log, "main(): Version: '%s'\n", g_zmRobot.version.c_str());
    removeStaleTemps();
    zmFileWriteText(zmHomePath("version").c_str(), g_zmRobot.version.c_str(), 0);
    std::unique_ptr<char, decltype(&std::free)> osId(zmGetOsId(), &std::free);
    std::unique_ptr<char, decltype(&std::free)> major(zmOsMajorFromOsId(osId.get()), &std::free);
    g_zmRobot.osId = osId ? osId.get() : "Unknown";
    g_zmRobot.osMajor = major ? major.get() : "";
    zmDebugLog2(log, "main(): OSID: '%s'.\n", g_zmRobot.osId.c_str());
    zmDebugLog2(log, "main(): OS Major: '%s'.\n", g_zmRobot.osMajor.c_str());
    if (g_zmRobot.locale.empty())
        zmDebugLog2(log, "main(): Locale = 'Unknown'.\n");
    else
        zmDebugLog2(log, "main(): Locale = '%s'.\n", g_zmRobot.locale.c_str());
    if (g_zmRobot.winDir.empty()) {
        zmDebugLog2(log, "main(): COULD NOT GET WINDIR ENVIRONMENT VARIABLE. Exiting.\n");
        return 0;
    }
    zmDebugLog2(log, "main(): Win Dir = '%s'.\n", g_zmRobot.winDir.c_str());
    zmDebugLog2(log, "main(): Initializing Windows socket...\n");
    if (!zmWsaStartupOnce()) {
        zmDebugLog2(log, "main(): Initializing Windows socket failed.\n");
        return 0;
    }
    zmDebugLog2(log, "main(): Initializing Windows socket was Success.\n");
    g_zmRobot.p5 = 2;
    zmCheckEncryption();
    zmDebugLog2(log, "main(): GO URL:      '%s'.\n", zmWebServiceUrl().c_str());
    zmDebugLog2(log, "main(): Go URL Host: '%s'.\n", zmWebServiceHost().c_str());
    zmWebInit();
    runStep(g_pollInit);
    zmServiceInit();
    runStep(g_remoteControl);
    return 1;
}

void zmMainSpawnThreads()
{
    // Threads whose part is not connected in this build are not started.
    if (void (*addon)() = g_addon.load())
        spawn("addon", addon);
    spawn("robot", robotThread);
    if (void (*poll)() = g_poll.load())
        spawn("poll", poll);
}

void zmCheckLowPriority()
{
    // The same 60-s switch as the desktop agent's.
    zmLowPriorityCheck();
}

void zmRobotRun()
{
    if (!zmRobotStartUp())
        zmRobotExit();
    zmMainSpawnThreads();
    zmDebugLog2(zmRobotMainLog(), "main(): Entering main loop.\n");
    for (;;) {
        zmCheckLowPriority();
        runStep(g_remoteControl);
        zmPlatSleep(1000);
    }
}
