#include "agent/core/comthread.h"

#include <cerrno>

#include "agent/core/agentmeta.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/cfgcheck.h"
#include "agent/core/comrec.h"
#include "agent/core/heartbeat.h"
#include "agent/core/meta.h"
#include "agent/core/netlink.h"
#include "agent/core/remotecfg.h"
#include "agent/core/runflags.h"
#include "agent/core/upload.h"
#include "agent/core/valist.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{
std::atomic<zmAlarmStatusFn> g_alarmStatus{nullptr};
std::atomic<zmExtQueuesFn> g_extQueues{nullptr};

std::string extFolder(const std::string &name)
{
    return std::string("ext") + ZM_PATH_SEP_STR + name + ZM_PATH_SEP_STR + "data";
}

// The enabled extensions whose names can be folders of ours.
std::vector<std::string> extQueues()
{
    zmExtQueuesFn fn = g_extQueues.load();
    std::vector<std::string> out;
    if (fn)
        for (std::string &name : fn())
            if (zmVaIdIsPlain(name))
                out.push_back(std::move(name));
    return out;
}

int flushExtQueues()
{
    int ok = 1;
    for (const std::string &name : extQueues())
        ok = zmFlushDpQueue(&g_zmComRec, extFolder(name).c_str(), name.c_str()) && ok;
    return ok;
}

void comSectionIfChanged(zmComSchedule *s)
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &s->comCrc))
        zmCfgComParse(text ? text->c_str() : nullptr);
}

void openLog(zmDebugRec **rec, const char *name)
{
    if (!*rec)
        zmDebugRecAllocate(name, rec);
    zmDebugOpen(rec, 1);
}
} // namespace

void zmComSetAlarmStatusFn(zmAlarmStatusFn fn)
{
    g_alarmStatus = fn;
}

void zmComSetExtQueuesFn(zmExtQueuesFn fn)
{
    g_extQueues = fn;
}

int zmFlushAllQueues()
{
    if (g_zmRun.noQueueFlush)
        return 1;
    if (!g_zmPacketsToStdout && (zmServerBusyNow() || g_zmLink.vcm || !g_zmComRec.loggedIn))
        return 1;
    int ok = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER, ZM_QUEUE_AGENT);
    ok = flushExtQueues() && ok;
    if (g_zmRun.serverType)
        ok = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER_VA, ZM_QUEUE_VA) && ok;
    if (g_zmRun.gateway)
        ok = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER_GATEWAY, ZM_QUEUE_GATEWAY) && ok;
    return ok;
}

int zmAnyDpsAll()
{
    if (zmAnyDps(ZM_DP_FOLDER))
        return 1;
    for (const std::string &name : extQueues())
        if (zmAnyDps(extFolder(name).c_str()))
            return 1;
    return 0;
}

int zmTransientDue(time_t metaDue, time_t cfgDue, time_t *previous)
{
    time_t now = zmPlatNow();
    int due =
        zmComDue(metaDue, now, *previous, 3600) || zmComDue(cfgDue, now, *previous, g_zmComRec.cfgCheckRate);
    *previous = now;
    return due;
}

void zmQaCfgReload(time_t *lastMTime)
{
    time_t m = zmFileMTime(zmHomePath(ZM_QA_CFG_FILE).c_str());
    if (m == *lastMTime)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%ld QA New Cfg\n", static_cast<long>(m));
    zmConsoleOut(line, nullptr);
    std::string text;
    if (zmGetConfiguration(ZM_QA_CFG_FILE, &text, 1, 1)) {
        zmCfgBufUpdate(text.c_str());
        zmCfgComParse(text.c_str());
    } else {
        zmCfgBufUpdate(nullptr);
    }
    *lastMTime = m;
}

void zmMetaWrapper(time_t *due, time_t *previous)
{
    if (zmServerBusyNow())
        return;
    time_t now = zmPlatNow();
    if (zmOverrideSendMeta() || zmComDue(*due, now, *previous, 3600)) {
        zmCheckHeapAndAbort("Before Creating MetaData");
        zmAgentMetaInfo(g_zmComRec.server.c_str());
        zmCheckHeapAndAbort("After Creating MetaData");
        zmStateStamp("sentmeta");
        *due = now + 3600;
    }
    *previous = now;
}

