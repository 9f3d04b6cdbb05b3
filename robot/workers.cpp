#include "robot/workers.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"
#include "common/threadpool.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/cmdtable.h"
#include "robot/robotstate.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{

struct Worker {
    int number = 0;
    zmDebugRec *log = nullptr;
    std::atomic<int> assigned{0};
    std::atomic<zmCmd *> cmd{nullptr};
};

Worker g_workers[ZM_ROBOT_WORKERS];
std::atomic<int> g_poolCount{0};
std::atomic<int> g_ban{0};
std::atomic<int (*)(zmCmd *)> g_dispatcher{nullptr};
std::mutex g_handlersLock;
std::map<std::string, zmCmdHandler> g_handlers;

const char *const kUpdaterOverride =
    ".." ZM_PATH_SEP_STR ".." ZM_PATH_SEP_STR "override" ZM_PATH_SEP_STR "updatermr";

void writeUpdaterOverride()
{
    zmFileWriteText(zmHomePath(kUpdaterOverride).c_str(), "", 0);
}

zmCmdHandler handlerOf(const char *name)
{
    std::lock_guard<std::mutex> g(g_handlersLock);
    auto it = g_handlers.find(name);
    return it == g_handlers.end() ? nullptr : it->second;
}

void makeWorker(int index)
{
    Worker *w = &g_workers[index];
    w->number = index;
    char name[32];
    std::snprintf(name, sizeof name, "robotWorker%02d.dbg", index);
    zmDebugRecAllocate(name, &w->log);
    zmDebugOpen(&w->log, 1);
    zmDebugLog2(&w->log, "Start of Robot Worker %02d.\n", index);
}

void returnStep(zmCmd *cmd)
{
    const char *result = cmd->dynamicResult && *cmd->dynamicResult ? cmd->dynamicResult : cmd->result;
    if (g_zmRobot.qa) {
        if (std::strcmp(cmd->status, "SUCCESS") != 0)
            std::printf("QA Result (status): '%s'\n", cmd->status);
        std::printf(cmd->dynamicResult && *cmd->dynamicResult ? "QA Result (dynamic): '%s'\n"
                                                              : "QA Result (static): '%s'\n",
                    result);
        std::fflush(stdout);
    } else {
        zmCmdReturnResult(cmd, result, "");
    }
    zmFreeAndNull(&cmd->dynamicResult);
}

} // namespace

void zmRobotSetHandler(const char *name, zmCmdHandler handler)
{
    std::lock_guard<std::mutex> g(g_handlersLock);
    g_handlers[name] = handler;
}

void zmRobotBanSet()
{
    g_ban.store(1, std::memory_order_release);
}

int zmRobotBanClear()
{
    return g_ban.exchange(0, std::memory_order_acq_rel);
}

int zmRobotBanned()
{
    return g_ban.load(std::memory_order_acquire);
}

int zmRobotInit(char *err)
{
    zmDebugRecAllocate("robot.dbg", zmRobotLog());
    zmDebugOpen(zmRobotLog(), 1);
    int started = 0;
    int ok = zmThreadPoolCreate(ZM_ROBOT_WORKERS, makeWorker, robotWorkerThread, &started, err);
    g_poolCount.store(started, std::memory_order_release);
    if (!ok)
        zmDebugLog2(zmRobotMainLog(), "zmRobotInit(): zmRobotTheadPoolCreate() failed. Emsg: '%s'\n", err);
    return ok;
}

int zmRobotDispatch(zmCmd *cmd)
{
    int count = g_poolCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        Worker *w = &g_workers[i];
        if (w->assigned.load(std::memory_order_acquire))
            continue;
        zmDebugLog2(zmRobotLog(), "zmRobotDispatch(): Dispatching opCode '%s' with id '%s' to thread %d.\n",
                    cmd->opCode, cmd->commandId, i);
        cmd->isNew.store(0, std::memory_order_relaxed);
        cmd->running.store(1, std::memory_order_relaxed);
        w->cmd.store(cmd, std::memory_order_relaxed);
        // Last: the worker sees everything above once it sees this.
        w->assigned.store(1, std::memory_order_release);
        return 1;
    }
    return 0;
}

void zmRobotSetDispatcher(int (*dispatch)(zmCmd *cmd))
{
    g_dispatcher.store(dispatch);
}

int zmRobotDispatchNow(zmCmd *cmd)
{
    int (*dispatch)(zmCmd *) = g_dispatcher.load();
    return dispatch ? dispatch(cmd) : zmRobotDispatch(cmd);
}

int zmRobotWorkersBusy()
{
    int busy = 0;
    for (Worker &w : g_workers)
        busy += w.assigned.load(std::memory_order_acquire);
    return busy;
}

