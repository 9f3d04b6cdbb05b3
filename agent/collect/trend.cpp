#include "agent/collect/trend.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "agent/collect/agentping.h"
#include "agent/collect/collectcfg.h"
#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"
#include "sysinfo/disks.h"
#include "sysinfo/processes.h"

int g_zmServerStats = 0;
zmTrendParts g_zmTrendParts{};
int g_zmTrendGatewayAgent = 0;

namespace
{

// The diagnostic of this poll and where its id stands.
std::mutex gDiagLock;
std::string gDiagCache;
size_t gDiagIdOffset = 0, gDiagIdLen = 0;
bool gDiagCached = false;

} // namespace

std::string zmTrendSection(const char *cls, const char *item, const zmCalcRec &s)
{
    // Statistics of byte rates may run to many digits.
    char buf[512];
    snprintf(buf, sizeof buf, "1%.2f\n2%.2f\n3%.2f\n4%.2f\n5%.2f\n0%.0f\n\n", s.value, s.min, s.max, s.avg,
             s.stddev, s.samples);
    return std::string(cls ? cls : "") + "\n" + (item ? item : "") + "\n" + buf;
}

namespace
{

template <class Fn> void eachDisk(zmList *disks, Fn fn)
{
    for (zmListNode *n = disks ? disks->head : nullptr; n; n = n->next)
        if (n->data)
            fn(static_cast<zmDiskRec *>(n->data));
}

// Appends a module's heap text and frees it.
void takePart(std::string &out, char *part)
{
    if (!part)
        return;
    out += part;
    zmFreeMemory(part);
}

char *heapCopy(const std::string &text)
{
    char *out = zmStrDup(text.c_str());
    if (!out)
        zmDebugLogText(&zmDbgTrend, "buildTrendPkt(): Failed to allocte space for it's buffer.\n");
    return out;
}

const char *onOff(int on)
{
    return on ? "enabled" : "disabled";
}

} // namespace

void zmServerStatsApply()
{
    g_zmServerStats = g_zmRun.standalone ? 0 : 1;
}

void zmTrendInit(zmTrendRec *trend)
{
    zmTrendReset(trend);
}

void zmTrendReset(zmTrendRec *trend)
{
    for (zmCalcRec *s : {&trend->cpu, &trend->physMem, &trend->physAvailMb, &trend->virtMem, &trend->ioRead,
                         &trend->ioWrite, &trend->handles, &trend->threads})
        zmCalcRecReset(s);
    eachDisk(trend->disks, [](zmDiskRec *d) { zmCalcRecReset(&d->stats); });
    if (g_zmServerStats)
        for (zmCalcRec *s :
             {&trend->activeSessions, &trend->inactiveSessions, &trend->totalSessions, &trend->processes,
              &trend->contextSwitches, &trend->pageFaults, &trend->diskTime})
            zmCalcRecReset(s);
}

int zmTrendDiskRecUpdate(zmDiskRec *disk)
{
    if (disk && disk->active)
        zmCalcRecAdd(&disk->stats, disk->used);
    return 1;
}

int zmTrendUpdate(const zmPollRec *poll, zmTrendRec *trend, const zmTrendCfgRec *cfg)
{
    zmDebugLogText(&zmDbgTrend, "Start of trend update.\n");
    zmDebugLogText(&zmDbgTrend, "Current trend configuration:\n");
    zmDebugLog(&zmDbgTrend, "Rate at which to trend: %ld.\n", cfg->rate);
    zmDebugLog(&zmDbgTrend, "CPU trending is %s.\n", onOff(cfg->cpu));
    zmDebugLog(&zmDbgTrend, "Memory trending is %s.\n", onOff(cfg->memory));
    zmDebugLog(&zmDbgTrend, "Windows Event Log trending is %s.\n", onOff(cfg->eventLog));
    zmDebugLog(&zmDbgTrend, "Default Disk trending is %s.\n", onOff(cfg->diskDefault));
    zmDebugLogText(&zmDbgTrend, "Disk Exceptions:\n");

    zmCalcRecAdd(&trend->cpu, poll->cpu);
    zmCalcRecAdd(&trend->physMem, poll->physMemPct);
    zmCalcRecAdd(&trend->physAvailMb, poll->physAvailMb);
    zmCalcRecAdd(&trend->virtMem, poll->virtMemPct);
    zmCalcRecAdd(&trend->ioRead, static_cast<double>(poll->ioReadBytesPerSec));
    zmCalcRecAdd(&trend->ioWrite, static_cast<double>(poll->ioWriteBytesPerSec));
    zmCalcRecAdd(&trend->handles, static_cast<double>(poll->handles));
    zmCalcRecAdd(&trend->threads, static_cast<double>(poll->threads));
    if (g_zmServerStats) {
        zmCalcRecAdd(&trend->activeSessions, static_cast<double>(poll->activeSessions));
        zmCalcRecAdd(&trend->inactiveSessions, static_cast<double>(poll->inactiveSessions));
        zmCalcRecAdd(&trend->totalSessions, static_cast<double>(poll->totalSessions));
        zmCalcRecAdd(&trend->processes, static_cast<double>(poll->processes));
        zmCalcRecAdd(&trend->contextSwitches, poll->contextSwitchesPerSec);
        zmCalcRecAdd(&trend->pageFaults, poll->pagesPerSec);
        zmCalcRecAdd(&trend->diskTime, poll->diskTimePct);
    }
    eachDisk(poll->disks, [](zmDiskRec *d) { zmTrendDiskRecUpdate(d); });

    zmDebugLogText(&zmDbgTrend, "Current trend values:\n");
    zmTrendValuesLog(trend);
    zmDebugLogText(&zmDbgTrend, "End of trend update.\n");
    return 1;
}

