#include "agent/collect/poll.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "agent/collect/collectcfg.h"
#include "agent/collect/trend.h"
#include "common/files.h"
#include "common/home.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/sishelp.h"
#include "common/strings.h"
#include "sysinfo/disks.h"
#include "sysinfo/memory.h"
#include "sysinfo/netstat.h"
#include "sysinfo/pdh.h"
#include "zm/platform/clock.h"

zmPollRec g_zmPollRec;
zmProcessList g_zmProcessList;
zmList g_zmDiskList;
zmTrendRec g_zmTrendRec;

namespace
{
zmMutex g_pollMutex;
std::atomic<int> g_consoleTest{0};
bool g_pdhLoaded = false;
// The uptime was -1 at the last look; said once per bad spell.
bool g_uptimeBad = false;
int g_hogCount = 0;
int g_plainPolls = 0;
// The uptimes of the last two writes of the uptime files: while a poll finds
// the same once more (polls within one second), it first looks whether both
// files still say it, which costs far less than the rewrite's create and
// renames; the files decide, so that one changed meanwhile is written anew.
long g_uptimeWritten = -1, g_uptimeWrittenBefore = -1;
} // namespace

void zmPollInit()
{
    zmMutexInit(&g_pollMutex, "poll");
}

ZM_MUTEX_LOCK_PAIR(g_pollMutex, zmPollLock, zmPollUnlock)

void zmPollRecClear(zmPollRec *rec)
{
    std::memset(rec, 0, sizeof *rec);
}

void zmPollRecReset(zmPollRec *rec)
{
    rec->cpu = rec->physMemPct = rec->virtMemPct = rec->temperature = 0.0;
    rec->uptime = 0;
    rec->ioReadBytesPerSec = rec->ioWriteBytesPerSec = 0;
    rec->pollTime = 0;
    rec->pollTick = 0;
    rec->activeSessions = rec->totalSessions = rec->inactiveSessions = rec->processes = 0;
    rec->contextSwitchesPerSec = rec->pagesPerSec = rec->diskTimePct = 0.0;
    if (rec->disks)
        for (zmListNode *n = rec->disks->head; n; n = n->next) {
            auto *d = static_cast<zmDiskRec *>(n->data);
            d->active = 0;
            d->isNew = 0;
        }
}

void zmPollSystemValues(zmPollRec *rec)
{
    if (!g_pdhLoaded) {
        g_pdhLoaded = true;
        zmPdhLoadCounters(0);
        zmPdhValuesInit(&g_zmPdhValues);
        zmPdhCollect(&g_zmPdhValues);
        // Rate counters need a base sample.
        zmPlatSleep(2000);
    }
    zmCheckHeapAndAbort("Before zmMemoryWin32");
    zmMemoryWin32(&rec->physMemPct, &rec->virtMemPct, &rec->physAvailMb);
    zmCheckHeapAndAbort("Before zmPdhCollect");
    zmPdhCollect(&g_zmPdhValues);
    rec->uptime = g_zmPdhValues.uptime;
    rec->cpu = g_zmPdhValues.cpu > 100.0 ? 100.0 : g_zmPdhValues.cpu;
    rec->ioReadBytesPerSec = g_zmPdhValues.fileRead;
    rec->ioWriteBytesPerSec = g_zmPdhValues.fileWrite;
    if (g_zmServerStats) {
        rec->activeSessions = g_zmPdhValues.activeSessions;
        rec->inactiveSessions = g_zmPdhValues.inactiveSessions;
        rec->totalSessions = g_zmPdhValues.totalSessions;
        rec->contextSwitchesPerSec = g_zmPdhValues.contextSwitches;
        rec->pagesPerSec = g_zmPdhValues.pages;
        rec->diskTimePct = g_zmPdhValues.diskTime;
    }
}

int zmPoll(zmPollRec *rec, int noDiskRefresh, int refreshPorts)
{
    rec->pollTime = zmPlatNow();
    rec->pollTick = zmTickSeconds();
    zmPollSystemValues(rec);
    if (!noDiskRefresh)
        zmDiskListRefresh(rec->disks);
    if (refreshPorts)
        zmNetstatGet();
    zmCheckHeapAndAbort("Before zmUpdateUptimeStatefile");
    zmUpdateUptimeStatefile(rec->uptime);
    zmCheckHeapAndAbort("After zmUpdateUptimeStatefile");
    return 1;
}

