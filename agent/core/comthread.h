// The communication thread, the agent's only talker to the server: it keeps
// the link, checks the configuration, pings the gateway, queues the hourly
// alarm status and meta data, turns meta input files into data points and
// flushes the spool folders every second.
//   zmThreadCom        the thread body (never returns)
//   zmComStart, zmComPass, zmComRun   its start and one pass, for programs
//                      and tests that drive it (zmComRun stops on a flag)
//   zmFlushAllQueues   one flush of every spool folder, in table order
//   zmQaCfgReload      QA mode: qa.cfg again whenever it changes
//   zmMetaWrapper, doAlarmStatusWrapper   the hourly meta data and status
//   zmAnyDpsAll, zmTransientDue           the transient agent's wake-up tests
//   zmComSetAlarmStatusFn, zmComSetExtQueuesFn   what the alarm list and the
//                      extensions plug in
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#define ZM_QUEUE_AGENT "ZMAGENT"
#define ZM_QUEUE_VA "ZMVA"
#define ZM_QUEUE_GATEWAY "ZMGWAG"

// The thread's schedule: due times in epoch seconds (-1: at once) and the
// time each schedule read at its previous step (for the clock-went-back test).
struct zmComSchedule {
    time_t cfgDue = -1, cfgPrev = 0;
    time_t metaDue = -1, metaPrev = 0;
    time_t pingDue = -1;
    time_t hbFileDue = -1;
    time_t statusDue = 0, statusPrev = 0;
    time_t busyPrev = 0;
    time_t transientPrev = 0;
    uint32_t comCrc = 0; // CRC of the communication section last parsed
    time_t qaMTime = -2; // modification time of qa.cfg last loaded
};

[[noreturn]] void zmThreadCom();
// The start steps; 0 with store only (the caller then idles, or reloads
// qa.cfg in QA mode), 1 when the passes follow.
int zmComStart(zmComSchedule *s);
// One pass of the loop, its closing sleep included.
void zmComPass(zmComSchedule *s);
// Start and passes until *stop is set (store only: idles until then).
void zmComRun(zmComSchedule *s, const std::atomic<int> *stop);

int zmFlushAllQueues();
void zmQaCfgReload(time_t *lastMTime);
void zmMetaWrapper(time_t *due, time_t *previous);
void doAlarmStatusWrapper(time_t *due, time_t *previous);
int zmAnyDpsAll();
int zmTransientDue(time_t metaDue, time_t cfgDue, time_t *previous);

// Queues the hourly alarm status data point (the alarm list's); none: nothing.
using zmAlarmStatusFn = void (*)();
void zmComSetAlarmStatusFn(zmAlarmStatusFn fn);
// Names of the enabled extensions; each has its queue "ext/<name>/data"
// under the queue name <name>. None: no extension queues.
using zmExtQueuesFn = std::vector<std::string> (*)();
void zmComSetExtQueuesFn(zmExtQueuesFn fn);
