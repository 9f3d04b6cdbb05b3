#include "updaters/core/watch.h"

#include <cstring>
#include <string>

#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/override.h"
#include "common/procimage.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "updaters/core/apimeta.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

const zmWatchParams zmWatchGateway = {
    "Kestrune Gateway",
    "ksgateway" ZM_EXE_SUFFIX,
    200000,
    "maxgwkb",
    20000,
    "nogwstart",
    true,
    "gateway",
    "KestruneGatewayManager",
    zmAlertHome::Agent,
    "gwupdate.dbg",
    "communication.dbg",
    "Max Gateway Exe Size:   %d kb\n",
    false,
};
const zmWatchParams zmWatchAgent = {
    "Kestrune Agent",
    "ksagent" ZM_EXE_SUFFIX,
    40000,
    "maxagentsize",
    10000,
    "noagentstart",
    true,
    "agent",
    "KestruneAgentManager",
    zmAlertHome::Own,
    "update.dbg",
    "update.dbg",
    "main(): Max Agent Size: %d kb.\n",
    true,
};
const zmWatchParams zmWatchSister = {
    "Tidewell Agent",
    "tdwlagent" ZM_EXE_SUFFIX,
    100000,
    "maxagentsize",
    10000,
    "noagentstart",
    false,
    "agent",
    nullptr,
    zmAlertHome::None,
    "updaterMain.dbg",
    nullptr,
    "main(): Max Agent Size: %d kb.\n",
    false,
};

namespace
{

// The routines' texts end in a line feed; inside a log line's quotes they
// would break it.
const char *emsg(std::string *text)
{
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
        text->pop_back();
    return text->c_str();
}

// Starts or stops the service and logs the outcome as the caller's lines.
int requestLogged(const char *caller, const char *service, bool start, zmDebugRec **log)
{
    std::string err;
    int ok = start ? zmServiceStart(service, &err, zmServiceTextsUpdater)
                   : zmServiceStop(service, &err, zmServiceTextsUpdater);
    const char *done = start ? "started" : "stopped";
    if (ok)
        zmDebugLog(log, "%s(): %s Service %s successfully.\n", caller, service, done);
    else
        zmDebugLog(log, "%s(): %s Service failed to %s. Emsg: '%s'\n", caller, service,
                   start ? "start" : "stop", emsg(&err));
    return ok;
}

// A start while the service is still stopping would be refused, and the
// updaters' start reports success once requested: wait for the stop to end.
void waitForStop(const char *service)
{
    zmServiceWaitStopped(service, ZM_SERVICE_STOP_WAIT_MS, true);
}

void internalAlert(const zmWatchParams &p, int64_t kb, int limitKb, zmDebugRec **log)
{
    std::string home;
    if (p.alert == zmAlertHome::None)
        return;
    if (p.alert == zmAlertHome::Own)
        home = zmHomeGet();
    else if (!zmRegGetHomeDir(&home) || home.empty()) {
        zmDebugLog(log, "zmBabysit(): No agent home to report the internal alert in.\n");
        return;
    }
    zmApiMetaInternalAlert(home, p.component, kb, limitKb);
}

} // namespace

int zmWatchLimitKb(const zmWatchParams &p)
{
    int kb = 0;
    if (zmOverrideReadInt(p.limitOverride, &kb) && kb > p.limitFloor)
        return kb;
    return p.limitKb;
}

int zmWatchStep(const zmWatchParams &p, int limitKb, zmWatchState *st, zmDebugRec **log)
{
    time_t now = zmPlatNow();
    int result = 0;
    if (st->nextDue == -1 || now >= st->nextDue || now < st->previous) {
        if (zmOverrideExists(p.switchOff, 0)) {
            st->restarts = 0;
        } else {
            result = zmBabysit(p, limitKb, log);
            if (!result) {
                st->restarts = 0;
                zmRestartAgentIfRequested(p.service, log);
            }
        }
        st->nextDue = zmTimeAddSeconds(now, ZM_WATCH_INTERVAL);
    }
    st->previous = now;
    return result;
}

