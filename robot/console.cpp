#include "robot/console.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/bmpcapture.h"
#include "common/console.h"
#include "common/files.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "robot/bmppng.h"
#include "robot/cmdtable.h"
#include "robot/netcmds.h"
#include "robot/procsvc.h"
#include "robot/remotevnc.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "robot/sampler.h"
#include "sysinfo/killproc.h"
#include "zm/platform/clock.h"
#include "zm/platform/env.h"
#include "zm/platform/process.h"
#include "zm/platform/screen.h"
#include "zm/platform/sessions.h"

namespace
{

void print(const char *outFile, const std::string &text)
{
    zmConsoleOut(text.c_str(), outFile);
}

std::string lower(const char *text)
{
    std::string s = text ? text : "";
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

// The agent's option helpers look from argv[1] on; the tools' own options
// begin after the option word.
const char *zmRobotArg(int argc, char **argv, const char *opt)
{
    return argc > 1 ? zmArgGetValue(argc - 1, argv + 1, opt) : nullptr;
}

int zmRobotArgIsSet(int argc, char **argv, const char *opt)
{
    return argc > 1 ? zmArgIsSet(argc - 1, argv + 1, opt) : 0;
}

const char *zmRobotOutFile(int argc, char **argv)
{
    return zmRobotArg(argc, argv, "-f");
}

void zmRobotConsoleHostname(int argc, char **argv, FILE *)
{
    print(zmRobotOutFile(argc, argv), zmGetHostName());
}

void zmRobotConsoleComputer(int argc, char **argv, FILE *)
{
    std::string name;
    if (!zmPlatGetEnvironmentVariable("COMPUTERNAME", &name) || name.empty())
        name = "Unknown";
    print(zmRobotOutFile(argc, argv), name);
}

void zmRobotConsoleRobotId(int argc, char **argv, FILE *)
{
    std::string id;
    if (!zmRegReadString(ZM_SIS_AGENT_REGKEY, "AgentID", &id) || id.empty())
        id = "ERROR: Robot not registered.\n";
    print(zmRobotOutFile(argc, argv), id);
}

void zmRobotConsoleSummary(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    zmUpdatedCheck();
    std::unique_ptr<char, decltype(&std::free)> osId(zmGetOsId(), &std::free);
    zmRobotPollLock("zmRobotConsoleSummary");
    zmProcessSample();
    zmRobotPollUnlock("zmRobotConsoleSummary");
    zmPlatSleep(1000);
    zmRobotPollLock("zmRobotConsoleSummary");
    zmProcessSample();
    zmRobotPollUnlock("zmRobotConsoleSummary");
    long memoryKb = -1;
    if (zmProcessInformation(static_cast<long>(getpid()), &memoryKb) != 1)
        memoryKb = -1;
    print(outFile, "Version: " + g_zmRobot.version + "\n");
    print(outFile, std::string("OSID: ") + (osId ? osId.get() : "Unknown") + "\n");
    print(outFile, std::string("Up-To-Date: ") + (g_zmRobot.updated.load() ? "True" : "False") + "\n");
    zmConsolePrintf(outFile, "PID: %ld\n", static_cast<long>(getpid()));
    zmConsolePrintf(outFile, "Memory: %d K\n", static_cast<int>(memoryKb));
}

void zmRobotConsoleCommands(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    int all = zmRobotArgIsSet(argc, argv, "-all") || zmRobotArgIsSet(argc, argv, "-a");
    int count = zmRobotArgIsSet(argc, argv, "-count") || zmRobotArgIsSet(argc, argv, "-c");
    int test = zmRobotArgIsSet(argc, argv, "-test") || zmRobotArgIsSet(argc, argv, "-t");
    zmCmdTableBuild();
    if (test) {
        zmCmdAccessReset();
        zmCmdAccessCheck(nullptr);
        print(outFile, "      Commands       Allow\n");
        print(outFile, "-------------------- -----\n");
    }
    for (size_t i = 0; i < zmCmdTableSize(); ++i) {
        zmCmdTableEntry *e = zmCmdTableAt(i);
        if (e->unixOnly && !all)
            continue;
        if (test)
            zmConsolePrintf(outFile, "%20s %s\n", e->name, e->allowed.load() ? "True" : "False");
        else if (count)
            zmConsolePrintf(outFile, "%d: %s\n", static_cast<int>(i + 1), e->name);
        else
            zmConsolePrintf(outFile, "%s\n", e->name);
    }
}

void zmRobotConsoleTs(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    std::vector<ZmSessionInfo> sessions;
    std::string err;
    if (!zmPlatSessionList(&sessions, &err)) {
        print(outFile, "FAILED: WTSEnumerateSessions()\n");
        return;
    }
    for (size_t i = 0; i < sessions.size(); ++i)
        zmConsolePrintf(outFile, "%d: %d, '%s'\n", static_cast<int>(i), sessions[i].id,
                        sessions[i].terminal.c_str());
}

void zmRobotConsoleServices(int argc, char **argv, FILE *)
{
    std::string task = lower(zmRobotArg(argc, argv, "-t"));
    const char *name = zmRobotArg(argc, argv, "-n");
    std::string type = lower(zmRobotArg(argc, argv, "-s"));
    static const char *const kTasks[] = {"status", "start", "stop", "restart", "change", "list"};
    bool known = false;
    for (const char *t : kTasks)
        known = known || task == t;
    bool typeOk = type == "disabled" || type == "manual" || type == "automatic";
    if (task == "list") {
        zmServiceInit();
        zmServiceListRefresh();
        print(zmRobotOutFile(argc, argv), zmServiceListPrint());
        return;
    }
    if (known && name && (task != "change" || typeOk))
        return; // the other tasks do nothing in this program
    for (const char *line :
         {"Invalid Syntax. Use -n <service name> -t <task> [-s <startup type>].\n",
          "Where <task> is one of the following:\n", "   status\n", "   start\n", "   stop\n", "   list\n",
          "   change\n", "And <startup type> is one of the following when <task> is \"change\":\n",
          "   disabled\n", "   manual\n", "   automatic\n"})
        std::fputs(line, stdout);
}

namespace
{

bool processRunning(uint32_t pid)
{
    ZmProcInfo p;
    return zmPlatProcRead(pid, &p, nullptr) && p.running;
}

} // namespace

int zmTerminateGracefully(uint32_t pid, int64_t waitMs)
{
    // The machine's first process is never ended, as the kill commands refuse it.
    if (pid <= 1 || !processRunning(pid))
        return 0;
    int posted = 0;
    std::string err;
    zmCloseWindowsOfProcess(pid, &posted, &err); // no display: straight to the wait
    int64_t deadline = zmPlatMonoMs() + waitMs;
    while (processRunning(pid)) {
        if (zmPlatMonoMs() >= deadline)
            return zmProcessTerminate(pid, 0) ? 2 : 0;
        zmPlatSleep(100);
    }
    return 1;
}

void zmRobotConsoleTermApp(int argc, char **argv, FILE *)
{
    const char *value = zmRobotArg(argc, argv, "-p");
    char *end = nullptr;
    long pid = value ? std::strtol(value, &end, 10) : 0;
    if (!value || !*value || *end || pid <= 0 || pid > 0x7fffffffL) {
        std::fputs("Syntax: tdwlrobot -termapp -p <pid>\n", stdout);
        return;
    }
    int rc = zmTerminateGracefully(static_cast<uint32_t>(pid), 30000);
    zmConsolePrintf(zmRobotOutFile(argc, argv), "Return code of termination: %d\n", rc);
}

void zmRobotConsoleVnc(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    if (zmRobotArgIsSet(argc, argv, "-getvncpwd")) {
        // The stored password is shown to the administrator at the console
        // only: never into a file that others may read later.
        std::string password;
        std::printf("%s\n", zmVncGetPassword(&password) ? password.c_str() : "N/A");
        return;
    }
    const char *pwd = zmRobotArg(argc, argv, "-pwd");
    int defaults = zmRobotArgIsSet(argc, argv, "-default");
    if (!pwd && !defaults) {
        print(outFile, "Syntax: tdwlrobot -vnc [-default || -pwd <new pwd>]\n");
        return;
    }
    if (defaults)
        zmVncSetDefaults(outFile);
    if (pwd)
        zmVncSetPassword(pwd, outFile);
}

void zmRobotConsoleCmd(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *cmd = zmRobotArg(argc, argv, "-c");
    if (!cmd) {
        print(outFile, "Invalid Syntax. Use -c <cmd>.\n");
        for (const char *line :
             {"Syntax: tdwlrobot -c <cmd>\n", "Where <cmd> is one of the following:\n", "   reboot\n",
              "   shutdown\n", "   url\n", "   service\n", "   process\n", "   ping\n", "   port\n",
              "   traceroute\n", "   vitals\n", "   sha1\n", "   zip\n", "   unzip\n", "   update\n"})
            print(outFile, line);
    } else if (lower(cmd) == "process") {
        std::string task = lower(zmRobotArg(argc, argv, "-t"));
        if (zmRobotArg(argc, argv, "-n") && (task == "status" || task == "kill")) {
            print(outFile, "Need to code.\n");
        } else {
            for (const char *line : {"Invalid Syntax. Use -n <process name> -t <task>.\n",
                                     "Where <task> is one of the following:\n", "   status\n", "   kill\n"})
                print(outFile, line);
        }
    }
    std::fflush(stdout);
    zmConsolePause(zmRobotArgIsSet(argc, argv, "-z"), nullptr);
}

void zmRobotConsoleWol(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *mac = zmRobotArg(argc, argv, "-m");
    if (!mac) {
        print(outFile, "Syntax: tdwlrobot -wol -m <mac address>\n");
        return;
    }
    std::string err;
    if (zmWakeOnLanSend(mac, &err))
        print(outFile, "Wake on LAN success.\n");
    else
        print(outFile, "Wake on LAN failed. " + err + "\n");
}

void zmRobotConsolePortCheck(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *host = zmRobotArg(argc, argv, "-h"), *port = zmRobotArg(argc, argv, "-p");
    if (!host || !port) {
        print(outFile, "Syntax: tdwlrobot -portcheck -h <host> -p <port>\n");
        return;
    }
    std::string address;
    if (!zmConsoleResolve(host, &address)) {
        zmConsolePrintf(outFile, "Failed to resolve hostname '%s'.\n", host);
        return;
    }
    zmConsolePrintf(outFile, "Hostname '%s' resoved to IP '%s'.\n", host, address.c_str());
    zmPortCheckRec rec;
    zmPortCheckInit(&rec);
    rec.destination = address;
    rec.hostName = host;
    rec.port = std::atoi(port);
    if (zmPortCheck(&rec))
        zmConsolePrintf(outFile, "%d ms.", rec.connectTime);
    else
        print(outFile, "Port check failed. " + rec.error + ".\n");
}

void zmRobotConsoleCapture(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *bmp = zmRobotArg(argc, argv, "-b"), *png = zmRobotArg(argc, argv, "-p");
    if (!bmp || !png) {
        print(outFile, "Invalid Syntax. Use -b <bmp file> -p <png file>.\n");
        return;
    }
    zmFileDelete(bmp);
    zmFileDelete(png);
    // The desktop is the X display: none that opens, no desktop.
    ZmScreenImage probe;
    std::string err;
    if (!zmPlatCaptureScreen(0, &probe, &err)) {
        print(outFile, "Could not get handle to desktop for capture.");
        return;
    }
    if (zmCaptureScreenToBmp(bmp, 0) && BmpToPng(bmp, png))
        print(outFile, "Success");
    else
        print(outFile, "Failed to capture screen.");
}
