#include "agent/collect/collection.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "agent/collect/packets.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/runflags.h"
#include "common/exclude.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/sishelp.h"
#include "common/spool.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "sysinfo/disks.h"
#include "zm/platform/clock.h"

zmCollectionSteps g_zmCollectionSteps;

namespace
{
std::atomic<int> g_warmupDone{0};
// The tick second at which the reboot hold-off ends; kNoHoldOff none.
constexpr int64_t kNoHoldOff = INT64_MIN;
std::atomic<int64_t> g_holdOffEnd{kNoHoldOff};
std::atomic<int> g_trendOverrideRun{0};
// The trends and the event-log alarm are first due this long after the
// warm-up.
constexpr long kFirstDueAfter = 60;

void parseChangedCfg(zmCollectionState *st)
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &st->cfgCrc) && text)
        zmCollectCfgParse(text->c_str());
}

// One poll of this thread, its results copied for the steps after it.
void pollAndKeep(zmCollectionState *st, int noDiskRefresh)
{
    zmPollWrapperSnap(0, nullptr, nullptr, nullptr, noDiskRefresh, &st->snap);
}

// A reset and one poll of the shared record, as the reboot check takes it.
long pollUptime()
{
    zmPollLock("collectionThread");
    zmPollRecReset(&g_zmPollRec);
    zmPoll(&g_zmPollRec, 1, 0);
    long uptime = g_zmPollRec.uptime;
    zmPollUnlock("collectionThread");
    return uptime;
}
} // namespace

time_t zmDueTimeWithin(time_t due, time_t now, long period)
{
    return period > 0 && due > zmTimeAddSeconds(now, period) ? now : due;
}

int zmCollectWarmupDone()
{
    return g_warmupDone.load();
}
void zmCollectWarmupSet(int on)
{
    g_warmupDone = on ? 1 : 0;
}
time_t zmRebootHoldOffUntil()
{
    int64_t end = g_holdOffEnd.load();
    return end == kNoHoldOff ? 0 : zmPlatNow() + static_cast<time_t>(end - zmTickSeconds());
}
void zmRebootHoldOffSet(time_t until)
{
    // Kept on the tick, so that a step of the wall clock neither ends the
    // hold-off early nor stretches it.
    g_holdOffEnd = until ? zmTickSeconds() + static_cast<int64_t>(until - zmPlatNow()) : kNoHoldOff;
}
int zmTrendOverrideRun()
{
    return g_trendOverrideRun.load();
}
void zmTrendOverrideRunSet(int on)
{
    g_trendOverrideRun = on ? 1 : 0;
}

void zmCollectionRebootCheck()
{
    if (!g_zmAlarmCfg.alarmingEnabled || !g_zmAlarmCfg.alarmOnReboot) {
        zmDebugLog(&zmDbgAgent, "collectionThread(): Checking for reboot alarm is not enabled.\n");
        pollUptime();
        return;
    }
    zmDebugLog(&zmDbgAgent, "collectionThread(): Checking for reboot alarm.\n");
    long stored = zmStateLongRead(ZM_UPTIME_STATE);
    if (stored == -1)
        stored = zmStateLongRead(ZM_UPTIME_PREV);
    if (stored == -1) {
        zmDebugLog(&zmDbgAgent,
                   "collectionThread(): Last uptime was -1, which means the value was not correctly "
                   "polled. Cannot check for reboot.\n");
        return;
    }
    long uptime = pollUptime();
    // An uptime that could not be read is no evidence of a restart.
    if (uptime == -1) {
        zmDebugLog(&zmDbgAgent, "collectionThread(): Uptime is -1, which means the value was not correctly "
                                "polled. Cannot check for reboot.\n");
        return;
    }
    if (!zmUptimeDropped(uptime, stored)) {
        zmDebugLog(&zmDbgAgent, "collectionThread(): Machine has not been rebooted.\n");
        return;
    }
    if (zmExcludeListMatch('R', nullptr, nullptr, nullptr, nullptr, nullptr))
        return;
    char *reason = nullptr;
    if (g_zmCollectionSteps.rebootReason) {
        zmCheckHeapAndAbort("Before Reboot Reason");
        reason = g_zmCollectionSteps.rebootReason();
        zmCheckHeapAndAbort("Before After Reason");
    }
    time_t now = zmPlatNow();
    zmDebugLog(&zmDbgAgent, "collectionThread(): Machine has been rebooted...sending alarm.\n");
    zmRebootAlarm(now, reason);
    zmFreeMemory(reason);
    zmRebootHoldOffSet(zmTimeAddSeconds(now, g_zmAgent.rebootDelay));
}

