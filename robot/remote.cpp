#include "robot/remote.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "common/task.h"
#include "robot/handlers.h"
#include "robot/params.h"
#include "robot/remotevnc.h"
#include "robot/robotstate.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/process.h"

namespace
{

struct zmRcSession {
    std::string sid;
    int pid = -1;
    int active = 0;
};

zmMutex g_rcMutex;
bool g_rcMutexMade = false;
std::vector<zmRcSession> g_sessions; // records are reused, never removed
zmDebugRec *g_rcLog = nullptr;
zmTimer g_pickupTimer;

const char kSasKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const char kDefaultReflector[] = "127.0.0.1";

void rcLock(const char *caller)
{
    if (!g_rcMutexMade) {
        zmMutexInit(&g_rcMutex, "rc");
        g_rcMutexMade = true;
    }
    zmMutexLock(&g_rcMutex, caller);
}

void rcUnlock(const char *caller)
{
    zmMutexUnlock(&g_rcMutex, caller);
}

// One of the VNC server's own command lines, in the package's folder; a
// failure or time-out of it is not reported (the next step tells).
void runServer(const char *option)
{
    std::string line = zmLaunchJoinCommandLine({zmRcServerPath(), option, "-silent"});
    char err[ZM_ERR_LEN] = "";
    zmRunTaskWithTimeout(line.c_str(), zmRcFolder().c_str(), nullptr, err, nullptr, 30);
}

// 1 when the process runs a program of the package's folder.
int inPackage(uint32_t pid)
{
    char target[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0)
        return 0;
    std::string exe(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)"; // replaced by an update since it started
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    char folder[PATH_MAX];
    if (!realpath(zmRcFolder().c_str(), folder))
        return 0;
    size_t cut = exe.find_last_of('/');
    return cut != std::string::npos && exe.substr(0, cut) == folder;
}

// Ends every process of the image that the package runs, each with its tree
// (the server's x11vnc); a program of that name elsewhere is not ours.
void killImage(const char *image)
{
    std::vector<ZmProcInfo> snapshot;
    if (!zmPlatProcSnapshot(&snapshot))
        return;
    for (const ZmProcInfo &p : zmPlatProcFindByImage(snapshot, image))
        if (p.pid > 1 && inPackage(p.pid))
            zmPlatProcKillTree(p.pid);
}

void stopEverything()
{
    runServer("-stop");
    killImage(ZM_VNC_SERVICE ZM_EXE_SUFFIX);
    killImage(ZM_RC_PROXY_IMAGE ZM_EXE_SUFFIX);
    zmRcSessionRemoveAll();
}

void rcLine(zmDebugRec **rec, const char *fn, const char *text)
{
    zmDebugLog2(rec, "%s(): %s", fn, text);
}

// The answer to "force" and "shutdown": the server stopped, every server and
// proxy of the package ended, no session left.
void endEverySession(zmDebugRec **rec, const char *fn, const char *option)
{
    zmDebugLog2(rec, "%s(): Service option '%s' requested.\n", fn, option);
    rcLine(rec, fn, "Stopping VNC service if needed.\n");
    runServer("-stop");
    rcLine(rec, fn, "Killing VNC processes.\n");
    killImage(ZM_VNC_SERVICE ZM_EXE_SUFFIX);
    rcLine(rec, fn, "Killing all reflector processes.\n");
    killImage(ZM_RC_PROXY_IMAGE ZM_EXE_SUFFIX);
    zmRcSessionRemoveAll();
}

// 1 while the process still runs the package's proxy: a pid taken by
// another program since is not the session's.
int proxyRuns(int pid)
{
    ZmProcInfo info;
    return pid > 1 && zmPlatProcRead(static_cast<uint32_t>(pid), &info) &&
                   zmPlatProcImageIs(info.name, ZM_RC_PROXY_IMAGE ZM_EXE_SUFFIX) &&
                   inPackage(static_cast<uint32_t>(pid))
               ? 1
               : 0;
}

// 1 when an active record holds the SID and its proxy still runs; a record
// whose proxy ended by itself (the reflector out of reach) is freed here, so
// that the session can be started again.
int sessionActive(const char *sid, const char *caller)
{
    for (zmRcSession &s : g_sessions) {
        if (!s.active || s.sid != sid)
            continue;
        if (proxyRuns(s.pid))
            return 1;
        s.active = 0;
        zmDebugLog2(&g_rcLog, "%s(): Reflector process with PID %lu of SID '%s' has ended; session freed.\n",
                    caller, static_cast<unsigned long>(s.pid), sid);
    }
    return 0;
}

// The first inactive record, else a new one appended; NULL, logged, when
// it cannot be had.
zmRcSession *zmRemoteControlAllocate()
{
    for (zmRcSession &s : g_sessions)
        if (!s.active)
            return &s;
    try {
        return &g_sessions.emplace_back();
    } catch (const std::bad_alloc &) {
        zmDebugLog2(&g_rcLog,
                    "zmRemoteControlAllocate(): zmAllocateMemory() failed. Unable to allocate memory "
                    "to create a RemoteControl record.\n");
        return nullptr;
    }
}

// The whole file; false when it cannot be opened or read (a folder, a
// broken medium).
bool readWhole(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

} // namespace

std::string zmRcSetupPassword(const std::string &text)
{
    char value[256] = "";
    zmKeyValueLookup(text.c_str(), "PWD", value, sizeof value);
    std::string v = value;
    while (!v.empty() && (v.back() == '\r' || v.back() == '\n'))
        v.pop_back();
    return v;
}

std::string zmRcFolder()
{
    return zmHomePath(".." ZM_PATH_SEP_STR "C6");
}

std::string zmRcServerPath()
{
    return zmRcFolder() + ZM_PATH_SEP_STR ZM_VNC_SERVICE ZM_EXE_SUFFIX;
}

std::string zmRcProxyPath()
{
    return zmRcFolder() + ZM_PATH_SEP_STR ZM_RC_PROXY_IMAGE ZM_EXE_SUFFIX;
}

std::string zmRcSetupFile()
{
    return zmHomePath(".." ZM_PATH_SEP_STR ".." ZM_PATH_SEP_STR "tmp" ZM_PATH_SEP_STR
                      "install" ZM_PATH_SEP_STR "vncsetup.cfg");
}

std::string zmRcReflectorAddress()
{
    std::string value;
    if (zmRegReadString(ZM_SIS_SETTINGS_KEY, "ReflectorAddress", &value) && !value.empty())
        return value;
    return kDefaultReflector;
}

std::vector<std::string> zmRcProxyArgv(const std::string &sid, int vncPort)
{
    return {zmRcProxyPath(),
            "-rp",
            ZM_RC_REFLECTOR_PORT,
            "-ra",
            zmRcReflectorAddress(),
            "-la",
            "127.0.0.1",
            "-lp",
            std::to_string(vncPort),
            "-sid",
            sid};
}

void zmCmdRemoteControlInit()
{
    rcLock("zmCmdRemoteControlInit");
    g_sessions.clear();
    if (!g_rcLog) {
        zmDebugRecAllocate("remotecontrol.dbg", &g_rcLog);
        zmDebugOpen(&g_rcLog, 1);
    }
    zmDebugLog2(&g_rcLog, "zmCmdRemoteControlInit(): Start of RemoteControl Log.\n");
    rcUnlock("zmCmdRemoteControlInit");
}

void zmRemoteControlReset()
{
    g_sessions.clear();
    g_pickupTimer = zmTimer{};
    if (g_rcLog)
        zmDebugRecFree(&g_rcLog);
}

void zmRemoteControlLog(const char *name)
{
    zmDebugLog2(&g_rcLog, "zmRemoteControlLog(): Active RemoteControl List (%s):\n", name);
    int entry = 0, any = 0;
    for (const zmRcSession &s : g_sessions) {
        ++entry;
        if (!s.active)
            continue;
        any = 1;
        zmDebugLog2(&g_rcLog, "zmRemoteControlLog():   Entry: %d\n", entry);
        zmDebugLog2(&g_rcLog, "zmRemoteControlLog():      SID: '%s'\n", s.sid.c_str());
        zmDebugLog2(&g_rcLog, "zmRemoteControlLog():      PID: %lu\n", static_cast<unsigned long>(s.pid));
    }
    if (!any)
        zmDebugLog2(&g_rcLog, "zmRemoteControlLog():   <none>\n");
}

int zmRcSessionAdd(const char *sid, int pid, std::string *result)
{
    if (!sid || !*sid) {
        *result = "Empty SID requested.";
        return 0;
    }
    if (sessionActive(sid, "zmRcSessionAdd")) {
        *result = "Requested SID is currently in use.";
        return 0;
    }
    zmRcSession *slot = zmRemoteControlAllocate();
    if (!slot) {
        *result = "Remote agent had a memory issue when allocating space.";
        return 0;
    }
    slot->sid = sid;
    slot->pid = pid;
    slot->active = 1;
    return 1;
}

int zmRcSessionFind(const char *sid, int deactivate)
{
    if (!sid || !*sid)
        return -1;
    for (zmRcSession &s : g_sessions)
        if (s.active && s.sid == sid) {
            if (deactivate)
                s.active = 0;
            return s.pid;
        }
    return -1;
}

void zmRcSessionRemoveAll()
{
    for (zmRcSession &s : g_sessions)
        s.active = 0;
    zmRemoteControlLog("zmRemoteControlRemoveAll");
}

void zmSetSoftwareSAS(int on)
{
    zmRegCreateKey(kSasKey);
    zmRegWriteDword(ZM_HKEY_LOCAL_MACHINE, kSasKey, "SoftwareSASGeneration", on ? 1 : 0);
}

int zmResetDefaults(zmDebugRec **rec, std::string *result)
{
    std::string err;
    if (!zmVncImportDefaults(&err)) {
        zmDebugLog2(rec, "zmResetDefaults(): Missing default registry entry file!!!\n");
        *result = err;
        return 0;
    }
    *result = "OK";
    return 1;
}

int zmRcStart(zmDebugRec **rec, std::string *result, const char *sid, const char *option)
{
    const char *fn = "zmRcStart";
    rcLine(rec, fn, "Checking RemoteCommand software...\n");
    if (!zmPathExists(zmRcServerPath().c_str())) {
        rcLine(rec, fn, "NOT FOUND!!!\n");
        *result = "Missing RemoteCommand software!";
        return 1;
    }
    rcLine(rec, fn, "Found.\n");
    rcLine(rec, fn, "Checking for registry entries...\n");
    std::string stored;
    if (zmVncGetPassword(&stored)) {
        rcLine(rec, fn, "Found.\n");
    } else {
        rcLine(rec, fn, "Missing registry entries, setting now.\n");
        std::string ignored;
        if (!zmResetDefaults(rec, &ignored)) {
            rcLine(rec, fn, "Missing default registry entry file!!!\n");
            *result = "Missing registry entries and default registry entry file!";
            return 0;
        }
    }
    if (option && std::strcmp(option, "force") == 0)
        endEverySession(rec, fn, option);
    rcLine(rec, fn, "Enabling SAS if needed.\n");
    zmSetSoftwareSAS(1);
    rcLine(rec, fn, "Installing VNC service if needed.\n");
    runServer("-install");
    rcLine(rec, fn, "Setting VNC service startup type to manual.\n");
    char err[ZM_ERR_LEN] = "";
    zmServiceSetStartType(ZM_VNC_SERVICE, "manual", err);
    rcLine(rec, fn, "Starting VNC service if needed.\n");
    runServer("-start");
    rcLine(rec, fn, "Getting local listening port for vnc...\n");
    int port = zmVncGetPort();
    if (port < 1) {
        rcLine(rec, fn, "FAILED!!!\n");
        *result = "Failed to get VNC listening port!";
        return 0;
    }
    zmDebugLog2(rec, "%s(): VNC listening port: %d\n", fn, port);
    // A session already running keeps its one proxy: none is started for it.
    if (sessionActive(sid, fn)) {
        *result = "Requested SID is currently in use.";
        return 1;
    }
    rcLine(rec, fn, "Launching reflector client.\n");
    ZmLaunchSpec spec;
    spec.argv = zmRcProxyArgv(sid, port);
    spec.workDir = zmRcFolder();
    int pid = 0;
    std::string launchErr;
    int started = zmLaunchDetached(spec, &pid, &launchErr);
    zmDebugLog2(rec, "%s(): Reflector PID: %lu\n", fn, static_cast<unsigned long>(started ? pid : 0));
    if (!started) {
        zmLastErrorText(err);
        *result = *err ? err : launchErr;
        return 0;
    }
    if (zmRcSessionAdd(sid, pid, result)) {
        zmRemoteControlLog(fn);
        *result = "OK";
    }
    return 1;
}

int zmRcStop(zmDebugRec **rec, std::string *result, const char *sid, const char *option)
{
    const char *fn = "zmRcStop";
    rcLine(rec, fn, "Checking RemoteCommand software...\n");
    if (!zmPathExists(zmRcServerPath().c_str())) {
        rcLine(rec, fn, "NOT FOUND!!!\n");
        *result = "Missing RemoteCommand software!";
        return 0;
    }
    rcLine(rec, fn, "Found.\n");
    if (option && std::strcmp(option, "shutdown") == 0) {
        endEverySession(rec, fn, option);
        zmRemoteControlLog(fn);
        return 1;
    }
    int pid = zmRcSessionFind(sid, 1);
    if (pid == -1) {
        rcLine(rec, fn, "Requested SID is not running!\n");
        *result = "Requested SID is not running!";
        return 0;
    }
    zmDebugLog2(rec, "%s(): Killing reflector process with PID %lu.\n", fn, static_cast<unsigned long>(pid));
    // Only our proxy: a pid taken by another program since is left alone.
    if (proxyRuns(pid))
        zmPlatProcKillTree(static_cast<uint32_t>(pid));
    zmRemoteControlLog(fn);
    return 1;
}

void zmCmdRemoteControl(zmCmd *cmd)
{
    const char *fn = "zmCmdRemoteControl";
    rcLine(cmd->log, fn, "Start\n");
    rcLine(cmd->log, fn, "Waiting on RemoteControl lock...\n");
    rcLock(fn);
    rcLine(cmd->log, fn, "Got lock.\n");
    std::string shown = zmCmdParamsMasked(cmd->parameters ? cmd->parameters : "");
    zmDebugLog2(cmd->log, "%s(): Parameters: '%s'\n", fn, shown.c_str());
    std::string sid, option;
    std::string op = cmd->opCode ? cmd->opCode : "";
    std::string result;
    if (!zmHandlerParam(cmd, fn, "SID", &sid) || !zmHandlerParam(cmd, fn, "OPTION", &option)) {
        result = cmd->result; // the refusal
    } else if (op != "rc-reset" && sid.empty()) {
        rcLine(cmd->log, fn, "FAILED. Missing parameter 'SID'.\n");
        result = "Missing parameter 'SID'.";
    } else if (op == "rc-reset") {
        rcLine(cmd->log, fn, "Resetting default registry entries.\n");
        zmResetDefaults(cmd->log, &result);
    } else if (op == "rc-stop") {
        zmRcStop(cmd->log, &result, sid.c_str(), option.c_str());
    } else {
        zmRcStart(cmd->log, &result, sid.c_str(), option.c_str());
    }
    zmCmdSetResult(cmd, result);
    rcLine(cmd->log, fn, "Releasing RemoteControl lock...\n");
    rcUnlock(fn);
    rcLine(cmd->log, fn, "Released.\n");
    rcLine(cmd->log, fn, "End\n");
}

void zmRemoteControl()
{
    int64_t now = zmTickSeconds();
    if (!zmTimeIsDue(&g_pickupTimer, now))
        return;
    std::string path = zmRcSetupFile();
    if (zmPathExists(path.c_str())) {
        zmDebugRec **mainLog = zmRobotMainLog();
        zmDebugLog2(mainLog,
                    "zmRemoteControl(): Found vnc setup file for Remote Control, setting entries.\n");
        std::string text;
        if (readWhole(path, &text)) {
            // Under "rc", so that no command starts a session while the server is reset.
            rcLock("zmRemoteControl");
            std::string ignored;
            zmResetDefaults(mainLog, &ignored);
            runServer("-install");
            char err[ZM_ERR_LEN] = "";
            zmServiceSetStartType(ZM_VNC_SERVICE, "manual", err);
            std::string pwd = zmRcSetupPassword(text);
            if (!pwd.empty()) {
                zmDebugLog2(mainLog, "zmRemoteControl(): Setting new vnc password.\n");
                zmVncSetPassword(pwd.c_str(), nullptr);
            }
            zmDebugLog2(mainLog,
                        "zmRemoteControl(): Stopping VNC services and kill reflector processes...\n");
            stopEverything();
            rcUnlock("zmRemoteControl");
            zmDebugLog2(mainLog, "zmRemoteControl(): Done.\n");
        } else {
            zmDebugLog2(mainLog, "zmRemoteControl(): Could not read vnc setup file.\n");
        }
        zmFileDelete(path.c_str());
    }
    zmNextTimeAdd(&g_pickupTimer, zmTickSeconds(), 10);
}
