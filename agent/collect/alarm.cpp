#include "agent/collect/alarm.h"

#include <cstring>

#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/spool.h"
#include "common/strings.h"
#include "sysinfo/disks.h"
#include "sysinfo/processes.h"
#include "zm/platform/clock.h"

zmList g_zmAlarmList{};
zmAlarmMonitors g_zmAlarmMonitors{};

namespace
{

zmMutex gAlarmListMutex;

// The thirteen switches as the last configuration left them, so that a
// check switched off clears what it raised.
struct zmSwitchMemory {
    int cpuBusy, physMem, physMemMb, virtMem, handles, threads, diskTime, diskDefault, diskDefaultMb, procCpu,
        procMem, procHandles, procThreads;
};
zmSwitchMemory gSwitches{};
// The services monitor ran once: what it left open is cleared when its
// switches all go off.
bool gServicesChecked = false;

zmSwitchMemory switchesOf(const zmAlarmCfgRec *cfg)
{
    return {cfg->cpuBusy.enabled,    cfg->physMem.enabled,     cfg->physMemMb.enabled,
            cfg->virtMem.enabled,    cfg->handles.enabled,     cfg->threads.enabled,
            cfg->diskTime.enabled,   cfg->diskDefault.enabled, cfg->diskDefaultMb.enabled,
            cfg->procCpu.enabled,    cfg->procMem.enabled,     cfg->procHandles.enabled,
            cfg->procThreads.enabled};
}

bool same(const char *a, const char *b)
{
    return a && b && strcmp(a, b) == 0;
}

// Raises rec under id when no exclude entry covers it.
void raise(zmAlarmRec *rec, double value, const char *id, int *raised)
{
    if (zmExcludeListMatch(static_cast<char>(rec->type), rec->name, rec->instance, nullptr, nullptr, nullptr))
        return;
    zmStrCopyN(rec->dpId, id ? id : "", sizeof rec->dpId);
    rec->value = value;
    rec->active = 1;
    rec->due = -1;
    if (raised)
        *raised = 1;
}

const char *topName(zmProcessRec *const *table)
{
    return table[0] ? table[0]->name : nullptr;
}

std::string processInstance(const zmProcessRec *p)
{
    return std::to_string(static_cast<long>(p->pid)) + "-" + (p->owner ? p->owner : "");
}

bool systemAlarm(const zmAlarmRec *rec)
{
    const char *n = rec->name ? rec->name : "";
    if (rec->type == 'M')
        return !strcmp(n, "PHYS") || !strcmp(n, "VIRT") || !strcmp(n, "PHYSMB");
    return !strcmp(n, "OVERALL");
}

template <class Fn> void eachRecord(Fn fn)
{
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next)
        if (n->data)
            fn(static_cast<zmAlarmRec *>(n->data));
}

void logText(const char *title, const char *text)
{
    zmDebugLog(&zmDbgAlarm, "%s%s", title, text);
}

} // namespace

void zmAlarmInit()
{
    zmMutexInit(&gAlarmListMutex, "alarmList");
    zmListInit(&g_zmAlarmList);
}

ZM_MUTEX_LOCK_PAIR(gAlarmListMutex, zmAlarmListLock, zmAlarmListUnlock)

void zmAlarmDisabledLog()
{
    zmDebugLogText(&zmDbgAlarm, "Alarming is currently disabled.\n");
}

zmListNode *zmAlarmFind(const char *name, const char *instance, int type, int compareInstance)
{
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next) {
        const zmAlarmRec *rec = static_cast<const zmAlarmRec *>(n->data);
        if (!rec || rec->type != type || !same(rec->name, name))
            continue;
        if (compareInstance && instance && !same(rec->instance, instance))
            continue;
        return n;
    }
    return nullptr;
}

zmAlarmRec *zmAlarmFindFree()
{
    for (zmListNode *n = g_zmAlarmList.head; n; n = n->next) {
        zmAlarmRec *rec = static_cast<zmAlarmRec *>(n->data);
        if (rec && !rec->active && rec->due == -1)
            return rec;
    }
    return nullptr;
}