void zmCollectionStart(zmCollectionState *st)
{
    st->heartbeatPath = zmHomePath(ZM_HB_COLLECT);
    zmCollectCfgReset();
    zmTrendOverrideRunSet(0);
    zmPollLock("collectionThread");
    zmPollRecClear(&g_zmPollRec);
    zmTrendInit(&g_zmTrendRec);
    zmProcessListFree(&g_zmProcessList);
    zmPollUnlock("collectionThread");
    zmPollSnapshotInit(&st->snap);

    zmDebugOpen(&zmDbgCollection, 1);
    zmDebugLog(&zmDbgCollection, "collectionThread(): Start of Collection thread.\n");
    zmDebugOpen(&zmDbgAlarm, 1);
    zmDebugLog(&zmDbgAlarm, "Start of alarm log.\n");

    st->trendDue = zmDueTimeRead('T');
    st->eventLogTrendDue = zmDueTimeRead('E');

    zmPollLock("collectionThread");
    zmDiskListFree(&g_zmDiskList);
    g_zmPollRec.disks = &g_zmDiskList;
    g_zmTrendRec.disks = &g_zmDiskList;
    zmPollUnlock("collectionThread");
    if (g_zmCollectionSteps.profileStart)
        g_zmCollectionSteps.profileStart();

    while (!zmFirstCheckDone())
        zmPlatSleep(1000);
    parseChangedCfg(st);

    zmCollectionRebootCheck();

    for (int i = 0; i < 3; i++) {
        zmPlatSleep(3000);
        pollAndKeep(st, 1);
    }
    zmPlatSleep(3000);
    zmCollectWarmupSet(1);

    time_t now = zmPlatNow(), t = now + kFirstDueAfter;
    st->trendDue = std::max(zmDueTimeWithin(st->trendDue, now, g_zmTrendCfg.rate), t);
    st->eventLogTrendDue = std::max(zmDueTimeWithin(st->eventLogTrendDue, now, g_zmTrendCfg.eventLogRate), t);
    st->eventLogAlarmNext = t;
}

