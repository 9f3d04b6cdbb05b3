#include "robot/sampler.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "common/mutex.h"
#include "common/strings.h"
#include "sysinfo/memory.h"
#include "sysinfo/pdh.h"
#include "zm/platform/clock.h"

zmRobotPollRec g_zmRobotPoll;

namespace
{

zmMutex g_pollMutex;
int (*g_counterSource)(zmPdhValues *) = nullptr;

void clearHistories(zmRobotPollRec *p)
{
    std::fill(std::begin(p->cpuHistory), std::end(p->cpuHistory), -1.0);
    std::fill(std::begin(p->memHistory), std::end(p->memHistory), -1.0);
    for (auto &t : p->timeHistory)
        zmStrCopyN(t, "no_time", sizeof t);
}

zmPollDisk *historyOf(zmDiskRec *disk)
{
    for (zmPollDisk &d : g_zmRobotPoll.diskHistory)
        if (d.disk == disk)
            return &d;
    // A disk that appears later has no values for the time before it.
    g_zmRobotPoll.diskHistory.push_back({disk, std::vector<double>(ZM_POLL_HISTORY, -1.0)});
    return &g_zmRobotPoll.diskHistory.back();
}

double valueOf(const zmProcessRec *r, int kind)
{
    switch (kind) {
    case ZM_TOP_CPU:
        return r->cpu;
    case ZM_TOP_MEMORY:
        return r->memory;
    case ZM_TOP_HANDLES:
        return r->handles;
    case ZM_TOP_THREADS:
        return r->threads;
    default:
        return static_cast<double>(r->io);
    }
}

} // namespace

void zmPollTopsBuild()
{
    zmRobotPollRec *p = &g_zmRobotPoll;
    std::vector<zmProcessRec *> present;
    unsigned long handles = 0, threads = 0;
    for (zmListNode *n = p->procs.list.head; n; n = n->next) {
        auto *r = static_cast<zmProcessRec *>(n->data);
        if (!r->active)
            continue;
        present.push_back(r);
        handles += static_cast<unsigned long>(std::max(r->handles, 0));
        threads += static_cast<unsigned long>(std::max(r->threads, 0));
    }
    p->handles = handles;
    p->threads = threads;
    p->procs.count = static_cast<long>(present.size());
    p->procs.totalHandles = handles;
    p->procs.totalThreads = threads;
    for (int kind = 0; kind < ZM_TOP_KINDS; ++kind) {
        std::vector<zmProcessRec *> &top = p->top[kind];
        top = present;
        // Equal values keep list order, so the table is the same for the same sample.
        std::stable_sort(top.begin(), top.end(), [kind](const zmProcessRec *a, const zmProcessRec *b) {
            return valueOf(a, kind) > valueOf(b, kind);
        });
        top.resize(std::min<size_t>(top.size(), ZM_POLL_TOP));
    }
}

namespace
{

void freeRecord(zmRobotPollRec *p)
{
    zmProcessListFree(&p->procs);
    zmDiskListFree(&p->disks);
    p->diskHistory.clear();
    for (auto &t : p->top)
        t.clear();
}

} // namespace

void zmPollSetCounterSource(int (*collect)(zmPdhValues *values))
{
    g_counterSource = collect;
}

ZM_MUTEX_LOCK_PAIR(g_pollMutex, zmRobotPollLock, zmRobotPollUnlock)

void zmRobotPollReset()
{
    zmRobotPollLock("zmRobotPollReset");
    zmRobotPollRec *p = &g_zmRobotPoll;
    freeRecord(p);
    p->counters = zmPdhValues{};
    p->physMem = p->virtMem = 0;
    p->handles = p->threads = 0;
    zmListInit(&p->disks);
    zmProcessListInit(&p->procs);
    p->sampleTime = 0;
    clearHistories(p);
    p->position = -1;
    for (zmChartSlot &s : p->slots)
        s = zmChartSlot{};
    p->countersLoaded = 0;
    zmRobotPollUnlock("zmRobotPollReset");
}