void doAlarmStatusWrapper(time_t *due, time_t *previous)
{
    time_t now = zmPlatNow();
    if (zmOverrideExists("sendstatus", 1) || zmComDue(*due, now, *previous, 3600)) {
        zmCheckHeapAndAbort("Start Alarm Status");
        zmMutexLock(&zmMutexHb, "doAlarmStatusWrapper");
        if (zmAlarmStatusFn fn = g_alarmStatus.load())
            fn();
        zmCheckHeapAndAbort("End Alarm Status");
        *due = now + 3600;
        zmMutexUnlock(&zmMutexHb, "doAlarmStatusWrapper");
    }
    *previous = now;
}

int zmComStart(zmComSchedule *s)
{
    zmCfgBufSetRunning(true);
    *s = zmComSchedule();
    s->statusDue = zmPlatNow() + 3600;
    zmUploadInit();
    if (zmOverrideExists("b64", 0)) {
        openLog(&zmDbgB64, "b64.dbg");
        zmDebugLog(&zmDbgB64, "Start\n");
    }
    zmLinkSetVcm(&g_zmComRec, &g_zmLink, 0, "zmThreadCom");
    zmHeartbeatDueSet(-1);
    comSectionIfChanged(s);
    if (g_zmRun.qaMode)
        zmFirstCheckDoneSet();
    if (g_zmRun.storeOnly)
        return 0;
    openLog(&zmDbgCommunication, "communication.dbg");
    openLog(&zmDbgData, "data.dbg");
    zmDebugLog(&zmDbgData, "Start of Data logging.\n");
    zmGetConnectionWrapper();
    checkCfgWrapper(&s->cfgDue, &s->cfgPrev);
    zmFirstCheckDoneSet();
    return 1;
}

void zmComPass(zmComSchedule *s)
{
    zmComRec *rec = &g_zmComRec;
    // The stamps the producers give their data points follow a clock step too.
    zmServerTimeFollowClock();
    if (g_zmRun.qaMode)
        zmQaCfgReload(&s->qaMTime);
    else
        comSectionIfChanged(s);
    g_zmLink.redirect = 0;
    zmApi();

    if (g_zmLink.busyUntil > 0) {
        time_t now = zmTimeAfter(s->busyPrev);
        if (now >= g_zmLink.busyUntil || now <= s->busyPrev)
            g_zmLink.busyUntil = -1;
        s->busyPrev = now;
    }
    zmHeartbeatFileTouch(&s->hbFileDue, ZM_HB_COM);

    if (g_zmAgent.transient) {
        int waiting = zmAnyDpsAll();
        if (zmTransientDue(s->metaDue, s->cfgDue, &s->transientPrev) || waiting) {
            zmGetConnectionWrapper();
            zmMetaWrapper(&s->metaDue, &s->metaPrev);
            if (waiting) {
                zmDebugLog(&zmDbgCommunication, "zmThreadCom(): Flushing DPs.\n");
                if (!g_zmRun.noQueueFlush) {
                    zmFlushDpQueue(rec, ZM_DP_FOLDER, ZM_QUEUE_AGENT);
                    flushExtQueues();
                }
            }
            checkCfgWrapper(&s->cfgDue, &s->cfgPrev);
            if (rec->sock != -1) {
                zmDebugLog(&zmDbgCommunication, "zmThreadCom(): Disconnecting (transient agent).\n");
                zmMutexLock(&zmMutexHb, "zmThreadCom");
                zmSendCloseNotice(rec->sock);
                zmComRecClose(rec);
                zmMutexUnlock(&zmMutexHb, "zmThreadCom");
            }
            zmSleepSeconds(30);
        } else {
            zmSleepSeconds(5);
        }
        return;
    }

    zmGetConnectionWrapper();
    checkCfgWrapper(&s->cfgDue, &s->cfgPrev);
    doGwPingWrapper(&s->pingDue);
    doAlarmStatusWrapper(&s->statusDue, &s->statusPrev);
    zmMetaWrapper(&s->metaDue, &s->metaPrev);
    zmFlushAllQueues();
    zmSleepSeconds(1);
}

void zmComRun(zmComSchedule *s, const std::atomic<int> *stop)
{
    auto stopped = [stop] { return stop && stop->load(); };
    if (!zmComStart(s)) {
        // Store only: nothing is ever sent.
        while (!stopped()) {
            if (g_zmRun.qaMode) {
                zmQaCfgReload(&s->qaMTime);
                zmSleepSeconds(1);
            } else {
                zmSleepSeconds(stop ? 1 : 900);
            }
        }
        return;
    }
    while (!stopped())
        zmComPass(s);
}

void zmThreadCom()
{
    zmComSchedule s;
    zmComRun(&s, nullptr);
    for (;;)
        zmSleepSeconds(900);
}