void zmCollectionPass(zmCollectionState *st)
{
    parseChangedCfg(st);
    zmHeartbeatFileTouch(&st->heartbeatNext, st->heartbeatPath.c_str());
    time_t now = zmTimeAfter(st->lastPass);
    int clockBack = now <= st->lastPass;
    time_t holdOff = zmRebootHoldOffUntil();
    if (holdOff && zmPlatNow() >= holdOff)
        zmRebootHoldOffSet(holdOff = 0);
    // A due time more than its period ahead was set under a clock that has
    // gone back since; the step's pass makes everything due, but the hold-off
    // may have kept the work (and its new due time) back then.
    st->trendDue = zmDueTimeWithin(st->trendDue, now, std::max(g_zmTrendCfg.rate, kFirstDueAfter));
    st->eventLogTrendDue =
        zmDueTimeWithin(st->eventLogTrendDue, now, std::max(g_zmTrendCfg.eventLogRate, kFirstDueAfter));
    st->eventLogAlarmNext = zmDueTimeWithin(st->eventLogAlarmNext, now,
                                            std::max<long>(g_zmAlarmCfg.eventLogAlarmRate, kFirstDueAfter));

    long rate = g_zmCollect.pollRate;
    if (rate > 0 && (now >= st->nextPoll || clockBack)) {
        if (!g_zmCollect.advLog) {
            int present = zmOverrideAdvLog();
            if (present != st->advLogPresent) {
                zmAdvLogApply();
                st->advLogPresent = present;
            }
        }
        if (st->trendSent) {
            zmCheckHeapAndAbort("Before Trend Reset");
            zmPollLock("collectionThread");
            zmTrendReset(&g_zmTrendRec);
            zmPollUnlock("collectionThread");
            zmCheckHeapAndAbort("After Trend Reset");
            st->trendSent = 0;
        }
        pollAndKeep(st, 0);
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(st->snap.poll.pollTime, stamp);

        if (!zmRebootHoldOffUntil()) {
            zmPollSnapshot &snap = st->snap;
            int trendOverride = zmOverrideSendTrend();
            if (trendOverride) {
                zmDebugLog(&zmDbgCollection, "collectionThread(): TREND OVERRIDE SET FOR THIS RUN.\n");
                zmTrendOverrideRunSet(1);
            }
            if (g_zmTrendCfg.rate > 0 || trendOverride) {
                if (now >= st->trendDue || trendOverride || clockBack) {
                    zmCheckHeapAndAbort("Before Trend Build");
                    char *pkt = buildTrendPkt(&g_zmTrendCfg, snap.trend, stamp, stamp, stamp, 0, &snap.procs);
                    zmCheckHeapAndAbort("After Trend Build");
                    if (pkt) {
                        zmLogDp(stamp, zmPlatNow(), 'T', static_cast<int>(std::strlen(pkt)), pkt);
                        zmFreeMemory(pkt);
                        zmStateStamp("senttrend");
                    }
                    st->trendSent = 1;
                    st->trendDue = zmTimeAddSeconds(now, g_zmTrendCfg.rate);
                    zmDueTimeWrite(st->trendDue, 'T');
                }
            } else {
                zmTrendDisabledLog();
            }

            if (g_zmTrendCfg.eventLogRate > 0 || trendOverride) {
                int trendDueNow = now >= st->eventLogTrendDue || trendOverride || clockBack;
                if (now >= st->eventLogAlarmNext || trendDueNow) {
                    if ((g_zmCollect.trendOverride || g_zmTrendCfg.eventLog ||
                         g_zmAlarmCfg.alarmOnEventLog) &&
                        g_zmCollectionSteps.eventLog) {
                        zmCheckHeapAndAbort("Before zmWin32EventLog");
                        g_zmCollectionSteps.eventLog(&g_zmTrendCfg, &g_zmAlarmCfg, stamp, stamp, snap.trend,
                                                     &snap.procs, trendDueNow);
                        zmCheckHeapAndAbort("After zmWin32EventLog");
                    }
                    st->eventLogAlarmNext = zmTimeAddSeconds(now, g_zmAlarmCfg.eventLogAlarmRate);
                    if (trendDueNow) {
                        st->eventLogTrendDue = zmTimeAddSeconds(now, g_zmTrendCfg.eventLogRate);
                        zmDueTimeWrite(st->eventLogTrendDue, 'E');
                    }
                }
            }

            if (g_zmAlarmCfg.alarmingEnabled) {
                zmCheckHeapAndAbort("Before Alarm");
                zmAlarmCheck(&snap.poll, &g_zmAlarmCfg, &g_zmTrendCfg, snap.trend, &snap.procs);
                zmCheckHeapAndAbort("After Alarm");
            } else {
                zmAlarmDisabledLog();
            }

            if (g_zmCollectionSteps.profile)
                g_zmCollectionSteps.profile(now, clockBack, stamp, &g_zmTrendCfg, snap.trend, &snap.procs,
                                            snap.poll.pollTime);
        }
        st->nextPoll = zmTimeAddSeconds(now, rate);
    }
    st->lastPass = now;
}

void zmCollectionStateFree(zmCollectionState *st)
{
    zmPollSnapshotFree(&st->snap);
}

void collectionThread()
{
    // Lives as long as the process: the thread is never stopped.
    static zmCollectionState st;
    zmCollectionStart(&st);
    for (;;) {
        zmCollectionPass(&st);
        zmPlatSleep(1000);
    }
}