std::string zmPollRecText(const zmPollRec *rec, int console, int temperature)
{
    std::string out;
    char line[512];
    auto add = [&](const char *format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        out += line;
    };
    out += console ? "POLL RECORD:\n" : "Poll Record:\n";
    add("   CPU:                 %.2f\n", rec->cpu);
    add("   Physical Memory:     %.2f\n", rec->physMemPct);
    add("   Phys Mem Avail (MB): %.2f\n", rec->physAvailMb);
    add("   Virtual Memory:      %.2f\n", rec->virtMemPct);
    if (temperature)
        add("   Temperature:         %.2f\n", rec->temperature);
    add("   Uptime:              %ld\n", rec->uptime);
    add("   IO Read Bytes/sec:   %ld\n", rec->ioReadBytesPerSec);
    add("   IO Write Bytes/sec:  %ld\n", rec->ioWriteBytesPerSec);
    if (console) {
        add("   Handles:             %lu\n", rec->handles);
        add("   Threads:             %lu\n", rec->threads);
    } else {
        add("   Handles:             %ld\n", static_cast<long>(rec->handles));
        add("   Threads:             %ld\n", static_cast<long>(rec->threads));
    }
    out += "   Disks:\n";
    if (rec->disks)
        for (zmListNode *n = rec->disks->head; n; n = n->next) {
            auto *d = static_cast<const zmDiskRec *>(n->data);
            if (d->active) {
                // The mount point may be long; it is not cut.
                out += "     ";
                out += d->mountPoint ? d->mountPoint : "";
                add(" --> %.2f, %.0f\n", d->used, d->free);
            }
        }
    if (g_zmServerStats) {
        out += "   Server Stats:\n";
        add("      Active Sessions:      %ld\n", rec->activeSessions);
        add("      Inactive Sessions:    %ld\n", rec->inactiveSessions);
        add("      Total Sessions:       %ld\n", rec->totalSessions);
        add("      Processes:            %ld\n", rec->processes);
        add("      Context Switches/sec: %.2f\n", rec->contextSwitchesPerSec);
        add("      Pages/sec:            %.2f\n", rec->pagesPerSec);
        add("      %% Disk Time:          %.2f\n", rec->diskTimePct);
    }
    return out;
}

void zmPollRecLog(const zmPollRec *rec)
{
    // Without the log (or with logging off) nothing is opened or written:
    // the text is not made either.
    if (!zmDbgPoll || zmLogIsOff())
        return;
    // poll.dbg shows the latest poll (the one before it is the backup).
    zmDebugOpen(&zmDbgPoll, 1);
    zmDebugLogText(&zmDbgPoll, zmPollRecText(rec, 0, 0).c_str());
    zmDebugClose(&zmDbgPoll, 1);
}

void zmPollRecDump(const zmPollRec *rec)
{
    std::fputs(zmPollRecText(rec, 1, 0).c_str(), stdout);
}

void zmPollRecPrint(const zmPollRec *rec, const char *outFile)
{
    zmConsoleOut(zmPollRecText(rec, 1, 1).c_str(), outFile);
}

int zmProcessGetList(zmProcessList *list)
{
    int rc = zmProcessListRefresh(list);
    double sum = 0.0;
    for (zmListNode *n = list->list.head; n; n = n->next) {
        auto *r = static_cast<zmProcessRec *>(n->data);
        if (!r->active)
            continue;
        sum += r->cpu;
        zmProcessTopInsert(list, r);
    }
    if (list->systemCpu > 0)
        zmProcessCpuNormalize(list, sum, list->systemCpu);
    zmProcessListTotals(list);
    return rc;
}