zmAlarmRec *zmAlarmRecAllocate()
{
    zmAlarmRec *rec = static_cast<zmAlarmRec *>(zmAllocateMemory(sizeof(zmAlarmRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgAlarm, "zmAlarmRecAllocate() Failed to allocate space.\n");
        return nullptr;
    }
    rec->type = 'u';
    rec->due = -1;
    return rec;
}

void zmAlarmReset(zmAlarmRec *rec)
{
    if (!rec)
        return;
    rec->active = 0;
    rec->due = -1;
}

int zmAlarmCheckForIssue(const char *name, double value, time_t now, int64_t tick, const zmThresholdRec *thr,
                         int type, int *raised, const char *instance, int instanceFirst, int alarmWhenBelow,
                         const char *id)
{
    zmListNode *node = zmAlarmFind(name, instance, type, instanceFirst);
    zmAlarmRec *rec = node ? static_cast<zmAlarmRec *>(node->data) : nullptr;
    bool exceeds = alarmWhenBelow ? value < thr->threshold : value > thr->threshold;

    if (exceeds && rec) {
        rec->threshold = thr->threshold;
        if (!rec->active) {
            if (rec->due == -1)
                rec->due = zmTimeAddSeconds(tick, thr->overtime);
            if (tick >= rec->due)
                raise(rec, value, id, raised);
        }
    } else if (exceeds) {
        rec = zmAlarmFindFree();
        if (!rec) {
            rec = zmAlarmRecAllocate();
            if (!rec)
                return 1;
            if (!zmListAppend(&g_zmAlarmList, rec)) {
                zmFreeMemory(rec);
                return 1;
            }
        }
        // A record taken over from an earlier alarm gets this call's identity.
        zmStrAssign(&rec->name, name);
        zmStrAssign(&rec->instance, instance);
        rec->instanceFirst = instanceFirst;
        rec->type = type;
        rec->threshold = thr->threshold;
        rec->value = value;
        rec->due = zmTimeAddSeconds(tick, thr->overtime);
        if (thr->overtime < 1)
            raise(rec, value, id, raised);
    } else if (rec) {
        if (rec->active)
            zmAlarmStatusUpdate(rec, now);
        zmAlarmReset(rec);
    }
    return 1;
}

void zmAlarmCfgChange(const zmAlarmCfgRec *cfg)
{
    zmSwitchMemory now = switchesOf(cfg);
    auto wentOff = [&](int zmSwitchMemory::*f) { return gSwitches.*f && !(now.*f); };
    bool anyOff = false;
    for (int zmSwitchMemory::*f :
         {&zmSwitchMemory::cpuBusy, &zmSwitchMemory::physMem, &zmSwitchMemory::physMemMb,
          &zmSwitchMemory::virtMem, &zmSwitchMemory::handles, &zmSwitchMemory::threads,
          &zmSwitchMemory::diskTime, &zmSwitchMemory::diskDefault, &zmSwitchMemory::diskDefaultMb,
          &zmSwitchMemory::procCpu, &zmSwitchMemory::procMem, &zmSwitchMemory::procHandles,
          &zmSwitchMemory::procThreads})
        anyOff = anyOff || wentOff(f);

    if (anyOff || !zmExcludeListIsEmpty()) {
        time_t t = zmPlatNow();
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(t, stamp);
        zmAlarmListLock("zmAlarmCfgChange");
        for (zmListNode *n = g_zmAlarmList.head; n; n = n->next) {
            zmAlarmRec *rec = static_cast<zmAlarmRec *>(n->data);
            if (!rec || !rec->active)
                continue;
            int c = rec->type;
            const char *name = rec->name ? rec->name : "";
            bool overall = strcmp(name, "OVERALL") == 0, phys = strcmp(name, "PHYS") == 0,
                 physMb = strcmp(name, "PHYSMB") == 0, virt = strcmp(name, "VIRT") == 0;
            bool perProcess = rec->instanceFirst && (c == 'C' || c == 'M' || c == 'h' || c == 't');
            bool clear = (perProcess && ((c == 'C' && wentOff(&zmSwitchMemory::procCpu)) ||
                                         (c == 'M' && wentOff(&zmSwitchMemory::procMem)) ||
                                         (c == 'h' && wentOff(&zmSwitchMemory::procHandles)) ||
                                         (c == 't' && wentOff(&zmSwitchMemory::procThreads)))) ||
                         zmExcludeListMatch(static_cast<char>(c), rec->name, rec->instance, nullptr, nullptr,
                                            nullptr) ||
                         (c == 'C' && overall && wentOff(&zmSwitchMemory::cpuBusy)) ||
                         (c == 'M' && phys && wentOff(&zmSwitchMemory::physMem)) ||
                         (c == 'M' && physMb && wentOff(&zmSwitchMemory::physMemMb)) ||
                         (c == 'M' && virt && wentOff(&zmSwitchMemory::virtMem)) ||
                         (c == 'h' && overall && wentOff(&zmSwitchMemory::handles)) ||
                         (c == 't' && overall && wentOff(&zmSwitchMemory::threads)) ||
                         (c == 'D' && overall && wentOff(&zmSwitchMemory::diskTime)) ||
                         (c == 'D' && !overall &&
                          (wentOff(&zmSwitchMemory::diskDefault) || wentOff(&zmSwitchMemory::diskDefaultMb)));
            if (!clear)
                continue;
            zmLogStatusDp(
                zmAlarmClearText(rec->dpId, stamp, stamp, c, rec->name, rec->instance, rec->instanceFirst)
                    .c_str());
            zmAlarmReset(rec);
        }
        zmAlarmListUnlock("zmAlarmCfgChange");
    }
    gSwitches = now;
}

int zmAlarmCheck(const zmPollRec *poll, const zmAlarmCfgRec *cfg, const zmTrendCfgRec *trendCfg,
                 zmTrendRec trend, zmProcessList *procs)
{
    zmAlarmListLock("zmAlarmCheck");
    time_t now = poll->pollTime;
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(now, stamp);
    zmLogIdAlarm(now, stamp, id);
    int raised = 0;
    auto check = [&](const zmThresholdRec &thr, const char *name, double value, int type,
                     const char *instance, int instanceFirst, int below) {
        if (thr.enabled)
            zmAlarmCheckForIssue(name, value, now, poll->pollTick, &thr, type, &raised, instance,
                                 instanceFirst, below, id);
    };

    // The system checks name the top process of their kind.
    const char *topCpu = procs ? topName(procs->topCpu) : nullptr;
    const char *topMem = procs ? topName(procs->topMem) : nullptr;
    check(cfg->cpuBusy, "OVERALL", poll->cpu, 'C', topCpu, 0, 0);
    check(cfg->physMem, "PHYS", poll->physMemPct, 'M', topMem, 0, 0);
    check(cfg->physMemMb, "PHYSMB", poll->physAvailMb, 'M', topMem, 0, 1);
    check(cfg->virtMem, "VIRT", poll->virtMemPct, 'M', topMem, 0, 0);
    check(cfg->handles, "OVERALL", static_cast<double>(poll->handles), 'h',
          procs ? topName(procs->topHandles) : nullptr, 0, 0);
    check(cfg->threads, "OVERALL", static_cast<double>(poll->threads), 't',
          procs ? topName(procs->topThreads) : nullptr, 0, 0);
    if (g_zmServerStats)
        check(cfg->diskTime, "OVERALL", poll->diskTimePct, 'D', procs ? topName(procs->topIo) : nullptr, 0,
              0);

    for (zmListNode *n = poll->disks ? poll->disks->head : nullptr; n; n = n->next) {
        const zmDiskRec *d = static_cast<const zmDiskRec *>(n->data);
        if (!d || !d->active || d->size < 1.0 || !d->mountPoint)
            continue;
        check(cfg->diskDefault, d->mountPoint, d->used, 'D', nullptr, 0, 0);
        std::string size = "SIZE[" + std::string(d->mountPoint) + "]";
        check(cfg->diskDefaultMb, size.c_str(), d->free, 'D', nullptr, 0, 1);
    }

    if (procs && (cfg->procCpu.enabled || cfg->procMem.enabled || cfg->procHandles.enabled ||
                  cfg->procThreads.enabled)) {
        for (zmListNode *n = procs->list.head; n; n = n->next) {
            const zmProcessRec *p = static_cast<const zmProcessRec *>(n->data);
            if (!p || !p->active || !p->name)
                continue;
            std::string inst = processInstance(p);
            check(cfg->procCpu, p->name, p->cpu, 'C', inst.c_str(), 1, 0);
            check(cfg->procMem, p->name, p->memory, 'M', inst.c_str(), 1, 0);
            check(cfg->procHandles, p->name, p->handles, 'h', inst.c_str(), 1, 0);
            check(cfg->procThreads, p->name, p->threads, 't', inst.c_str(), 1, 0);
        }
        zmAlarmClearGoneProcesses(procs, stamp, stamp);
    }

    char *pollLines = raised ? buildAlarmPollPkt(id) : nullptr;
    char *procLines = nullptr, *serviceLines = nullptr, *portLines = nullptr, *allowedLines = nullptr;
    const zmAlarmMonitors &m = g_zmAlarmMonitors;
    if (procs && cfg->processes.head)
        procLines = zmProcesssCheck(procs, const_cast<zmList *>(&cfg->processes), cfg->alarmOnProcessesDown,
                                    stamp, stamp, id);
    if (cfg->services.head || cfg->alarmOnServiceAuto || cfg->alarmOnServiceChange ||
        cfg->alarmOnServiceAddRemove) {
        if (m.servicesCheck) {
            serviceLines =
                m.servicesCheck(cfg, stamp, stamp, now, poll->pollTick, trendCfg, trend, procs, id);
            gServicesChecked = true;
        }
    } else if (gServicesChecked && m.servicesClearAuto) {
        m.servicesClearAuto(stamp, stamp);
    }
    if (cfg->ports.head && m.netstatCheck)
        portLines = m.netstatCheck(const_cast<zmList *>(&cfg->ports), cfg->alarmOnPorts, stamp, stamp, id);
    if (cfg->allowedPorts.head && m.netstatAllowedCheck)
        allowedLines = m.netstatAllowedCheck(const_cast<zmList *>(&cfg->allowedPorts),
                                             cfg->alarmOnPortsAllowed, stamp, stamp, id);

    if (pollLines || procLines || serviceLines || portLines || allowedLines) {
        char *head = buildAlarmHeader(id, stamp, stamp);
        char *pkt =
            head ? buildAlarmPkt(head, pollLines, procLines, serviceLines, portLines, allowedLines) : nullptr;
        // Without the alarm there is no diagnostic: the upload would hold
        // it back forever.
        if (pkt) {
            zmLogDp(id, zmPlatNow(), 'A', static_cast<int>(strlen(pkt)), pkt);
            logText("NEW ALARM:\n", pkt);
            if (char *diag = buildTrendPkt(trendCfg, trend, id, stamp, stamp, 1, procs)) {
                zmLogDp(id, zmPlatNow(), 'D', static_cast<int>(strlen(diag)), diag);
                logText("INITIAL DIAG:\n", diag);
                zmFreeMemory(diag);
            }
        }
        zmFreeMemory(pkt);
        zmFreeMemory(head);
    }
    for (char *part : {pollLines, procLines, serviceLines, portLines, allowedLines})
        zmFreeMemory(part);

    if (cfg->alarmOnAppCrash && m.crashLog)
        m.crashLog(trendCfg, trend, procs);
    if (cfg->alarmOnRegistry && m.registry)
        m.registry(trendCfg, trend, procs);
    zmAlarmListUnlock("zmAlarmCheck");
    return 1;
}

void zmAlarmClearGoneProcesses(const zmProcessList *procs, const char *t1, const char *t2)
{
    eachRecord([&](zmAlarmRec *rec) {
        int c = rec->type;
        bool pending = !rec->active && rec->due != -1;
        if (!(rec->active || pending) || !(c == 'C' || c == 'M' || c == 'h' || c == 't') || systemAlarm(rec))
            return;
        for (zmListNode *n = procs ? procs->list.head : nullptr; n; n = n->next) {
            const zmProcessRec *p = static_cast<const zmProcessRec *>(n->data);
            if (p && p->active && same(p->name, rec->name) && same(processInstance(p).c_str(), rec->instance))
                return;
        }
        // A pending overtime goes with its process, unsaid: nothing was
        // raised, and the record is free for the next alarm.
        if (rec->active)
            zmLogStatusDp(zmAlarmClearText(rec->dpId, t1, t2, c, rec->name, rec->instance, 1).c_str());
        zmAlarmReset(rec);
    });
}

void zmAlarmListFree()
{
    while (zmListNode *n = g_zmAlarmList.head) {
        zmAlarmRec *rec = static_cast<zmAlarmRec *>(n->data);
        zmListRemove(&g_zmAlarmList, n);
        if (rec) {
            zmFreeMemory(rec->name);
            zmFreeMemory(rec->instance);
            zmFreeMemory(rec);
        }
    }
    gSwitches = {};
    gServicesChecked = false;
}
