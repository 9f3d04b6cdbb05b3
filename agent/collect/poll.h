// The poll: one sampling of the machine into the poll record, and the
// process-wide record, process list and disk list that the alarm check, the
// trend statistics and the diagnostic read.
//   zmPollRec, g_zmPollRec, g_zmProcessList, g_zmDiskList
//   zmPollInit, zmPollLock / Unlock     the "poll" mutex over all three
//   zmPollWrapper                       one locked poll with the process list,
//                                       the trend update and the diagnostic
//   zmPoll                              one sampling into a record
//   zmPollRecClear / Reset              the record's start and per-poll reset
//   zmPollRecLog / Dump / Print         poll.dbg and the console forms
//   zmProcessGetList                    the process list of one poll
//   zmUpdateUptimeStatefile, zmStateLongRead, zmUptimeDropped
//                                       the uptime state and reboot test
//   zmUpdaterCpuWatch                   the agent updater's CPU hog watch
#pragma once

#include <ctime>
#include <string>

#include "agent/collect/trend.h"
#include "common/list.h"
#include "common/log.h"
#include "sysinfo/processes.h"

struct zmPollRec {
    double cpu;
    double physMemPct;
    double physAvailMb;
    double virtMemPct;
    double temperature; // no sampler fills it
    long uptime;        // -1 when the counter gives no value
    long ioReadBytesPerSec;
    long ioWriteBytesPerSec;
    unsigned long handles;
    unsigned long threads;
    zmList *disks; // of zmDiskRec
    time_t pollTime;
    int64_t pollTick; // zmTickSeconds at the start: what overtimes and time frames measure
    long activeSessions;
    long totalSessions;
    long processes;
    long inactiveSessions;
    double contextSwitchesPerSec;
    double pagesPerSec;
    double diskTimePct;
};

extern zmPollRec g_zmPollRec;
extern zmProcessList g_zmProcessList;
extern zmList g_zmDiskList;
// The trend statistics of the polls; its disk list is g_zmDiskList.
extern zmTrendRec g_zmTrendRec;

// What one poll left, copied under "poll" for a reader that works after the
// lock is gone (the collection thread's trend, alarm and profile steps), so
// that a diagnostic poll of another thread cannot change it under the reader.
// The copies of the poll and trend records point to the copied disk list.
struct zmPollSnapshot {
    zmPollRec poll;
    zmTrendRec trend;
    zmProcessList procs;
    zmList disks;
};
void zmPollSnapshotInit(zmPollSnapshot *snap);
void zmPollSnapshotFree(zmPollSnapshot *snap);
// Deep copies (the target's records are freed first); top tables point
// into the copy.
int zmProcessListCopy(zmProcessList *to, const zmProcessList *from);
int zmDiskListCopy(zmList *to, const zmList *from);

#define ZM_UPTIME_STATE "state" ZM_PATH_SEP_STR "uptime.sta"
#define ZM_UPTIME_PREV "state" ZM_PATH_SEP_STR "uptime.prev"

// Names the "poll" mutex (agent start-up, before the threads).
void zmPollInit();
void zmPollLock(const char *caller);
void zmPollUnlock(const char *caller);

// One poll under "poll" with the process list and the trend update. With
// wantDiag the diagnostic text of the data point id and the two time texts
// (heap, the caller frees it); otherwise NULL.
char *zmPollWrapper(int wantDiag, const char *id, const char *time1, const char *time2, int noDiskRefresh);
// The same, leaving a copy of the result in *snap (when given) before the
// lock is released.
char *zmPollWrapperSnap(int wantDiag, const char *id, const char *time1, const char *time2, int noDiskRefresh,
                        zmPollSnapshot *snap);
// One sampling into rec; 1.
int zmPoll(zmPollRec *rec, int noDiskRefresh, int refreshPorts);
void zmPollSystemValues(zmPollRec *rec);

void zmPollRecClear(zmPollRec *rec);
void zmPollRecReset(zmPollRec *rec);
void zmPollRecLog(const zmPollRec *rec);
void zmPollRecDump(const zmPollRec *rec);
void zmPollRecPrint(const zmPollRec *rec, const char *outFile);
// The shared lines of the three forms.
std::string zmPollRecText(const zmPollRec *rec, int console, int temperature);

// The list's result of zmProcessTableRead, with count, totals and top
// tables filled; the caller has set the list's system CPU.
int zmProcessGetList(zmProcessList *list);

// Keeps state/uptime.sta (and the one before it in uptime.prev); files that
// both hold the uptime already are left alone.
void zmUpdateUptimeStatefile(long uptime);
// The first "%ld" of the file's first line; -1 when it cannot be opened.
long zmStateLongRead(const char *path);
int zmUptimeDropped(long current, long stored);

// The updater's image name the CPU watch looks for, and the share at which
// one look counts.
#define ZM_UPDATER_IMAGE "ksagupdater"
constexpr double ZM_UPDATER_CPU_HOG = 40.0;
// Three looks in a row at or above the share request a restart of the
// updater (the override `restartupdate`).
void zmUpdaterCpuWatch(zmProcessList *list);
// Counts one plain poll and runs the watch on every sixth.
void zmUpdaterCpuWatchTick(zmProcessList *list);

// --- switches ------------------------------------------------------------------
// A console test runs: the uptime state files are left alone.
void zmPollSetConsoleTest(int on);
// Forgets the first poll (and the counters loaded by it), the wrapper's
// call count, the CPU watch and the uptimes written (tests).
void zmPollForget();
