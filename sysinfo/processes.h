// The agent's picture of the running processes: process records in a
// process list with five top-5 tables, the process-table reader that merges
// each snapshot into a list with CPU and I/O rates, and the watched
// processes of the process-down monitor.
//   records   zmProcessRecAllocate, zmProcessRecFree, zmProcessFindByPid,
//             zmProcessFindReuse, zmProcessInList
//   list      zmProcessListInit, zmProcessListReset, zmProcessTopInsert,
//             zmProcessListTotals, zmProcessCpuNormalize, zmProcessListFree,
//             the five sorts
//   reader    zmProcessListRefresh, zmProcessTableRead, zmProcessUpdate,
//             zmElapsedMs, zmFileTimeDiffMs, zmProcessOwner,
//             zmProcessSetTimes, zmProcessMemoryKb
//   texts     zmProcessDiagPkt (the diagnostic), zmProcessReport (console)
//   watched   zmProcessesInit, zmProcessAlarmRecAllocate, zmProcessAlarmFind,
//             zmProcesssCheck, zmProcessesAlarming (the watched list is the
//             collect section's; its records are never removed, so an open
//             alarm survives a configuration change)
// Snapshot times are monotonic milliseconds (zmPlatMonoMs), so that an
// interval of any length, or a step of the wall clock, measures right.
#pragma once

#include <cstdint>
#include <string>

#include "common/list.h"
#include "zm/platform/process.h"

constexpr int ZM_TOP_N = 5;

struct zmProcessRec {
    char *lowerName; // zmWinNameKey of the name: what a name is matched by
    char *name;
    // zmWinNameKey of the name of the link the program was started through
    // (ZmProcInfo::alias), which a watched name or a kill by name finds too;
    // NULL when there is none. Lists and packets show name.
    char *aliasKey;
    char *owner;    // "domain\account"
    double cpu;     // percent of the whole machine, 0..100
    int32_t memory; // working set, KB
    int32_t handles;
    int32_t threads;
    int active;   // in the latest snapshot
    int measured; // CPU and I/O computed from two snapshots
    int reusable; // ended; a new process may take the record over
    uint32_t pid;
    uint64_t io;                           // bytes per second, read + write + other
    uint64_t prevKernelTime, prevUserTime; // 100-ns units
    int64_t prevSnapMs;                    // monotonic ms of the last snapshot
    uint64_t prevRead, prevOther, prevWrite;
    uint64_t startTicks; // with the pid, which process the record follows
};

struct zmProcessList {
    zmList list;
    long count;
    double systemCpu;
    unsigned long totalHandles;
    unsigned long totalThreads;
    zmProcessRec *topCpu[ZM_TOP_N];
    zmProcessRec *topMem[ZM_TOP_N];
    zmProcessRec *topIo[ZM_TOP_N];
    zmProcessRec *topHandles[ZM_TOP_N];
    zmProcessRec *topThreads[ZM_TOP_N];
};

// --- records and the list ----------------------------------------------------
// CPU, memory, counts and I/O 0, no texts, active 1; NULL when memory is short.
zmProcessRec *zmProcessRecAllocate();
void zmProcessRecFree(zmProcessRec **rec);
zmProcessRec *zmProcessFindByPid(zmProcessList *list, uint32_t pid);
zmProcessRec *zmProcessFindReuse(zmProcessList *list);
// 1 when an active record has exactly that lower-case name, or its start
// link's (aliasKey): the name's zmWinNameKey, the form a name compared with
// it takes too.
int zmProcessInList(zmProcessList *list, const char *lowerName);
// Whether a record is known by that key (zmWinNameKey): its name's or its
// start link's.
bool zmProcessHasKey(const zmProcessRec *rec, const std::string &key);

zmProcessList *zmProcessListInit(zmProcessList *list);
// Every record inactive, every top table empty.
void zmProcessListReset(zmProcessList *list);
void zmProcessTopInsert(zmProcessList *list, zmProcessRec *rec);
// The count, total handles and total threads of the active records into the
// list's header (threads: the count where no record shows any).
void zmProcessListTotals(zmProcessList *list);
// Scales the active records' CPU so that they add up to the system's (the
// drift between the two samplings; each is a share of the machine already).
void zmProcessCpuNormalize(zmProcessList *list, double sum, double systemCpu);
// Frees every record (console and test lists; the poll's list lives on).
void zmProcessListFree(zmProcessList *list);
int zmProcessSortByCpu(zmProcessList *list);
int zmProcessSortByMem(zmProcessList *list);
int zmProcessSortByIo(zmProcessList *list);
int zmProcessSortByHandles(zmProcessList *list);
int zmProcessSortByThreads(zmProcessList *list);

// --- the process-table reader -------------------------------------------------
// One sample of the table into the list: every record inactive, the snapshot
// merged, and the records left inactive (ended processes) reusable, so that
// new processes take them over and the list keeps to the running processes;
// 0 when the table cannot be read.
int zmProcessListRefresh(zmProcessList *list);
// Merges one snapshot into the list (whose caller has marked every record
// inactive); 0 when the table cannot be read.
int zmProcessTableRead(zmProcessList *list);
// One entry, its CPU a share of that many processors (zmPlatProcessorCount);
// *restart asks for a new snapshot (two within one millisecond).
void zmProcessUpdate(zmProcessList *list, const char *name, const ZmProcInfo &entry, int64_t snapMs,
                     uint32_t processors, int *restart);
// Full differences, never negative.
int64_t zmElapsedMs(int64_t fromMs, int64_t toMs);
int64_t zmFileTimeDiffMs(uint64_t from, uint64_t to);
void zmProcessOwner(uint32_t pid, std::string *owner);
void zmProcessSetTimes(zmProcessList *list, int64_t snapMs);
// Working set in KB of the first process of exactly that image name (or
// start link's name, zmPlatProcNamed); 0 when none.
long zmProcessMemoryKb(const char *name);

// --- texts -----------------------------------------------------------------------
// The five top tables as the diagnostic text (heap, the caller frees it);
// NULL with the reason in err (ZM_ERR_LEN bytes) for an empty list.
char *zmProcessDiagPkt(zmProcessList *list, char *err);
// The console report: a private list measured over 5 s, the full list and
// the top-10 lists; its count and totals (zmProcessListTotals) go back to
// the caller.
void zmProcessReport(const char *outFile, long *count, double *systemCpu, unsigned long *totalHandles,
                     unsigned long *totalThreads);

// --- watched processes -----------------------------------------------------------
struct zmProcessAlarmRec {
    char *lowerName; // zmWinNameKey of the name
    char *name;      // as the configuration gives it
    int alarmActive; // a process-down alarm is open
    int watched;     // the current configuration lists it
    int raised;      // this check raised its alarm
    int cleared;     // this check cleared its alarm
    char alarmId[16];
};

// Names the "processes" mutex.
void zmProcessesInit();
// A fresh watched record; NULL (logged) when memory is short.
zmProcessAlarmRec *zmProcessAlarmRecAllocate();
// The record whose configured name equals name exactly.
zmProcessAlarmRec *zmProcessAlarmFind(zmList *watched, const char *name);
// The process-down check of one poll: heap text of the new alarm lines (the
// caller frees it), or NULL when nothing was raised. Clears are queued as
// status data points here.
char *zmProcesssCheck(zmProcessList *list, zmList *watched, int processSwitch, const char *time1,
                      const char *time2, const char *alarmId);
int zmProcessesAlarming();