void zmTrendValuesLog(const zmTrendRec *trend)
{
    zmCalcRecLog(&trend->cpu, "  CPU:");
    zmCalcRecLog(&trend->physMem, "  Physical Memory:");
    zmCalcRecLog(&trend->physAvailMb, "  Physical Memory (MB Avail):");
    zmCalcRecLog(&trend->virtMem, "  Virtual Memory:");
    eachDisk(trend->disks, [](zmDiskRec *d) {
        std::string title = "  Disk Stats for '" + std::string(d->mountPoint ? d->mountPoint : "") + "':";
        zmCalcRecLog(&d->stats, title.c_str());
    });
    if (g_zmServerStats) {
        zmCalcRecLog(&trend->activeSessions, "  Active Sessions:");
        zmCalcRecLog(&trend->inactiveSessions, "  Inactive Sessions:");
        zmCalcRecLog(&trend->totalSessions, "  Total Sessions:");
        zmCalcRecLog(&trend->processes, "  Processes:");
        zmCalcRecLog(&trend->contextSwitches, "  Context Switches:");
        zmCalcRecLog(&trend->pageFaults, "  Page Faults:");
        zmCalcRecLog(&trend->diskTime, "  % Disk Time:");
    }
}

void zmTrendDisabledLog()
{
    zmDebugLogText(&zmDbgTrend, "Trending is currently disabled.\n");
}

char *buildTrendPkt(const zmTrendCfgRec *cfg, zmTrendRec trend, const char *id, const char *t1,
                    const char *t2, int diag, zmProcessList *procs)
{
    const char *dpId = id ? id : "";
    if (diag) {
        std::lock_guard<std::mutex> l(gDiagLock);
        if (gDiagCached) {
            std::string copy = gDiagCache;
            copy.replace(gDiagIdOffset, gDiagIdLen, dpId);
            return heapCopy(copy);
        }
    }

    std::string procTables;
    if (diag) {
        char err[ZM_ERR_LEN] = "";
        char *tables = procs ? zmProcessDiagPkt(procs, err) : nullptr;
        if (!tables) {
            std::string e = procs ? err : "No process list.";
            zmInternalAlert(
                ("Process diag failed for alarm " + std::string(dpId) + ". Error: " + e + "\n").c_str());
        }
        takePart(procTables, tables);
    }

    std::string body;
    auto on = [&](int sw) { return diag || sw; };
    if (on(cfg->cpu))
        body += zmTrendSection("C", "OVERALL", trend.cpu);
    if (on(cfg->memory)) {
        body += zmTrendSection("M", "PHYS", trend.physMem);
        body += zmTrendSection("M", "PHYSMB", trend.physAvailMb);
        body += zmTrendSection("M", "VIRT", trend.virtMem);
    }
    if (on(cfg->io)) {
        body += zmTrendSection("O", "", trend.ioRead);
        body += zmTrendSection("W", "", trend.ioWrite);
    }
    if (on(cfg->handles))
        body += zmTrendSection("h", "OVERALL", trend.handles);
    if (on(cfg->threads))
        body += zmTrendSection("t", "OVERALL", trend.threads);
    if (on(cfg->diskDefault))
        eachDisk(trend.disks, [&](zmDiskRec *d) {
            if (d->active)
                body += zmTrendSection("D", d->mountPoint ? d->mountPoint : "", d->stats);
        });
    if (g_zmServerStats) {
        if (on(cfg->sessions)) {
            body += zmTrendSection("s", "ACT", trend.activeSessions);
            body += zmTrendSection("s", "INA", trend.inactiveSessions);
            body += zmTrendSection("s", "TOT", trend.totalSessions);
        }
        if (on(cfg->processes))
            body += zmTrendSection("r", "", trend.processes);
        if (on(cfg->contextSwitches))
            body += zmTrendSection("F", "", trend.contextSwitches);
        if (on(cfg->pageFaults))
            body += zmTrendSection("m", "", trend.pageFaults);
        if (on(cfg->diskTime))
            body += zmTrendSection("d", "", trend.diskTime);
    }
    body += procTables;
    takePart(body, buildTrendAgentPingPkt());
    if (!diag) {
        const zmTrendParts &p = g_zmTrendParts;
        for (char *(*part)() : {p.url, p.ica})
            if (part)
                takePart(body, part());
        if (g_zmTrendGatewayAgent)
            for (char *(*part)() : {p.gwAgentUrl, p.gwAgentPing})
                if (part)
                    takePart(body, part());
    }
    if (body.empty())
        return nullptr;

    std::string head = zmPacketHead();
    size_t idOffset = head.size();
    if (diag)
        head += std::string(dpId) + "\n";
    head += std::string(t1 ? t1 : "") + "\n" + (t2 ? t2 : "") + "\n";
    std::string text = head + body;
    char *out = heapCopy(text);
    if (out && diag) {
        std::lock_guard<std::mutex> l(gDiagLock);
        gDiagCache = text;
        gDiagIdOffset = idOffset;
        gDiagIdLen = strlen(dpId);
        gDiagCached = true;
    }
    return out;
}

void zmDiagCacheInit()
{
    zmDiagCacheDrop();
}

void zmDiagCacheDrop()
{
    std::lock_guard<std::mutex> l(gDiagLock);
    gDiagCache.clear();
    gDiagCached = false;
}
