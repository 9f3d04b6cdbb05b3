#include "robot/procsvc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "robot/handlers.h"
#include "robot/resulttext.h"
#include "robot/sampler.h"
#include "sysinfo/killproc.h"
#include "sysinfo/netstat.h"
#include "zm/platform/platform.h"
#include "zm/platform/scm.h"
#include "zm/platform/sessions.h"
#include "zm/platform/winclose.h"
#include "zm/platform/winname.h"

namespace
{

zmProcessRec *recOf(zmListNode *n)
{
    return static_cast<zmProcessRec *>(n->data);
}

bool listEmpty()
{
    return g_zmRobotPoll.procs.list.head == nullptr;
}

// The sent name and the listed one through the one key: a cell's key finds
// the process it lists, and a shown name finds every process it stands for;
// so does the name of the link a program was started through.
bool sameName(const zmProcessRec *r, const std::string &key)
{
    return r->name && (zmWinNameKey(r->name) == key || zmProcessHasKey(r, key));
}

// The system's first process: ending its tree would end the machine.
bool protectedPid(uint32_t pid)
{
    return pid <= 1;
}

zmProcessRec *findPid(long pid)
{
    for (zmListNode *n = g_zmRobotPoll.procs.list.head; n; n = n->next)
        if (recOf(n)->active && static_cast<long>(recOf(n)->pid) == pid)
            return recOf(n);
    return nullptr;
}

int killPid(long pid, const char *checkName, std::string *name)
{
    const std::string key = checkName ? zmWinNameKey(checkName) : "";
    zmRobotPollLock("zmProcessKillPid");
    int rc = -1;
    if (!listEmpty()) {
        zmProcessRec *r = findPid(pid);
        rc = 0;
        if (r && (!checkName || sameName(r, key))) {
            if (name)
                *name = r->name;
            if (protectedPid(r->pid)) {
                rc = ZM_KILL_REFUSED;
            } else {
                zmKillProcessEx(r->pid, 1);
                rc = 1;
            }
        }
    }
    zmRobotPollUnlock("zmProcessKillPid");
    return rc;
}

} // namespace

int zmProcessKill(const char *name)
{
    const std::string want = zmWinNameKey(name ? name : "");
    zmRobotPollLock("zmProcessKill");
    int killed = -1;
    if (!listEmpty()) {
        killed = 0;
        for (zmListNode *n = g_zmRobotPoll.procs.list.head; n; n = n->next) {
            zmProcessRec *r = recOf(n);
            if (!r->active || !sameName(r, want) || protectedPid(r->pid))
                continue;
            // Found in the sample counts as killed, also when it ended meanwhile.
            zmKillProcessEx(r->pid, 1);
            ++killed;
        }
    }
    zmRobotPollUnlock("zmProcessKill");
    return killed;
}

int zmProcessKillPid(long pid, std::string *name)
{
    return killPid(pid, nullptr, name);
}

int zmProcessKillPidWithCheck(long pid, const char *name)
{
    return killPid(pid, name ? name : "", nullptr);
}

int zmProcessInformation(long pid, long *memoryKb)
{
    zmRobotPollLock("zmProcessInformation");
    int rc = -1;
    if (!listEmpty()) {
        rc = 0;
        if (zmProcessRec *r = findPid(pid)) {
            *memoryKb = r->memory;
            rc = 1;
        }
    }
    zmRobotPollUnlock("zmProcessInformation");
    return rc;
}

void zmProcessSortByName()
{
    // Swapping the records between nodes keeps the top tables' pointers valid.
    std::vector<zmListNode *> nodes;
    for (zmListNode *n = g_zmRobotPoll.procs.list.head; n; n = n->next)
        nodes.push_back(n);
    std::vector<void *> data;
    for (zmListNode *n : nodes)
        data.push_back(n->data);
    std::stable_sort(data.begin(), data.end(), [](void *a, void *b) {
        const char *la = static_cast<zmProcessRec *>(a)->lowerName;
        const char *lb = static_cast<zmProcessRec *>(b)->lowerName;
        return std::strcmp(la ? la : "", lb ? lb : "") < 0;
    });
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i]->data = data[i];
}