void zmUpdateUptimeStatefile(long uptime)
{
    if (g_consoleTest)
        return;
    if (uptime == -1) {
        if (!g_uptimeBad)
            zmDebugLog(&zmDbgAgent,
                       "zmUpdateUptimeStatefile(): Uptime is -1, which mean it was incorrectly polled.\n");
        g_uptimeBad = true;
        return;
    }
    if (g_uptimeBad)
        zmDebugLog(&zmDbgAgent, "zmUpdateUptimeStatefile(): Uptime correctly polled now.\n");
    g_uptimeBad = false;
    std::string sta = zmHomePath(ZM_UPTIME_STATE), prev = zmHomePath(ZM_UPTIME_PREV);
    char text[32];
    std::snprintf(text, sizeof text, "%ld", uptime);
    // The rewrite would leave both files as they are.
    if (uptime == g_uptimeWritten && uptime == g_uptimeWrittenBefore && zmFileHoldsText(sta.c_str(), text) &&
        zmFileHoldsText(prev.c_str(), text))
        return;
    zmPlatMakeDirs(zmHomePath("state"));
    if (zmPathExists(sta.c_str()))
        zmFileReplace(sta.c_str(), prev.c_str());
    // Rewritten every poll, and uptime.prev stands in when a crash of the
    // machine leaves this one empty: no sync to disk.
    zmFileWriteText(sta.c_str(), text, ZM_FILE_NOSYNC);
    g_uptimeWrittenBefore = g_uptimeWritten;
    g_uptimeWritten = uptime;
}

long zmStateLongRead(const char *path)
{
    std::string full = zmHomePath(path ? path : "");
    FILE *f = std::fopen(full.c_str(), "r");
    if (!f)
        return -1;
    char line[128] = "";
    long value = -1;
    // A file without a number says as little as a missing one.
    if (std::fgets(line, sizeof line, f) && std::sscanf(line, "%ld", &value) != 1)
        value = -1;
    std::fclose(f);
    return value;
}

int zmUptimeDropped(long current, long stored)
{
    return current < stored ? 1 : 0;
}

void zmUpdaterCpuWatch(zmProcessList *list)
{
    for (zmListNode *n = list->list.head; n; n = n->next) {
        auto *r = static_cast<const zmProcessRec *>(n->data);
        if (!r->active || !r->lowerName || !std::strstr(r->lowerName, ZM_UPDATER_IMAGE))
            continue;
        if (r->cpu < ZM_UPDATER_CPU_HOG) {
            g_hogCount = 0;
            continue;
        }
        if (++g_hogCount >= 3) {
            g_hogCount = 0;
            zmDebugLog(&zmDbgCollection,
                       "zmUpdaterCpuWatch(): %s has used %.2f%% CPU three times in a row.\n",
                       r->name ? r->name : ZM_UPDATER_IMAGE, r->cpu);
            zmOverrideSet("restartupdate", 1);
        }
    }
}

void zmPollSetConsoleTest(int on)
{
    g_consoleTest = on ? 1 : 0;
}

void zmUpdaterCpuWatchTick(zmProcessList *list)
{
    if (++g_plainPolls < 6)
        return;
    g_plainPolls = 0;
    zmUpdaterCpuWatch(list);
}

void zmPollForget()
{
    g_pdhLoaded = false;
    g_uptimeBad = false;
    g_hogCount = 0;
    g_plainPolls = 0;
    g_uptimeWritten = g_uptimeWrittenBefore = -1;
    zmPdhUnload();
}

