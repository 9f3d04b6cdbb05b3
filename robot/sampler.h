// The robot's 5-second sampler: one poll record with the current machine
// values, two hours of CPU, memory and per-disk history, the process list
// with its top-10 tables, and the chart slots the sample charts wait on.
//   g_zmRobotPoll            the record, guarded by the "poll" mutex
//   zmRobotPollLock / Unlock the "poll" mutex
//   zmRobotPollInit          the record reset and two warm-up samples
//   zmPollSample             one poll sample (counters, memory, disks, ring)
//   zmProcessSample          one process sample (list, sums, top tables);
//                            records of ended processes are taken over by
//                            new ones
//   zmPollTopsBuild          sums, count and top tables of the list
//   pollThread               both samples every 5 s, forever
//   zmPollSlotBefore         a ring index n slots before another
//   zmPollDiskHistory        the history of a disk of the record
//   zmPollDiskFind           a disk by mount point, without regard to case
// Writers are pollThread and zmRobotPollInit; every reader holds "poll".
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "common/list.h"
#include "sysinfo/disks.h"
#include "sysinfo/pdh.h"
#include "sysinfo/processes.h"

constexpr int ZM_POLL_HISTORY = 1440; // one sample per 5 s: two hours
constexpr int ZM_POLL_TOP = 10;
constexpr int ZM_CHART_SLOTS = 10; // one per worker

enum zmTopKind { ZM_TOP_CPU, ZM_TOP_MEMORY, ZM_TOP_HANDLES, ZM_TOP_THREADS, ZM_TOP_IO, ZM_TOP_KINDS };

struct zmChartSlot {
    int start = -1; // -1: free, else the ring index the chart starts after
    int taken = 0;
    int wanted = 0;
    int done = 0;
};

struct zmPollDisk {
    zmDiskRec *disk;             // a record of the disk list (never freed while the robot runs)
    std::vector<double> history; // ZM_POLL_HISTORY used %, -1 where none
};

struct zmRobotPollRec {
    // The performance counters as one reading gives them (cpu at most 100,
    // at least 0); all 0 when the last reading failed.
    zmPdhValues counters{};
    double physMem = 0, virtMem = 0;
    unsigned long handles = 0, threads = 0;
    zmList disks{}; // zmDiskRec
    std::vector<zmPollDisk> diskHistory;
    time_t sampleTime = 0;
    double cpuHistory[ZM_POLL_HISTORY];
    double memHistory[ZM_POLL_HISTORY];
    char timeHistory[ZM_POLL_HISTORY][9];
    zmProcessList procs{};
    std::vector<zmProcessRec *> top[ZM_TOP_KINDS]; // highest first, ZM_POLL_TOP at most
    int position = -1;                             // the newest sample's index, -1 before the first
    zmChartSlot slots[ZM_CHART_SLOTS];
    int countersLoaded = 0;
};

extern zmRobotPollRec g_zmRobotPoll;

void zmRobotPollLock(const char *caller);
void zmRobotPollUnlock(const char *caller);
// Frees and resets the record (histories -1, slots free), then two warm-up
// samples 2 s apart under the mutex.
void zmRobotPollInit();
// Caller holds "poll".
void zmPollSample();
void zmProcessSample();
// The sums, the count and the top tables of the list's present processes.
void zmPollTopsBuild();
void pollThread();
int zmPollSlotBefore(int index, int n);
const double *zmPollDiskHistory(const zmDiskRec *disk);
zmDiskRec *zmPollDiskFind(const char *mountPoint);
// Tests: the counter reading the sampler takes instead of the machine's
// (NULL: zmPdhCollect); set before the first sample.
void zmPollSetCounterSource(int (*collect)(zmPdhValues *values));
// Tests: the record freed and reset without samples.
void zmRobotPollReset();