void zmProcessUserDomain(const zmProcessRec *rec, std::string *user, std::string *domain)
{
    std::string owner = rec->owner ? rec->owner : "";
    size_t cut = owner.find('\\');
    *domain = cut == std::string::npos ? "" : owner.substr(0, cut);
    *user = cut == std::string::npos ? owner : owner.substr(cut + 1);
}

int zmProcessListTable(const zmRegEx *re, std::string *table, std::string *err)
{
    zmRobotPollLock("zmProcessList");
    int ok = 0;
    if (listEmpty()) {
        *err = "Could not get process list.";
    } else {
        zmProcessSortByName();
        std::string rows;
        for (zmListNode *n = g_zmRobotPoll.procs.list.head; n; n = n->next) {
            zmProcessRec *r = recOf(n);
            if (!r->active || (re && !zmRegExMatch(re, r->name)))
                continue;
            std::string user, domain;
            zmProcessUserDomain(r, &user, &domain);
            std::string pid = std::to_string(r->pid), name = zmCellText(r->name);
            rows += "{!PID=" + pid + "\tProcess Name=" + name + "}" + pid + "{!}\t" + name + "\t" +
                    zmCellText(user) + "\n";
        }
        if (rows.empty()) {
            *err = "No processes matched regex parameter.";
        } else {
            *table = "^~^T,3,PID,Process,User\n" + rows;
            ok = 1;
        }
    }
    zmRobotPollUnlock("zmProcessList");
    return ok;
}

std::string zmServiceStartTypeText(int startType, int codeForm)
{
    switch (startType) {
    case ZM_SERVICE_AUTO_START:
        return codeForm ? "3" : "automatic";
    case ZM_SERVICE_DEMAND_START:
        return codeForm ? "2" : "manual";
    case ZM_SERVICE_DISABLED:
        return codeForm ? "1" : "disabled";
    default:
        return codeForm ? "4" : "unknown";
    }
}

std::string zmRobotServiceStateText(unsigned long state, int codeForm)
{
    static const char *const kWords[] = {"stopped",    "starting", "stopping", "running",
                                         "continuing", "pausing",  "paused"};
    if (state >= 1 && state <= 7)
        return codeForm ? std::to_string(state) : kWords[state - 1];
    return codeForm ? "8" : "unknown";
}

int zmServicesPkt(const char *pattern, int caseSensitive, int iPhone, std::string *text)
{
    std::unique_ptr<zmRegEx, zmRegExDeleter> re;
    if (pattern && *pattern) {
        char err[ZM_ERR_LEN] = "";
        re.reset(zmRegExCompile(pattern, caseSensitive, err));
        if (!re)
            return 0;
    }
    std::vector<zmSisServiceRec> list = zmServiceListCopy();
    std::stable_sort(list.begin(), list.end(), [](const zmSisServiceRec &a, const zmSisServiceRec &b) {
        return a.displayName < b.displayName;
    });
    std::string rows;
    for (const zmSisServiceRec &s : list) {
        if (!s.present)
            continue;
        std::string state = zmRobotServiceStateText(s.state, 0),
                    type = zmServiceStartTypeText(s.startType, 0);
        // The pattern sees the display name, the start type and the state word.
        std::string line = s.displayName + " " + type + " " + state + "\n";
        if (re && !zmRegExMatch(re.get(), line.c_str()))
            continue;
        if (iPhone)
            rows += zmFieldText(s.displayName) + "|" + zmRobotServiceStateText(s.state, 1) + "|" +
                    zmServiceStartTypeText(s.startType, 1) + "\n";
        else
            rows += "{!Service}" + zmShownText(s.displayName) + "{!}\t" + state + "\t" + type + "\n";
    }
    if (rows.empty())
        return 0;
    *text = iPhone ? "iPhone Services|Start\n" + rows + "iPhone Services|End\n"
                   : "^~^T,3,Name,Status,Startup Type\n" + rows;
    return 1;
}