char *zmPollWrapperSnap(int wantDiag, const char *id, const char *time1, const char *time2, int noDiskRefresh,
                        zmPollSnapshot *snap)
{
    zmPollLock("zmPollWrapper");
    zmCheckHeapAndAbort("Before Poll Reset");
    zmPollRecReset(&g_zmPollRec);
    zmCheckHeapAndAbort("After Poll Reset");
    zmCheckHeapAndAbort("Before Poll");
    zmPoll(&g_zmPollRec, noDiskRefresh, g_zmAlarmCfg.alarmOnPorts || g_zmAlarmCfg.alarmOnPortsAllowed);
    zmCheckHeapAndAbort("Before zmProcessGetList");
    g_zmProcessList.systemCpu = g_zmPollRec.cpu;
    zmProcessGetList(&g_zmProcessList);
    g_zmPollRec.processes = g_zmProcessList.count;
    g_zmPollRec.handles = g_zmProcessList.totalHandles;
    g_zmPollRec.threads = g_zmProcessList.totalThreads;
    zmPollRecLog(&g_zmPollRec);
    zmCheckHeapAndAbort("Before Trend Update");
    zmTrendUpdate(&g_zmPollRec, &g_zmTrendRec, &g_zmTrendCfg);
    zmCheckHeapAndAbort("After Trend Update");
    zmDiagCacheDrop();
    char *diag = nullptr;
    if (wantDiag)
        diag = buildTrendPkt(&g_zmTrendCfg, g_zmTrendRec, id, time1, time2, 1, &g_zmProcessList);
    else
        zmUpdaterCpuWatchTick(&g_zmProcessList);
    if (snap) {
        snap->poll = g_zmPollRec;
        snap->trend = g_zmTrendRec;
        zmProcessListCopy(&snap->procs, &g_zmProcessList);
        if (g_zmPollRec.disks)
            zmDiskListCopy(&snap->disks, g_zmPollRec.disks);
        snap->poll.disks = snap->trend.disks = &snap->disks;
    }
    zmPollUnlock("zmPollWrapper");
    return diag;
}

char *zmPollWrapper(int wantDiag, const char *id, const char *time1, const char *time2, int noDiskRefresh)
{
    return zmPollWrapperSnap(wantDiag, id, time1, time2, noDiskRefresh, nullptr);
}

void zmPollSnapshotInit(zmPollSnapshot *snap)
{
    zmPollRecClear(&snap->poll);
    zmProcessListInit(&snap->procs);
    zmListInit(&snap->disks);
    snap->poll.disks = snap->trend.disks = &snap->disks;
    zmTrendInit(&snap->trend);
}

void zmPollSnapshotFree(zmPollSnapshot *snap)
{
    zmProcessListFree(&snap->procs);
    zmDiskListFree(&snap->disks);
}

int zmProcessListCopy(zmProcessList *to, const zmProcessList *from)
{
    zmProcessListFree(to);
    to->count = from->count;
    to->systemCpu = from->systemCpu;
    to->totalHandles = from->totalHandles;
    to->totalThreads = from->totalThreads;
    std::unordered_map<const zmProcessRec *, zmProcessRec *> copies;
    int ok = 1;
    for (const zmListNode *n = from->list.head; n; n = n->next) {
        auto *src = static_cast<const zmProcessRec *>(n->data);
        auto *rec = zmProcessRecAllocate();
        if (!rec) {
            ok = 0;
            continue;
        }
        *rec = *src;
        rec->lowerName = zmStrDup(src->lowerName);
        rec->name = zmStrDup(src->name);
        rec->aliasKey = src->aliasKey ? zmStrDup(src->aliasKey) : nullptr;
        rec->owner = zmStrDup(src->owner);
        if (!zmListAppend(&to->list, rec)) {
            zmProcessRecFree(&rec);
            ok = 0;
            continue;
        }
        copies[src] = rec;
    }
    auto map = [&](zmProcessRec *const *fromTable, zmProcessRec **toTable) {
        for (int i = 0; i < ZM_TOP_N; i++) {
            auto it = fromTable[i] ? copies.find(fromTable[i]) : copies.end();
            toTable[i] = it == copies.end() ? nullptr : it->second;
        }
    };
    map(from->topCpu, to->topCpu);
    map(from->topMem, to->topMem);
    map(from->topIo, to->topIo);
    map(from->topHandles, to->topHandles);
    map(from->topThreads, to->topThreads);
    return ok;
}

int zmDiskListCopy(zmList *to, const zmList *from)
{
    zmDiskListFree(to);
    int ok = 1;
    for (const zmListNode *n = from->head; n; n = n->next) {
        auto *src = static_cast<const zmDiskRec *>(n->data);
        auto *rec = diskAllocateRecord();
        if (!rec) {
            ok = 0;
            continue;
        }
        *rec = *src;
        rec->mountPoint = zmStrDup(src->mountPoint);
        if (!zmListAppend(to, rec)) {
            zmDiskRecFree(&rec);
            ok = 0;
        }
    }
    return ok;
}
