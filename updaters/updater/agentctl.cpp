// What the updater does to the desktop agent's service and to the older
// robot edition: the executable replaced on `updateagent`, the restart on
// `forceagentrestart`, and the one-time removal of the old services.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/filelock.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/procimage.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/sissvc.h"
#include "updaters/core/runtime.h"
#include "updaters/updater/sisupdater.h"
#include "zm/platform/clock.h"
#include "zm/platform/fileswap.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/programs.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"
#include "zm/platform/winerror.h"

#define SEP ZM_PATH_SEP_STR

namespace
{
zmTimer g_replaceTimer;

// A line of the updater's main log; a macro so that each format is checked
// against its values where it is written.
#define say(...) zmLog(&zmDbgUpdaterMain, 0, __VA_ARGS__)

// The state text of a service; "" when it cannot be read.
std::string stateOf(const char *service)
{
    char state[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
    zmServiceStatusText(service, state, err);
    return state;
}

// products/A1/tdwlagent copied beside the running one under a temporary name
// (keeping the old file's mode bits), then renamed over it.
int replaceAgentExe()
{
    std::string source = zmHomePath("products" SEP "A1" SEP "tdwlagent" ZM_EXE_SUFFIX);
    std::string target = zmHomePath("tdwlagent" ZM_EXE_SUFFIX);
    std::string temp = zmHomePath("tdwlagent" ZM_EXE_SUFFIX ".new");
    if (!zmFileCopyChecked(source.c_str(), temp.c_str())) {
        say("zmUpdateCheck(): Copy of '%s' FAILED!\n", source.c_str());
        zmFileDeleteRetry(temp.c_str());
        return 0;
    }
    std::string err;
    if (!zmUpdaterSwapFile(temp.c_str(), target.c_str(), &err)) {
        say("zmUpdateCheck(): Replacing the agent exe FAILED (%s)!\n", err.c_str());
        zmFileDeleteRetry(temp.c_str());
        return 0;
    }
    return 1;
}
} // namespace

void zmAgentReplaceCheck()
{
    int64_t now = zmTickSeconds();
    if (!zmTimeIsDue(&g_replaceTimer, now))
        return;
    zmNextTimeAdd(&g_replaceTimer, now, 10);
    if (!zmOverrideExists("updateagent", 1))
        return;
    zmFileLock lock;
    zmFileLockInit(&lock, zmHomePath("tmp" SEP "agentinstall.lock").c_str(), &zmDbgUpdaterMain,
                   "zmAgentReplaceCheck");
    if (!zmLockFile(&lock)) {
        // Asked again on the next check: the agent must not be swapped unguarded.
        zmOverrideCreate("updateagent");
        return;
    }
    say("zmUpdateCheck(): Updating agent now...\n");
    say("zmUpdateCheck(): Stopping agent service...\n");
    char text[ZM_ERR_LEN] = "";
    for (int i = 0; i < 3; i++) {
        zmServiceStopByName(ZM_SISUPD_AGENT, text);
        std::string state = stateOf(ZM_SISUPD_AGENT);
        if (state == "Stopped") {
            say("zmUpdateCheck(): Service stopped (try %d).\n", i);
            break;
        }
        say("zmUpdateCheck(): Failed to stop service (try %d, '%s').\n", i, state.c_str());
        zmPlatSleep(1000);
    }
    say("zmUpdateCheck(): Copying agent exe into production...\n");
    replaceAgentExe();
    say("zmUpdateCheck(): Starting agent service...\n");
    for (int i = 0; i < 3; i++) {
        zmServiceStartByName(ZM_SISUPD_AGENT, text);
        if (stateOf(ZM_SISUPD_AGENT) == "Running") {
            say("zmUpdateCheck(): Service started (try %d).\n", i);
            break;
        }
        say("zmUpdateCheck(): Failed to start service (try %d).\n", i);
        zmPlatSleep(1000);
    }
    zmUnlockFile(&lock);
}

void zmForceAgentRestart()
{
    if (!zmOverrideExists("forceagentrestart", 1))
        return;
    say("zmForceAgentRestart(): Asked to restart the Tidewell Agent service.\n");
    char text[ZM_ERR_LEN] = "";
    zmServiceRestartByName(ZM_SISUPD_AGENT, text);
    say("zmForceAgentRestart(): Done. %s\n", text);
}

std::string zmOldProductCode()
{
    std::string code;
    if (zmRegReadString(ZM_SIS_SETTINGS_KEY, "OldProductCode", &code) && !code.empty())
        return code;
    return ZM_SISUPD_OLD_CODE;
}

int zmRunInterpreter(const std::vector<std::string> &argv, std::string *err)
{
    if (argv.size() >= 3 && zmPlatProgramName(argv[0]) == "cmd" && (argv[1] == "/c" || argv[1] == "/C")) {
        std::vector<std::string> rest(argv.begin() + 2, argv.end());
        if (zmPlatProgramName(rest[0]) == "msiexec") {
            // No installer database here: every product reads as not installed.
            zmFileWriteText((zmPlatRoot() + "/msiexec.log").c_str(),
                            (zmLaunchJoinCommandLine(rest) + "\n").c_str(), ZM_FILE_APPEND);
            return 1605;
        }
        return zmRunInterpreter(rest, err);
    }
    std::string program = argv.empty() ? "" : zmPlatProgramResolve(argv[0]);
    if (program.empty()) {
        *err = "The system cannot find the file specified.";
        return -1;
    }
    ZmLaunchSpec spec;
    spec.argv = argv;
    spec.argv[0] = program;
    ZmLaunchResult result;
    if (!zmLaunchRun(spec, 300000, &result, err))
        return -1;
    return result.exitCode;
}

void zmCleanup()
{
    std::string err;
    zmRunInterpreter({"cmd", "/c", "msiexec", "/qn", "/x", zmOldProductCode()}, &err);
}

void zmMigrationCleanupService(const char *service, const char *image)
{
    char text[ZM_ERR_LEN] = "";
    int stopped = 0;
    for (int i = 1; i <= 9 && !stopped; i++) {
        say("zmMigrationCleanupService(): Stop Attempt %d.\n", i);
        stopped = zmServiceStopByName(service, text);
        if (stopped) {
            say("zmMigrationCleanupService(): Stop Status: '%s'.\n", text);
            say("zmMigrationCleanupService(): Service stopped.\n");
        } else if (i < 9) {
            zmPlatSleep(2000);
        }
    }
    if (!stopped)
        say("zmMigrationCleanupService(): FAILED to stop Service. Emsg: '%s'.\n", text);
    say("zmMigrationCleanupService(): Killing process '%s', just to be sure (ignore myself if needed)...\n",
        image);
    int killed = 0;
    std::string err;
    zmKillProcessByImage(image, &killed, &err);
    say("zmMigrationCleanupService(): Removing service...\n");
    ZmScHandle manager = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    ZmScHandle handle = nullptr;
    for (int i = 0; i < 4 && manager && !handle; i++) {
        handle = zmOpenService(manager, service, ZM_SERVICE_ALL_ACCESS);
        if (!handle && i < 3)
            zmPlatSleep(1000);
    }
    if (handle && zmDeleteService(handle)) {
        say("zmMigrationCleanupService(): successful.\n");
    } else {
        std::string why = zmPlatErrorText(zmPlatGetLastError());
        say("zmMigrationCleanupService(): FAILED (%s)!!!\n", why.c_str());
    }
    if (handle)
        zmCloseServiceHandle(handle);
    if (manager)
        zmCloseServiceHandle(manager);
    zmServiceReset();
}

void zmMigration()
{
    char state[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
    say("zmMigration(): Looking for old Robot service...\n");
    int robot = zmServiceStatusText(ZM_SISUPD_OLD_ROBOT, state, err);
    say(robot ? "zmMigration(): FOUND!!!\n" : "zmMigration(): not found.\n");
    say("zmMigration(): Looking for old Robot Updater service...\n");
    int updater = zmServiceStatusText(ZM_SISUPD_OLD_UPDATER, state, err);
    say(updater ? "zmMigration(): FOUND!!!\n" : "zmMigration(): not found.\n");
    if (!robot && !updater) {
        say("zmMigration(): Migration cleanup is not required.\n");
        return;
    }
    say("zmMigration(): MIGRATION CLEANUP REQUIRED (robot=%d, updater=%d)!!! Waiting 10 seconds before "
        "beginning...\n",
        robot, updater);
    zmPlatSleep(10000);
    if (robot) {
        say("zmMigration(): Cleaning up robot...\n");
        zmMigrationCleanupService(ZM_SISUPD_OLD_ROBOT, "tdwlrobot");
    }
    if (updater) {
        say("zmMigration(): Cleaning up robot updater...\n");
        zmMigrationCleanupService(ZM_SISUPD_OLD_UPDATER, "tdwlupdater");
    }
    std::string code = zmOldProductCode();
    const std::string base = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE,
                    (base + "App Management\\ARPCache\\InstallShield_" + code).c_str());
    zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, (base + "Uninstall\\InstallShield_" + code).c_str());
    for (int i = 0; i < 2; i++)
        if (zmRegDeleteTree(ZM_HKEY_LOCAL_MACHINE, (base + "Uninstall\\" + code).c_str()) == ZM_ERROR_SUCCESS)
            break;
    zmCleanup();
}

void zmUpdaterTimersReset()
{
    g_replaceTimer = zmTimer();
}