std::string zmServiceListPrint()
{
    std::vector<zmSisServiceRec> list = zmServiceListCopy();
    std::stable_sort(list.begin(), list.end(), [](const zmSisServiceRec &a, const zmSisServiceRec &b) {
        return a.displayName < b.displayName;
    });
    std::string out = "Service List:\n";
    for (const zmSisServiceRec &s : list)
        if (s.present)
            out += s.displayName + " [" + zmServiceStartTypeText(s.startType, 0) + ", " +
                   zmRobotServiceStateText(s.state, 0) + "]\n";
    return out;
}

namespace
{

const char *const kProc = "zmCmdProcess";
const char *const kSvc = "zmCmdService";

void processKill(zmCmd *cmd)
{
    std::string name;
    if (!zmHandlerParam(cmd, kProc, "Process Name", &name))
        return;
    if (name.empty())
        return zmHandlerMissing(cmd, kProc, "Process Name");
    zmDebugLog2(cmd->log, "zmCmdProcess(): Process = '%s'\n", name.c_str());
    int count = zmProcessKill(name.c_str());
    if (count < 0) {
        zmCmdSetResult(cmd, "Could not get process list.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: 'Could not get process list.'\n");
    } else if (count == 0) {
        zmCmdSetResult(cmd, "Process '" + name + "' is not running.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): Process '%s' is not running.\n", name.c_str());
    } else {
        zmCmdSetResult(cmd, count == 1
                                ? "1 instance of process '" + name + "' killed."
                                : std::to_string(count) + " instances of process '" + name + "' killed.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): %d killed.\n", count);
    }
}

void processKillPid(zmCmd *cmd)
{
    std::string value;
    if (!zmHandlerParam(cmd, kProc, "PID", &value))
        return;
    if (value.empty())
        return zmHandlerMissing(cmd, kProc, "PID");
    zmDebugLog2(cmd->log, "zmCmdProcess(): PID = '%s'\n", value.c_str());
    long pid = 0;
    if (std::sscanf(value.c_str(), "%ld", &pid) != 1 || pid <= 0) {
        zmCmdSetResult(cmd, "Invalid pid.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: 'Invalid pid.'\n");
        return;
    }
    std::string name;
    int rc = zmProcessKillPid(pid, &name);
    if (rc == -1) {
        zmCmdSetResult(cmd, "Could not get process list.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: 'Could not get process list.'\n");
    } else if (rc == 1) {
        zmCmdSetResult(cmd, "Process '" + name + "' killed.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): Process '%s' killed.\n", name.c_str());
    } else if (rc == ZM_KILL_REFUSED) {
        zmCmdSetResult(cmd, ZM_KILL_REFUSED_TEXT);
        zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: '%s'\n", ZM_KILL_REFUSED_TEXT);
    } else {
        zmCmdSetResult(cmd, "PID " + value + " does not exist.");
        zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: 'PID %s does not exist.'\n", value.c_str());
    }
}

void processDetail(zmCmd *cmd)
{
    std::string pid;
    if (!zmHandlerParam(cmd, kProc, "PID", &pid))
        return;
    if (pid.empty())
        return zmHandlerMissing(cmd, kProc, "PID");
    zmDebugLog2(cmd->log, "zmCmdProcess(): PID = '%s'\n", pid.c_str());
    zmRunAdminScript(cmd, {"cscript", "//nologo", "processDetailWin32.vbs", "-p", pid}, zmHomePath("scripts"),
                     zmHandlerTimeout(cmd), "Failed to run processDetailWin32.vbs.", kProc);
}

void processList(zmCmd *cmd)
{
    std::string pattern;
    if (!zmHandlerParam(cmd, kProc, "Regex", &pattern))
        return;
    zmDebugLog2(cmd->log, "zmCmdApps(): RegEx = '%s'\n", pattern.c_str());
    int withCase = zmHandlerCaseSwitch(cmd, "zmCmdApps", 1);
    std::unique_ptr<zmRegEx, zmRegExDeleter> re;
    if (!pattern.empty()) {
        char err[ZM_ERR_LEN] = "";
        re.reset(zmRegExCompile(pattern.c_str(), withCase, err));
        if (!re) {
            zmCmdSetResult(cmd, "Error generating regular expression.");
            zmDebugLog2(cmd->log, "zmCmdProcess(): FAILED. Emsg: 'Error generating regular expression.'\n");
            return;
        }
    }
    std::string table, err;
    if (zmProcessListTable(re.get(), &table, &err))
        zmCmdSetDynamic(cmd, table);
    else
        zmCmdSetResult(cmd, err);
}

std::string serviceText(const char *format, const std::string &name)
{
    std::string text = format;
    return text.replace(text.find("%s"), 2, zmShownText(name));
}

// The control of one service (acted on by its name, named so in the text).
std::string serviceControl(const std::string &service, const std::string &shown, const char *op)
{
    char state[ZM_ERR_LEN] = "", text[ZM_ERR_LEN] = "";
    if (std::strcmp(op, "service restart") == 0) {
        if (zmServiceRestartByName(service.c_str(), text))
            return serviceText("The {!Service}%s{!} service was restarted successfully.", shown);
        return std::string(text) + "\n";
    }
    if (!zmServiceStatusText(service.c_str(), state, text))
        return std::string(text) + "\n";
    bool start = std::strcmp(op, "service start") == 0;
    if (start && std::strcmp(state, "Running") == 0)
        return serviceText("The {!Service}%s{!} service has already been started.", shown);
    if (!start && std::strcmp(state, "Stopped") == 0)
        return serviceText("The {!Service}%s{!} service is not started.", shown);
    int ok = start ? zmServiceStartByName(service.c_str(), text) : zmServiceStopByName(service.c_str(), text);
    if (ok)
        return serviceText(start ? "The {!Service}%s{!} service was started successfully."
                                 : "The {!Service}%s{!} service was stopped successfully.",
                           shown);
    return std::string(text) + "\n";
}

// A name that names no service itself but stands for several (as a result
// showed it) acts on each, one line for each named by its display name; one
// service is named as given (zmServiceLookupAll: a name that names a service
// finds that one alone).
void serviceCommand(zmCmd *cmd, const std::string &service, const char *op)
{
    // The sister product's own agent is restarted by its updater.
    if (std::strcmp(op, "service restart") == 0 && service == "Tidewell Agent") {
        zmFileWriteText(zmHomePath(".." ZM_PATH_SEP_STR ".." ZM_PATH_SEP_STR "override" ZM_PATH_SEP_STR
                                   "forceagentrestart.txt")
                            .c_str(),
                        "1", 0);
        return zmCmdSetResult(
            cmd,
            serviceText("The {!Service}%s{!} service was requested to restart (special case).", service));
    }
    std::vector<zmSisServiceRec> all = zmServiceLookupAll(service.c_str());
    if (all.size() < 2)
        return zmCmdSetResult(cmd, serviceControl(service, service, op));
    std::string result;
    for (const zmSisServiceRec &s : all) {
        if (!result.empty() && result.back() != '\n')
            result += '\n';
        result += serviceControl(s.name, s.displayName, op);
    }
    zmCmdSetResult(cmd, result);
}

} // namespace

