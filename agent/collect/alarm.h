// The alarm engine: after each poll it decides which values have stayed past
// their thresholds for their overtime, raises them as one alarm data point
// with its diagnostic under one id, and clears them when the value comes
// back, their process ends, their check is switched off or an exclude entry
// covers them.
//   zmAlarmInit                    the "alarmList" mutex, an empty list
//   zmAlarmListLock / Unlock       the mutex (the hourly all-clear reads too)
//   zmAlarmCheck                   one evaluation after a poll
//   zmAlarmCheckForIssue           threshold and overtime test of one value
//   zmAlarmFind / FindFree / RecAllocate / Reset   the records
//   zmAlarmStatusUpdate            the clear of one raised alarm
//   zmAlarmClearGoneProcesses      clears of per-process alarms whose process ended
//                                  (a pending one is dropped unsaid)
//   zmAlarmCfgChange               re-evaluation after a configuration parse
//   zmAlarmMonitors                the other monitors of one poll
// The alarm-sent pairing of the upload is agent/core/alarmsent.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "agent/collect/collectcfg.h"
#include "agent/collect/trend.h"
#include "common/list.h"

struct zmPollRec;
struct zmProcessList;

struct zmAlarmRec {
    int active; // raised: sent and not yet cleared
    int type;   // class: 'C' 'M' 'h' 't' 'D'; 'u' fresh
    int64_t due; // tick seconds at which a pending alarm is raised; -1 none
    char *name;
    char *instance; // top process, "%ld-%s" pid-owner, or NULL
    int instanceFirst;
    char dpId[16]; // id under which it was raised
    double threshold;
    double value; // at the moment it was raised
};

// The alarm records, guarded by "alarmList"; never shrinks while running.
extern zmList g_zmAlarmList;

void zmAlarmInit();
void zmAlarmListLock(const char *caller);
void zmAlarmListUnlock(const char *caller);

// The monitors whose alarm lines go into the same packet and whose state
// the hourly all-clear asks. Each is set by its module at start-up; one
// left NULL is a monitor this agent does not run. The line producers return
// a heap text (freed with zmFreeMemory) or NULL.
// The process-down monitor (processes.h) is part of every agent and called
// directly.
struct zmAlarmMonitors {
    char *(*servicesCheck)(const zmAlarmCfgRec *cfg, const char *t1, const char *t2, time_t pollTime,
                           int64_t pollTick, const zmTrendCfgRec *trendCfg, zmTrendRec trend,
                           zmProcessList *procs, const char *id);
    void (*servicesClearAuto)(const char *t1, const char *t2);
    char *(*netstatCheck)(zmList *ports, int alarmOn, const char *t1, const char *t2, const char *id);
    char *(*netstatAllowedCheck)(zmList *ports, int alarmOn, const char *t1, const char *t2, const char *id);
    // These queue their own packets.
    void (*crashLog)(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs);
    void (*registry)(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs);
    // 1 while the monitor has an open alarm.
    int (*servicesAlarming)();
    int (*netstatAlarming)();
};
extern zmAlarmMonitors g_zmAlarmMonitors;

// One evaluation (collection thread, after its poll, while A0 is on). 1.
int zmAlarmCheck(const zmPollRec *poll, const zmAlarmCfgRec *cfg, const zmTrendCfgRec *trendCfg,
                 zmTrendRec trend, zmProcessList *procs);
// "alarming is disabled" into alarm.dbg (A0 off).
void zmAlarmDisabledLog();

// The caller holds "alarmList". now stamps, tick (zmTickSeconds) measures
// the overtime, so that a step of the wall clock neither delays nor hastens
// an alarm. *raised is set when this call raised. 1.
int zmAlarmCheckForIssue(const char *name, double value, time_t now, int64_t tick, const zmThresholdRec *thr,
                         int type, int *raised, const char *instance, int instanceFirst, int alarmWhenBelow,
                         const char *id);

zmListNode *zmAlarmFind(const char *name, const char *instance, int type, int compareInstance);
zmAlarmRec *zmAlarmFindFree();
// Zero-filled, class 'u', due -1; NULL (logged) when memory ran out.
zmAlarmRec *zmAlarmRecAllocate();
// Active 0, due -1; name, instance and id stay.
void zmAlarmReset(zmAlarmRec *rec);
// Queues the clear of a raised alarm ('S'); 0 when memory ran out.
int zmAlarmStatusUpdate(zmAlarmRec *rec, time_t t);
void zmAlarmClearGoneProcesses(const zmProcessList *procs, const char *t1, const char *t2);
void zmAlarmCfgChange(const zmAlarmCfgRec *cfg);

// Frees every record and forgets the switch memory (tests).
void zmAlarmListFree();
