// The collection thread: once a second it picks up a changed collect
// section and keeps its heartbeat fresh; at the polling rate it polls and
// sends the trend, runs the event-log check, the alarm check and the system
// profile. After start it warms up with three polls and raises the reboot
// alarm when the machine was restarted since the agent last ran.
//   collectionThread              the thread entry; never returns
//   zmCollectionStart / Pass      its start and one loop pass (tests drive them)
//   zmCollectionRebootCheck       the reboot check of the start
//   zmDueTimeWithin               a stored due time checked against its period
//   g_zmCollectionSteps           the event-log and profile steps, set by
//                                 their modules (NULL: not run)
//   the flags other threads read: zmCollectWarmupDone, zmRebootHoldOff...,
//   zmTrendOverrideRun...
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "agent/collect/alarm.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/poll.h"
#include "agent/collect/trend.h"

// The collection thread's own state (epoch seconds unless said otherwise).
struct zmCollectionState {
    std::string heartbeatPath;
    time_t lastPass = 0;
    time_t nextPoll = -1;
    time_t trendDue = 0;
    time_t eventLogTrendDue = 0;
    time_t eventLogAlarmNext = -1;
    int trendSent = 0;
    time_t heartbeatNext = -1;
    uint32_t cfgCrc = 0;
    int advLogPresent = -1; // the override `advlog` at the last look
    zmPollSnapshot snap{};  // what the latest poll of this thread left
};

// Steps of modules built apart from the poll cycle. Each gets what the
// loop pass knows; the profile step keeps its own baseline and due time.
struct zmCollectionSteps {
    // The event-log check; trendDue says that its trend part is due.
    void (*eventLog)(const zmTrendCfgRec *trendCfg, const zmAlarmCfgRec *alarmCfg, const char *t1,
                     const char *t2, zmTrendRec trend, zmProcessList *procs, int trendDue);
    // The reason of the last restart from the event log (heap text or NULL).
    char *(*rebootReason)();
    // Loads the previous profile (thread start).
    void (*profileStart)();
    // The profile work of one pass: now, whether the clock went back, the
    // poll's time text and what the poll left.
    void (*profile)(time_t now, int clockBack, const char *timeText, const zmTrendCfgRec *trendCfg,
                    zmTrendRec trend, zmProcessList *procs, time_t pollTime);
};
extern zmCollectionSteps g_zmCollectionSteps;

// Thread entry.
void collectionThread();
// Steps 1 to 10 of the thread: logs, state, the first-check gate, the first
// parse, the reboot check and the warm-up.
void zmCollectionStart(zmCollectionState *st);
// One pass of the loop, without its closing one-second sleep.
void zmCollectionPass(zmCollectionState *st);
void zmCollectionRebootCheck();
// Frees the state's copies (tests).
void zmCollectionStateFree(zmCollectionState *st);

// A due time from its state file, or now when it stands more than one
// period ahead: only a clock that has gone back since it was written puts
// it there, and kept, it would hold its work back by the step.
time_t zmDueTimeWithin(time_t due, time_t now, long period);

// Set after the warm-up polls; the checking threads wait for it. Cleared by
// the agent start-up.
int zmCollectWarmupDone();
void zmCollectWarmupSet(int on);
// The reboot hold-off: epoch seconds until which the checking threads pause
// after a reboot alarm; 0 none. It is kept as time left on the tick, so the
// deadline given back is the one of the wall clock of now.
time_t zmRebootHoldOffUntil();
void zmRebootHoldOffSet(time_t until);
// The override `sendtrend` fired on this pass; the virtual-agent thread
// sends its trends at once and clears it.
int zmTrendOverrideRun();
void zmTrendOverrideRunSet(int on);