void zmCmdProcess(zmCmd *cmd)
{
    zmHandlerStart(cmd, kProc);
    const char *op = cmd->opCode;
    if (std::strcmp(op, "process kill") == 0)
        processKill(cmd);
    else if (std::strcmp(op, "process kill pid") == 0)
        processKillPid(cmd);
    else if (std::strcmp(op, "process detail") == 0)
        processDetail(cmd);
    else
        processList(cmd);
    zmHandlerEnd(cmd, kProc);
}

void zmCmdService(zmCmd *cmd)
{
    zmHandlerStart(cmd, kSvc);
    const char *op = cmd->opCode;
    bool control = std::strcmp(op, "service start") == 0 || std::strcmp(op, "service stop") == 0 ||
                   std::strcmp(op, "service restart") == 0;
    std::string service;
    if (!zmHandlerParam(cmd, kSvc, "Service", &service, ZM_PARAM_SERVICE_MAX))
        return zmHandlerEnd(cmd, kSvc);
    if (control && service.empty()) {
        zmHandlerMissing(cmd, kSvc, "Service");
        return zmHandlerEnd(cmd, kSvc);
    }
    zmDebugLog2(cmd->log, "zmCmdService(): Service = '%s'\n", service.c_str());
    if (!zmServiceListRefresh()) {
        zmCmdSetResult(cmd, "Could not retrieve service list.");
        return zmHandlerEnd(cmd, kSvc);
    }
    if (control) {
        serviceCommand(cmd, service, op);
    } else {
        std::string pattern;
        if (!zmHandlerParam(cmd, kSvc, "Regex", &pattern))
            return zmHandlerEnd(cmd, kSvc);
        if (!pattern.empty())
            zmDebugLog2(cmd->log, "zmCmdApps(): RegEx = '%s'\n", pattern.c_str());
        int withCase = zmHandlerCaseSwitch(cmd, "zmCmdApps", 1);
        std::string text;
        if (zmServicesPkt(pattern.c_str(), withCase, cmd->iPhone, &text))
            zmCmdSetDynamic(cmd, text);
        else
            zmCmdSetResult(cmd, "Could not build service list.");
    }
    zmHandlerEnd(cmd, kSvc);
}