void robotWorkerThread(int index)
{
    Worker *w = &g_workers[index];
    for (;;) {
        while (!w->assigned.load(std::memory_order_acquire))
            zmPlatSleep(1000);
        zmCmd *cmd = w->cmd.load(std::memory_order_relaxed);
        cmd->log = &w->log;
        cmd->workerNumber = w->number;
        zmRobotRunCommand(cmd);
        zmDebugLog2(&w->log, "robotWorkerThread(): Releasing thread from opCode '%s' with id '%s'.\n",
                    cmd->opCode, cmd->commandId);
        w->assigned.store(0, std::memory_order_release);
        cmd->running.store(0, std::memory_order_release);
        cmd->inUse.store(0, std::memory_order_release);
        zmPlatSleep(w->assigned.load(std::memory_order_acquire) ? 100 : 1000);
    }
}

void zmRobotRunCommand(zmCmd *cmd)
{
    zmDebugRec **log = cmd->log;
    cmd->result[0] = cmd->errorText[0] = '\0';
    zmStrCopyN(cmd->status, "SUCCESS", sizeof cmd->status);
    cmd->iPhone = 0;
    zmDebugLog2(log, "robotWorkerThread(): Giving thread to opCode '%s' with id '%s'.\n", cmd->opCode,
                cmd->commandId);
    if (!g_zmRobot.qa && std::strcmp(cmd->serverAuth, g_zmRobot.expectedProof.c_str()) != 0) {
        zmDebugLog2(log, "robotWorkerThread(): FAILED. Invalid serverAuth.\n");
        return;
    }
    if (!g_zmRobot.qa && !cmd->clientAuth) {
        // An empty proof would only be refused by the server.
        zmDebugLog2(log,
                    "robotWorkerThread(): FAILED. ClientChallenge of %zu characters cannot be answered.\n",
                    std::strlen(cmd->clientChallenge));
        return;
    }
    zmCmdTableEntry *entry = zmCmdTableFind(cmd->opCode);
    if (!entry) {
        if (zmInternalCommand(cmd->opCode, log))
            return;
        zmDebugLog2(log, "robotWorkerThread(): FAILED. Invalid opCode (command).\n");
        zmStrCopyN(cmd->result, "Invalid opCode (command).", sizeof cmd->result);
        returnStep(cmd);
        return;
    }
    if (zmRobotBanClear())
        zmDebugLog2(log, "robotWorkerThread(): Robot Ban has been lifted.\n");
    if (entry->unixOnly || !entry->allowed.load(std::memory_order_acquire)) {
        std::snprintf(cmd->result, sizeof cmd->result,
                      entry->unixOnly ? "%s is only available on Unix platforms."
                                      : "Command '%s' is being denied on this machine.",
                      entry->name);
        zmDebugLog2(log, "robotWorkerThread(): %s\n", cmd->result);
        returnStep(cmd);
        return;
    }
    if (std::strcmp(entry->name, "robot update allow") == 0) {
        zmStrCopyN(cmd->result, "Command received.", sizeof cmd->result);
        zmDebugLog2(log, "robotWorkerThread(): Setting Update Check and Allow to TRUE.\n");
        writeUpdaterOverride();
    } else if (zmCmdHandler handler = handlerOf(entry->name)) {
        cmd->iPhone = std::strncmp(entry->name, "iphone_", 7) == 0;
        handler(cmd);
        if (std::strcmp(entry->name, "reboot") == 0 || std::strcmp(entry->name, "power off") == 0)
            return;
    } else {
        std::snprintf(cmd->result, sizeof cmd->result, "Command '%s' is not available in this build.",
                      entry->name);
        zmDebugLog2(log, "robotWorkerThread(): %s\n", cmd->result);
    }
    returnStep(cmd);
    // A restart request only works when the robot ends: the desktop agent
    // starts a product's program that is not running.
    if (std::strcmp(entry->name, "robot restart") == 0 && !g_zmRobot.qa) {
        zmDebugLog2(log, "robotWorkerThread(): Ending the robot for its restart.\n");
        zmRobotExit();
    }
}

int zmInternalCommandIs(const char *opCode)
{
    for (const char *code : {"#updrobot#", "#banrobot#", "#active#", "#robotrestart#", "#migrate#"})
        if (std::strcmp(opCode, code) == 0)
            return 1;
    return 0;
}