void zmRobotPollInit()
{
    zmMutexInit(&g_pollMutex, "poll");
    // The robot reads the session and server counters on every machine type.
    zmPdhSetEverySlot(1);
    zmRobotPollReset();
    zmRobotPollLock("zmPollInit");
    for (int i = 0; i < 2; ++i) {
        zmPollSample();
        zmProcessSample();
        zmPlatSleep(2000);
    }
    zmRobotPollUnlock("zmPollInit");
}

void zmPollSample()
{
    zmRobotPollRec *p = &g_zmRobotPoll;
    p->counters = zmPdhValues{};
    p->physMem = p->virtMem = 0;
    p->sampleTime = zmPlatNow();
    zmPdhValues v;
    zmPdhValuesInit(&v);
    int (*collect)(zmPdhValues *) = g_counterSource ? g_counterSource : zmPdhCollect;
    if (!p->countersLoaded) {
        // Rates need two readings: the first one only starts them.
        p->countersLoaded = 1;
        if (!g_counterSource)
            zmPdhLoadCounters(0);
        collect(&v);
        zmPlatSleep(2000);
    }
    zmMemoryWin32(&p->physMem, &p->virtMem, nullptr);
    if (collect(&v)) {
        v.cpu = std::clamp(v.cpu, 0.0, 100.0);
        p->counters = v;
    }
    for (zmListNode *n = p->disks.head; n; n = n->next)
        static_cast<zmDiskRec *>(n->data)->active = 0;
    zmDiskListRefresh(&p->disks);
    p->position = p->position >= ZM_POLL_HISTORY - 1 ? 0 : p->position + 1;
    p->cpuHistory[p->position] = p->counters.cpu;
    p->memHistory[p->position] = p->physMem;
    struct tm tm;
    time_t now = p->sampleTime;
    if (!localtime_r(&now, &tm) ||
        std::strftime(p->timeHistory[p->position], sizeof p->timeHistory[0], "%H:%M:%S", &tm) == 0)
        zmStrCopyN(p->timeHistory[p->position], "no_time", sizeof p->timeHistory[0]);
    for (zmListNode *n = p->disks.head; n; n = n->next) {
        auto *disk = static_cast<zmDiskRec *>(n->data);
        historyOf(disk)->history[p->position] = disk->active ? disk->used : -1.0;
    }
    for (zmChartSlot &s : p->slots)
        if (s.start != -1 && ++s.taken >= s.wanted)
            s.done = 1;
}

void zmProcessSample()
{
    zmRobotPollRec *p = &g_zmRobotPoll;
    zmProcessListRefresh(&p->procs);
    zmPollTopsBuild();
}

void pollThread()
{
    for (;;) {
        zmRobotPollLock("pollThread");
        zmPollSample();
        zmProcessSample();
        zmRobotPollUnlock("pollThread");
        zmPlatSleep(5000);
    }
}

int zmPollSlotBefore(int index, int n)
{
    int at = (index - n) % ZM_POLL_HISTORY;
    return at < 0 ? at + ZM_POLL_HISTORY : at;
}

const double *zmPollDiskHistory(const zmDiskRec *disk)
{
    for (const zmPollDisk &d : g_zmRobotPoll.diskHistory)
        if (d.disk == disk)
            return d.history.data();
    return nullptr;
}

zmDiskRec *zmPollDiskFind(const char *mountPoint)
{
    // Mount points have case here; a name differing only in case is the same disk.
    for (zmListNode *n = g_zmRobotPoll.disks.head; n; n = n->next) {
        auto *disk = static_cast<zmDiskRec *>(n->data);
        if (disk->mountPoint && mountPoint && strcasecmp(disk->mountPoint, mountPoint) == 0)
            return disk;
    }
    return nullptr;
}