int zmBabysit(const zmWatchParams &p, int limitKb, zmDebugRec **log)
{
    int result = 0;
    std::string state, err;
    if (!zmServiceStatus(p.service, &state, &err, zmServiceTextsUpdater)) {
        zmDebugLog(log, "zmBabysit(): Service status failed for %s. Emsg: '%s'\n", p.service, emsg(&err));
    } else if (state == "Stopped") {
        zmDebugLog(log, "zmBabysit(): Detected %s is not running. State=%s\n", p.service, state.c_str());
        zmDebugLog(log, "zmBabysit(): Restarting %s...\n", p.service);
        result = requestLogged("zmBabysit", p.service, true, log);
    }

    int64_t kb = zmServiceWorkingSetKb(p.service, p.image);
    if (kb > limitKb) {
        zmDebugLog(log, "zmBabysit(): Detected %s has a potential memory leak. (%d > %d kb)\n", p.service,
                   static_cast<int>(kb), limitKb);
        zmDebugLog(log, "zmBabysit(): Stopping %s...\n", p.service);
        internalAlert(p, kb, limitKb, log);
        int stopped = requestLogged("zmBabysit", p.service, false, log);
        zmPlatSleep(ZM_WATCH_LEAK_PAUSE_MS);
        if (stopped)
            waitForStop(p.service);
        zmDebugLog(log, "zmBabysit(): Starting %s...\n", p.service);
        if (requestLogged("zmBabysit", p.service, true, log))
            result = 1;
    }
    return result;
}

void zmRestartAgentIfRequested(const char *service, zmDebugRec **log)
{
    if (!zmOverrideExists("restartagent", 0))
        return;
    zmDebugLog(log, "zmRestartAgentIfRequested(): The agent has asked to be restarted.\n");
    zmDebugLog(log, "zmRestartAgentIfRequested(): Stopping %s...\n", service);
    if (requestLogged("zmRestartAgentIfRequested", service, false, log))
        waitForStop(service);
    zmDebugLog(log, "zmRestartAgentIfRequested(): Starting %s...\n", service);
    requestLogged("zmRestartAgentIfRequested", service, true, log);
    // The request is spent whatever came of it; .txt first, as it was found.
    zmOverrideExists("restartagent", 1);
}

int zmWatchCountRestart(const zmWatchParams &p, int started, zmWatchState *st, zmDebugRec **log)
{
    if (!p.countsRestarts || !started)
        return 0;
    // At or past the limit, not only at it: a switch-off file removed before
    // the next pass saw it leaves the count where it was.
    if (++st->restarts < ZM_WATCH_RESTARTS_OFF)
        return 0;
    zmDebugLog(log, "zmMainLoop(): Too many consecutive %s restarts.\n", p.component);
    zmDebugLog(log, "zmMainLoop(): Creating override to disable %s restarts.\n", p.component);
    zmDebugLog(log, "zmMainLoop(): To re-enable, use the %s program.\n", p.manager);
    zmOverrideCreate(p.switchOff);
    return 1;
}

void zmWatchLoopOpenLogs(const zmWatchParams &p, zmWatchLoop *loop)
{
    loop->params = &p;
    zmDebugRecAllocate(p.watchLog, &loop->log);
    zmDebugOpen(&loop->log, 1);
    // One record per file: two would each rotate it and keep their own count.
    if (p.counterLog && std::strcmp(p.counterLog, p.watchLog) != 0) {
        zmDebugRecAllocate(p.counterLog, &loop->counterLog);
        zmDebugOpen(&loop->counterLog, 1);
    }
}

void zmWatchLoopStart(const zmWatchParams &p, const char *version, zmWatchLoop *loop)
{
    zmWatchLoopOpenLogs(p, loop);
    loop->limitKb = zmWatchLimitKb(p);
    loop->version = p.hourlyMeta ? version : nullptr;
    zmDebugLog(&loop->log, p.limitLine, loop->limitKb);
}

int zmWatchLoopPass(zmWatchLoop *loop)
{
    time_t now = zmPlatNow();
    if (loop->version &&
        (loop->nextMeta == -1 || now >= loop->nextMeta || now < loop->nextMeta - ZM_WATCH_META_INTERVAL)) {
        zmApiMetaUpdaterVersion(loop->version);
        if (loop->inSync >= 0)
            zmApiMetaUpdated(loop->inSync);
        loop->nextMeta = zmTimeAddSeconds(now, ZM_WATCH_META_INTERVAL);
    }
    const zmWatchParams &p = *loop->params;
    int started = zmWatchStep(p, loop->limitKb, &loop->state, &loop->log);
    zmWatchCountRestart(p, started, &loop->state, zmWatchLoopCounterLog(loop));
    return started;
}

zmDebugRec **zmWatchLoopCounterLog(zmWatchLoop *loop)
{
    return loop->counterLog ? &loop->counterLog : &loop->log;
}

void zmWatchLoopEnd(zmWatchLoop *loop)
{
    zmDebugRecFree(&loop->log);
    zmDebugRecFree(&loop->counterLog);
}