int zmCloseWindowsOfProcess(unsigned long pid, int *posted, std::string *err)
{
    return zmPlatCloseWindowsOfProcess(static_cast<uint32_t>(pid), posted, err);
}

int zmWtsSessionExists(const char *sessionId, std::string *err)
{
    std::vector<ZmSessionInfo> list;
    std::string why;
    if (!zmPlatSessionList(&list, &why)) {
        *err = "Failed to enumurate sessions.";
        return 0;
    }
    char *end = nullptr;
    long id = std::strtol(sessionId ? sessionId : "", &end, 10);
    bool number = sessionId && *sessionId && end && *end == '\0';
    for (const ZmSessionInfo &s : list)
        if (number && s.id == id)
            return 1;
    *err = "Session ID not being used.";
    return 0;
}

void zmNetstatRefresh()
{
    zmNetstatGet();
}

int zmNetstatIsPortListening(int port, int udp)
{
    int found = 0;
    zmNetstatLock("zmNetstatIsPortListening");
    for (zmListNode *n = g_zmNetstatList.head; n && !found; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        found = r->inUse && r->localPort == port && r->protocol == (udp ? ZM_NETSTAT_UDP : ZM_NETSTAT_TCP) &&
                r->state == ZM_NETSTAT_LISTEN;
    }
    zmNetstatUnlock("zmNetstatIsPortListening");
    return found;
}

void zmNetstatListPortListening(std::string *text, std::string *lines)
{
    lines->clear();
    zmNetstatLock("zmNetstatListPortListening");
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        if (r->inUse && r->state == ZM_NETSTAT_LISTEN)
            *lines += (r->protocol == ZM_NETSTAT_UDP ? "UDP " : "TCP ") + std::to_string(r->localPort) + "\n";
    }
    zmNetstatUnlock("zmNetstatListPortListening");
    *text = lines->empty() ? "No ports listening." : "Listening port list returned.";
}