int zmCmdAnswerNotRun(const char *serverAuth, const char *clientChallenge, const char *opCode,
                      const char *commandId, const char *result, zmDebugRec **log)
{
    // What a worker leaves unanswered stays so: a command without the
    // server's proof, an internal code, a challenge that cannot be answered.
    if (!g_zmRobot.qa && std::strcmp(serverAuth, g_zmRobot.expectedProof.c_str()) != 0)
        return 0;
    if (!zmCmdTableFind(opCode) && zmInternalCommandIs(opCode))
        return 0;
    std::unique_ptr<zmCmd> cmd(new (std::nothrow) zmCmd);
    if (!cmd)
        return 0;
    std::unique_ptr<char, decltype(&std::free)> auth(zmCmdClientAuth(clientChallenge), &std::free);
    if (!auth)
        return 0;
    std::string id = commandId;
    cmd->clientAuth = auth.get();
    cmd->commandId = id.data();
    cmd->log = log;
    zmStrCopyN(cmd->status, "SUCCESS", sizeof cmd->status);
    const int taken = zmCmdReturnResult(cmd.get(), result, "");
    cmd->clientAuth = cmd->commandId = nullptr;
    return taken ? 1 : -1;
}

int zmInternalCommand(const char *opCode, zmDebugRec **log)
{
    if (std::strcmp(opCode, "#updrobot#") == 0) {
        zmDebugLog2(log,
                    "zmInternalCommand(): Internal Robot Update command received. Setting Update Check and "
                    "Allow to TRUE.\n");
        writeUpdaterOverride();
    } else if (std::strcmp(opCode, "#banrobot#") == 0) {
        zmDebugLog2(log, "zmInternalCommand(): Internal Robot Ban command received. Setting Ban to TRUE.\n");
        zmRobotBanSet();
    } else if (std::strcmp(opCode, "#active#") == 0) {
        zmDebugLog2(
            log, "zmInternalCommand(): Internal Active command received. Starting faster poll interval.\n");
    } else if (std::strcmp(opCode, "#robotrestart#") == 0) {
        zmDebugLog2(log, "zmInternalCommand(): Internal Robot Restart command received.\n");
        zmOverrideCreate("restartrobot");
    } else if (std::strcmp(opCode, "#migrate#") == 0) {
        zmDebugLog2(log, "zmInternalCommand(): Migration asked for but not needed.\n");
    } else {
        return 0;
    }
    return 1;
}

void zmCmdResultStatus(zmCmd *cmd, std::string *result)
{
    size_t at = result->find("TDWL_STATUS=");
    if (at == std::string::npos)
        return;
    std::string after = result->substr(at + 12);
    result->resize(at);
    if (after.size() >= 2)
        zmStrCopyN(cmd->status, after.c_str(), sizeof cmd->status);
}

std::string zmCmdResultEnvelope(const char *clientAuth, const char *status, const char *commandId,
                                const char *robotId, const char *resultString, const char *resultArray)
{
    std::string e = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                    "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                    "<returnResult xmlns=\"tidewell\"><clientAuth>";
    e += zmXmlEscaped(clientAuth);
    e += "</clientAuth><result><Status>" + zmXmlEscaped(status) + "</Status><CommandId>" +
         zmXmlEscaped(commandId) + "</CommandId><RobotId>" + zmXmlEscaped(robotId) +
         "</RobotId><ResultString>" + zmXmlEscaped(resultString) + "</ResultString><ResultArray>" +
         resultArray + "</ResultArray></result></returnResult></soap12:Body></soap12:Envelope>";
    return zmXmlCharsOnly(std::move(e));
}

int zmCmdReturnResult(zmCmd *cmd, const char *resultString, const char *resultArray)
{
    if (!cmd || !resultString || !resultArray)
        return 0;
    std::string result = resultString;
    zmCmdResultStatus(cmd, &result);
    std::string shown = zmXmlEscaped(result.c_str());
    zmDebugLog2(cmd->log,
                "zmCmdReturnResult(): Sending results: clientAuth = '%s', status = '%s', cmdid = '%s', "
                "resultString ='%s', resultArray = '%s'\n",
                cmd->clientAuth ? cmd->clientAuth : "", cmd->status, cmd->commandId, shown.c_str(),
                resultArray);
    std::string envelope =
        zmCmdResultEnvelope(cmd->clientAuth ? cmd->clientAuth : "", cmd->status, cmd->commandId,
                            g_zmRobot.robotId.c_str(), result.c_str(), resultArray);
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.timeout = 10;
    request.tries = 3;
    request.pause = 2;
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, decltype(&std::free)> reply(zmSoapPost(&request, envelope.c_str(), err),
                                                      &std::free);
    if (reply && request.responseCode == 200)
        return 1;
    zmDebugLog2(cmd->log, "zmCmdReturnResult(): FAILED soap request (%ld). %s\n", request.responseCode, err);
    return 0;
}
