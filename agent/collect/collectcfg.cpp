#include "agent/collect/collectcfg.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "agent/collect/alarm.h"
#include "agent/collect/collectcfg_entries.h"
#include "agent/collect/trend.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"
#include "sysinfo/processes.h"
#include "zm/platform/utf8.h"
#include "zm/platform/winname.h"

zmAlarmCfgRec g_zmAlarmCfg{};
zmTrendCfgRec g_zmTrendCfg{};
zmProfileCfgRec g_zmProfileCfg{};
zmCollectValues g_zmCollect{};

namespace
{

constexpr long kEventLogTrendMin = 300;

// The fields of a value split on a delimiter; none for an empty value.
std::vector<std::string> fields(const char *value, const char *delim, char escape)
{
    return zmTokenizeFields(value, delim, escape);
}

// "%ld" of the text, but held to the range of long: scanf leaves a number
// too large for its type undefined, and a configuration may hold one.
long longOf(const char *text)
{
    return std::strtol(text, nullptr, 10);
}

int intOf(const std::string &text)
{
    long v = longOf(text.c_str());
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

long longForm(const char *value)
{
    if (!value || !*value)
        return -1;
    return longOf(value);
}

int switchForm(const char *value)
{
    return value && (strcmp(value, "1") == 0 || strcasecmp(value, "true") == 0);
}

template <class Rec> void eachEntry(zmList *list, void (*fn)(Rec *))
{
    for (zmListNode *n = list->head; n; n = n->next)
        if (n->data)
            fn(static_cast<Rec *>(n->data));
}

template <class Rec> void freeEntries(zmList *list, void (*freeFn)(Rec **))
{
    while (zmListNode *n = list->head) {
        Rec *rec = static_cast<Rec *>(n->data);
        zmListRemove(list, n);
        freeFn(&rec);
    }
}

void freePort(zmPortRec **rec)
{
    zmFreeAndNull(rec);
}

void freeProcess(zmProcessAlarmRec **rec)
{
    zmFreeMemory((*rec)->lowerName);
    zmFreeMemory((*rec)->name);
    zmFreeAndNull(rec);
}

// Appends rec to list, or frees it; 1 when appended.
template <class Rec> int appendOr(zmList *list, Rec *rec, void (*freeFn)(Rec **))
{
    if (!rec)
        return 0;
    if (zmListAppend(list, rec))
        return 1;
    freeFn(&rec);
    return 0;
}

// The entries of one list by the key a configuration line finds its entry
// by, so that a parse costs one look-up per line however long the lists
// have grown. Where two entries share a key the first in list order is
// found, as a walk of the list finds it.
template <class Rec> class EntryIndex
{
public:
    template <class Keys> EntryIndex(zmList *list, Keys keys) : list_(list)
    {
        for (zmListNode *n = list->head; n; n = n->next)
            if (Rec *rec = static_cast<Rec *>(n->data))
                for (const std::string &key : keys(rec))
                    byKey_.emplace(key, rec);
    }
    Rec *find(const std::string &key) const
    {
        auto it = byKey_.find(key);
        return it == byKey_.end() ? nullptr : it->second;
    }
    // Marks the entry of the key, or makes, fills and appends a new one. 1,
    // or 0 when memory ran out.
    template <class Mark, class Fill>
    int markOrAdd(const std::string &key, Rec *(*alloc)(), void (*freeFn)(Rec **), Mark mark, Fill fill)
    {
        if (Rec *found = find(key)) {
            mark(found);
            return 1;
        }
        Rec *rec = alloc();
        if (!rec)
            return 0;
        fill(rec);
        mark(rec);
        if (!appendOr(list_, rec, freeFn))
            return 0;
        byKey_.emplace(key, rec);
        return 1;
    }

private:
    zmList *list_;
    std::unordered_map<std::string, Rec *> byKey_;
};

std::vector<std::string> textKeys(std::initializer_list<const char *> texts)
{
    std::vector<std::string> keys;
    for (const char *t : texts)
        if (t)
            keys.emplace_back(t);
    return keys;
}

std::string portKey(int protocol, int port)
{
    return std::to_string(protocol) + "/" + std::to_string(port);
}

using ServiceIndex = EntryIndex<zmServiceRec>;
using ProcessIndex = EntryIndex<zmProcessAlarmRec>;
using EventLogAlarmIndex = EntryIndex<zmEventLogRec>;
using PortIndex = EntryIndex<zmPortRec>;
using EventLogTrendIndex = EntryIndex<zmEventLogStructRec>;

ServiceIndex serviceIndex(zmList *list)
{
    return ServiceIndex(list, [](zmServiceRec *r) {
        return textKeys({r->lowerDisplayName, r->lowerServiceName});
    });
}

ProcessIndex processIndex(zmList *list)
{
    return ProcessIndex(list, [](zmProcessAlarmRec *r) { return textKeys({r->name}); });
}

EventLogAlarmIndex eventLogAlarmIndex(zmList *list)
{
    return EventLogAlarmIndex(list, [](zmEventLogRec *r) {
        return std::vector<std::string>{zmEventLogKey(r->source, r->type, r->eventId)};
    });
}

PortIndex portIndex(zmList *list)
{
    return PortIndex(list,
                     [](zmPortRec *r) { return std::vector<std::string>{portKey(r->protocol, r->port)}; });
}

EventLogTrendIndex eventLogTrendIndex(zmList *list)
{
    return EventLogTrendIndex(list, [](zmEventLogStructRec *r) { return textKeys({r->name}); });
}

// One service entry, found by its name without regard to case.
int serviceAdd(ServiceIndex &index, const std::string &name, int timeframe)
{
    std::string key = zmUtf8Fold(name);
    return index.markOrAdd(
        key, zmServiceRecAllocate, zmServiceRecFree,
        [&](zmServiceRec *r) {
            r->configured = 1;
            r->present = 1;
            r->timeframe = timeframe;
        },
        [&](zmServiceRec *r) {
            r->displayName = zmStrDup(name.c_str());
            r->serviceName = zmStrDup(key.c_str());
            r->lowerDisplayName = zmStrDup(key.c_str());
            r->lowerServiceName = zmStrDup(key.c_str());
            r->restartAllowed = 1;
        });
}

// An existing port keeps the alarm-when-down it was created with.
int portAdd(PortIndex &index, int port, const std::string &protocol, int alarmWhenDown)
{
    int proto = protocol == "UDP" || protocol == "udp" ? 1 : 0;
    return index.markOrAdd(
        portKey(proto, port), zmPortRecAllocate, freePort, [](zmPortRec *r) { r->watched = 1; },
        [&](zmPortRec *r) {
            r->port = port;
            r->protocol = proto;
            r->alarmWhenDown = alarmWhenDown;
        });
}

// The list values of the section, each through the index of its list.
int serviceValueAdd(ServiceIndex &index, const char *value)
{
    return value && *value ? serviceAdd(index, value, -1) : 0;
}

int serviceTimeframeValueAdd(ServiceIndex &index, const char *value)
{
    std::vector<std::string> f = fields(value, "\t", '\0');
    return f.size() >= 2 ? serviceAdd(index, f[1], intOf(f[0])) : 0;
}

int processValueAdd(ProcessIndex &index, const char *value)
{
    if (!value || !*value)
        return 0;
    return index.markOrAdd(
        value, zmProcessAlarmRecAllocate, freeProcess, [](zmProcessAlarmRec *r) { r->watched = 1; },
        [&](zmProcessAlarmRec *r) {
            r->name = zmStrDup(value);
            // The form the process table's names are compared in.
            r->lowerName = zmStrDup(zmWinNameKey(value).c_str());
        });
}

int eventLogAlarmValueAdd(EventLogAlarmIndex &index, const char *value)
{
    std::vector<std::string> f = fields(value, "|", '+');
    if (f.size() < 3)
        return 0;
    auto num = [](const std::string &s, bool typeField) {
        if (s == "*" || (typeField && s == "Any"))
            return ZM_EVENTLOG_ANY;
        return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
    };
    uint32_t type = num(f[1], true), eid = num(f[2], false);
    return index.markOrAdd(
        zmEventLogKey(f[0].c_str(), type, eid), zmEventLogRecAllocate, zmEventLogRecFree,
        [](zmEventLogRec *r) { r->enabled = 1; },
        [&](zmEventLogRec *r) {
            r->source = zmStrDup(f[0].c_str());
            r->type = type;
            r->eventId = eid;
        });
}

int portValueAdd(PortIndex &index, const char *value)
{
    std::vector<std::string> f = fields(value, "\t", '+');
    return f.size() == 3 ? portAdd(index, intOf(f[1]), f[2], switchForm(f[0].c_str())) : 0;
}

int allowedPortValueAdd(PortIndex &index, const char *value)
{
    std::vector<std::string> f = fields(value, "\t", '+');
    return f.size() == 2 ? portAdd(index, intOf(f[0]), f[1], 1) : 0;
}

int eventLogTrendValueAdd(EventLogTrendIndex &index, const char *value)
{
    if (!value || !*value)
        return 0;
    return index.markOrAdd(
        value, zmEventLogStructRecAllocate, zmEventLogStructRecFree,
        [](zmEventLogStructRec *r) { r->watched = 1; },
        [&](zmEventLogStructRec *r) { r->name = zmStrDup(value); });
}

// The indexes of the six lists for one parse.
struct ListIndexes {
    ServiceIndex services = serviceIndex(&g_zmAlarmCfg.services);
    ProcessIndex processes = processIndex(&g_zmAlarmCfg.processes);
    EventLogAlarmIndex eventLogs = eventLogAlarmIndex(&g_zmAlarmCfg.eventLogs);
    PortIndex ports = portIndex(&g_zmAlarmCfg.ports);
    PortIndex allowedPorts = portIndex(&g_zmAlarmCfg.allowedPorts);
    EventLogTrendIndex trendLogs = eventLogTrendIndex(&g_zmTrendCfg.eventLogs);
};

// --- key table -------------------------------------------------------------

enum class Form { Long, Int, Switch, Threshold, List };

struct Key {
    const char *key;
    Form form;
    void *field;
    int (*add)(ListIndexes &, const char *);
};

// A list key's adder: the value through the parse's index of its list.
template <auto List, auto Add> int addTo(ListIndexes &ix, const char *value)
{
    return Add(ix.*List, value);
}

std::vector<Key> keyTable()
{
    zmAlarmCfgRec &a = g_zmAlarmCfg;
    zmTrendCfgRec &t = g_zmTrendCfg;
    zmProfileCfgRec &p = g_zmProfileCfg;
    return {
        {"CR", Form::Long, &g_zmCollect.pollRate, nullptr},
        {"P0", Form::Int, &p.rate, nullptr},
        {"P1", Form::Switch, &p.memory, nullptr},
        {"P2", Form::Switch, &p.disk, nullptr},
        {"P3", Form::Switch, &p.system, nullptr},
        {"P4", Form::Switch, &p.apps, nullptr},
        {"T0", Form::Long, &t.rate, nullptr},
        {"T1", Form::Switch, &t.cpu, nullptr},
        {"T2", Form::Switch, &t.memory, nullptr},
        {"T3", Form::Switch, &t.diskDefault, nullptr},
        {"T4", Form::Switch, &t.spare, nullptr},
        {"T6", Form::Switch, &t.io, nullptr},
        {"T7", Form::Switch, &t.nicDefault, nullptr},
        {"T8", Form::Switch, &t.eventLog, nullptr},
        {"Th", Form::Switch, &t.handles, nullptr},
        {"Tt", Form::Switch, &t.threads, nullptr},
        {"Ts", Form::Switch, &t.sessions, nullptr},
        {"Tr", Form::Switch, &t.processes, nullptr},
        {"TF", Form::Switch, &t.contextSwitches, nullptr},
        {"Tm", Form::Switch, &t.pageFaults, nullptr},
        {"Td", Form::Switch, &t.diskTime, nullptr},
        {"WL", Form::List, nullptr, addTo<&ListIndexes::trendLogs, eventLogTrendValueAdd>},
        {"LA", Form::Switch, &g_zmCollect.advLog, nullptr},
        {"A6", Form::Threshold, &a.cpuBusy, nullptr},
        {"A3", Form::Threshold, &a.physMem, nullptr},
        {"AK", Form::Threshold, &a.physMemMb, nullptr},
        {"A4", Form::Threshold, &a.virtMem, nullptr},
        {"Ah", Form::Threshold, &a.handles, nullptr},
        {"As", Form::Threshold, &a.threads, nullptr},
        {"Ad", Form::Threshold, &a.diskTime, nullptr},
        {"A2", Form::Threshold, &a.diskDefault, nullptr},
        {"AM", Form::Threshold, &a.diskDefaultMb, nullptr},
        {"AU", Form::Threshold, &a.procCpu, nullptr},
        {"AY", Form::Threshold, &a.procMem, nullptr},
        {"Al", Form::Threshold, &a.procHandles, nullptr},
        {"Ar", Form::Threshold, &a.procThreads, nullptr},
        {"A5", Form::Threshold, &a.spare, nullptr},
        {"A0", Form::Switch, &a.alarmingEnabled, nullptr},
        {"A1", Form::Switch, &a.alarmOnReboot, nullptr},
        {"D0", Form::Switch, &a.diagEnabled, nullptr},
        {"A9", Form::Switch, &a.alarmOnProfile, nullptr},
        {"AA", Form::Switch, &a.alarmOnApps, nullptr},
        {"Aa", Form::Switch, &a.alarmOnPubApps, nullptr},
        {"AC", Form::Switch, &a.alarmOnAppCrash, nullptr},
        {"AS", Form::Switch, &a.alarmOnServiceAuto, nullptr},
        {"AF", Form::Int, &a.serviceTimeframe, nullptr},
        {"AT", Form::Switch, &a.alarmOnServiceChange, nullptr},
        {"At", Form::Switch, &a.alarmOnServiceAddRemove, nullptr},
        {"AE", Form::Switch, &a.alarmOnServicesDown, nullptr},
        {"SC", Form::List, nullptr, addTo<&ListIndexes::services, serviceValueAdd>},
        {"SA", Form::List, nullptr, addTo<&ListIndexes::services, serviceTimeframeValueAdd>},
        {"SS", Form::Int, &a.serviceRestartTries, nullptr},
        {"AP", Form::Switch, &a.alarmOnProcessesDown, nullptr},
        {"PC", Form::List, nullptr, addTo<&ListIndexes::processes, processValueAdd>},
        {"AW", Form::Switch, &a.alarmOnEventLog, nullptr},
        {"LC", Form::List, nullptr, addTo<&ListIndexes::eventLogs, eventLogAlarmValueAdd>},
        {"AR", Form::Switch, &a.alarmOnRegistry, nullptr},
        {"AN", Form::Switch, &a.alarmOnPorts, nullptr},
        {"NC", Form::List, nullptr, addTo<&ListIndexes::ports, portValueAdd>},
        {"An", Form::Switch, &a.alarmOnPortsAllowed, nullptr},
        {"Nc", Form::List, nullptr, addTo<&ListIndexes::allowedPorts, allowedPortValueAdd>},
    };
}

void applyKey(const Key &k, const char *value, ListIndexes &lists)
{
    switch (k.form) {
    case Form::Long:
        *static_cast<long *>(k.field) = longForm(value);
        break;
    case Form::Int:
        *static_cast<int *>(k.field) = value && *value ? intOf(value) : -1;
        break;
    case Form::Switch:
        *static_cast<int *>(k.field) = switchForm(value);
        break;
    case Form::Threshold:
        zmThresholdParse(value, static_cast<zmThresholdRec *>(k.field));
        break;
    case Form::List:
        k.add(lists, value);
        break;
    }
}

// Clears the configured mark of every list entry before a re-parse.
void unmarkEntries()
{
    zmAlarmCfgRec &a = g_zmAlarmCfg;
    eachEntry<zmServiceRec>(&a.services, [](zmServiceRec *r) { r->configured = 0; });
    eachEntry<zmEventLogStructRec>(&g_zmTrendCfg.eventLogs, [](zmEventLogStructRec *r) { r->watched = 0; });
    eachEntry<zmEventLogRec>(&a.eventLogs, [](zmEventLogRec *r) { r->enabled = 0; });
    eachEntry<zmProcessAlarmRec>(&a.processes, [](zmProcessAlarmRec *r) { r->watched = 0; });
    eachEntry<zmPortRec>(&a.ports, [](zmPortRec *r) { r->watched = 0; });
    eachEntry<zmPortRec>(&a.allowedPorts, [](zmPortRec *r) { r->watched = 0; });
}

// --- dumps -----------------------------------------------------------------

// The dump's lines: each one is written as its own log entry, or all of
// them at once to the console.
struct Dump {
    std::vector<std::string> lines;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list ap;
        va_start(ap, format);
        lines.push_back(zmFormatFitV(1024, format, ap));
        va_end(ap);
    }
    // A label padded to column 37 and its value: a switch or count ("%d"),
    // a threshold ("%.2f") or an overtime ("%ld"). The label is text, never
    // part of a format: "% Disk Time" holds a percent sign.
    void field(const std::string &label, int value) { add("%s%d\n", padded(label).c_str(), value); }
    void field(const std::string &label, double value) { add("%s%.2f\n", padded(label).c_str(), value); }
    void field(const std::string &label, long value) { add("%s%ld\n", padded(label).c_str(), value); }
    static std::string padded(const std::string &label)
    {
        std::string l = "   " + label;
        if (l.size() < 36)
            l.resize(36, ' ');
        return l;
    }
    void threshold(const std::string &label, const zmThresholdRec &t)
    {
        field("Alarm on " + label + ":", t.enabled);
        field(label + " Threshold:", t.threshold);
        field(label + " Overtime:", t.overtime);
    }
    void log(zmDebugRec **rec) const
    {
        for (const std::string &l : lines)
            zmDebugLogText(rec, l.c_str());
    }
    void print(const char *outFile) const
    {
        std::string all;
        for (const std::string &l : lines)
            all += l;
        zmConsoleOut(all.c_str(), outFile);
    }
};

template <class Rec, class Line> void listLines(Dump &d, const zmList &list, Line line)
{
    int n = 0;
    for (zmListNode *node = list.head; node; node = node->next)
        if (const Rec *r = static_cast<const Rec *>(node->data); r && line(r))
            n++;
    if (n == 0)
        d.add("     none\n");
}

Dump alarmDump(const zmAlarmCfgRec *c, bool logForm)
{
    Dump d;
    d.add("Alarm Cfg Record:\n");
    d.field("Alarming Enabled:", c->alarmingEnabled);
    d.field("Alarm on Reboot:", c->alarmOnReboot);
    d.field("Diagnostics Enabled:", c->diagEnabled);
    d.threshold("CPU Busy", c->cpuBusy);
    d.threshold("Physical Memory", c->physMem);
    d.threshold("Physical Memory (MB)", c->physMemMb);
    d.threshold("Virtual Memory", c->virtMem);
    d.threshold("Handles", c->handles);
    d.threshold("Threads", c->threads);
    d.field("Alarm on System Profile Changes:", c->alarmOnProfile);
    d.field("Alarm on System App Changes:", c->alarmOnApps);
    d.field("Alarm on Citrix App Changes:", c->alarmOnPubApps);
    d.threshold("Process CPU", c->procCpu);
    d.threshold("Process MEM", c->procMem);
    d.threshold("Process Handles", c->procHandles);
    d.threshold("Process Threads", c->procThreads);
    d.threshold("% Disk Time", c->diskTime);
    if (logForm) {
        d.field("Alarm on Ports Allowed:", c->alarmOnPortsAllowed);
        d.add("   Ports Allowed List:\n");
        listLines<zmPortRec>(d, c->allowedPorts, [&](const zmPortRec *p) {
            if (!p->watched)
                return false;
            d.add(p->protocol ? "     %d/UDP\n" : "     %d/TCP\n", p->port);
            return true;
        });
        d.field("# of Tries to Restart Services:", c->serviceRestartTries);
        d.field("Alarm on Disk Default :", c->diskDefault.enabled);
    } else {
        d.field("Alarm on Disk Default:", c->diskDefault.enabled);
    }
    d.field("Disk Default Threshold:", c->diskDefault.threshold);
    d.field("Disk Default Overtime:", c->diskDefault.overtime);
    d.field("Alarm on Disk Default MB:", c->diskDefaultMb.enabled);
    d.field(logForm ? "Disk Default MB Threshold:" : "Disk Default Threshold MB:",
            c->diskDefaultMb.threshold);
    d.field(logForm ? "Disk Default MB Overtime:" : "Disk Default Overtime MB:", c->diskDefaultMb.overtime);
    d.field("Alarm on Processes Down:", c->alarmOnProcessesDown);
    d.add("   Processes:\n");
    listLines<zmProcessAlarmRec>(d, c->processes, [&](const zmProcessAlarmRec *p) {
        if (!p->watched)
            return false;
        d.add("     %s\n", p->name ? p->name : "");
        return true;
    });
    d.field("Alarm on App Crash:", c->alarmOnAppCrash);
    d.field("Alarm on Service Change:", c->alarmOnServiceChange);
    d.field("Alarm on Service Added/Removed:", c->alarmOnServiceAddRemove);
    d.field("Alarm on Service Automatic:", c->alarmOnServiceAuto);
    d.field("Global Service Time Frame:", c->serviceTimeframe);
    d.field("Alarm on Services Down:", c->alarmOnServicesDown);
    d.add("   Services:\n");
    listLines<zmServiceRec>(d, c->services, [&](const zmServiceRec *s) {
        if (!s->configured)
            return false;
        if (logForm)
            d.add("     '%s' with timeframe %d.\n", s->displayName ? s->displayName : "", s->timeframe);
        else
            d.add("     %s\n", s->displayName ? s->displayName : "");
        return true;
    });
    d.field("Alarm on Registry:", c->alarmOnRegistry);
    d.field("Windows Event Log Rate:", c->eventLogAlarmRate);
    d.add("   Windows Event Log:\n");
    listLines<zmEventLogRec>(d, c->eventLogs, [&](const zmEventLogRec *e) {
        if (!e->enabled)
            return false;
        std::string type = e->type == ZM_EVENTLOG_ANY ? "*" : std::to_string(e->type);
        std::string eid = e->eventId == ZM_EVENTLOG_ANY ? "*" : std::to_string(e->eventId);
        d.add("     Src: %s, Type: %s, EID: %s\n", e->source ? e->source : "", type.c_str(), eid.c_str());
        return true;
    });
    d.field("Alarm on Ports:", c->alarmOnPorts);
    d.add("   Ports:\n");
    listLines<zmPortRec>(d, c->ports, [&](const zmPortRec *p) {
        if (!p->watched)
            return false;
        d.add(p->protocol ? "     %d/UDP%s\n" : "     %d/TCP%s\n", p->port,
              p->alarmWhenDown ? " when DOWN" : " when UP");
        return true;
    });
    return d;
}

Dump trendDump(const zmTrendCfgRec *c, bool logForm)
{
    Dump d;
    d.add("Trend Cfg Record:\n");
    d.add("   Rate:             %ld\n", c->rate);
    d.add("   EventLog Rate:    %ld\n", c->eventLogRate);
    d.add("   CPU:              %d\n", c->cpu);
    d.add("   Memory:           %d\n", c->memory);
    d.add("   Windows EventLog: %d\n", c->eventLog);
    d.add("   IO:               %d\n", c->io);
    d.add("   Disk Default:     %d\n", c->diskDefault);
    d.add("   Nic Default:      %d\n", c->nicDefault);
    d.add(logForm ? "   Handles:          %d\n" : "   Handled:          %d\n", c->handles);
    d.add("   Threads:          %d\n", c->threads);
    if (g_zmServerStats) {
        d.add("   Server Stats:\n");
        d.add("      Sessions:         %d\n", c->sessions);
        d.add("      Processes:        %d\n", c->processes);
        d.add("      Page Faults:      %d\n", c->pageFaults);
        d.add("      Context Switches: %d\n", c->contextSwitches);
        d.add("      Disk Time:        %d\n", c->diskTime);
    }
    if (logForm) {
        d.add("   Windows Event Log:\n");
        listLines<zmEventLogStructRec>(d, c->eventLogs, [&](const zmEventLogStructRec *e) {
            if (!e->watched)
                return false;
            d.add("     %s\n", e->name ? e->name : "");
            return true;
        });
    }
    return d;
}

Dump profileDump(const zmProfileCfgRec *c)
{
    Dump d;
    d.add("Profile Cfg Record:\n");
    d.add("   Rate:   %ld\n", static_cast<long>(c->rate));
    d.add("   Memory: %d\n", c->memory);
    d.add("   Disk:   %d\n", c->disk);
    d.add("   System: %d\n", c->system);
    d.add("   Apps:   %d\n", c->apps);
    return d;
}

} // namespace

void zmThresholdInit(zmThresholdRec *rec)
{
    rec->enabled = 0;
    rec->threshold = -1.0;
    rec->overtime = -1;
}

int zmThresholdParse(const char *value, zmThresholdRec *rec)
{
    std::vector<std::string> f = fields(value, "\t", '+');
    if (f.size() >= 1)
        rec->enabled = switchForm(f[0].c_str());
    if (f.size() >= 2)
        rec->threshold = f[1].empty() ? -1.0 : std::strtof(f[1].c_str(), nullptr);
    if (f.size() >= 3)
        rec->overtime = longForm(f[2].c_str());
    if (!(rec->threshold > 0))
        rec->enabled = 0;
    return 1;
}

void zmCollectCfgReset()
{
    zmAlarmCfgRec &a = g_zmAlarmCfg;
    freeEntries<zmServiceRec>(&a.services, zmServiceRecFree);
    freeEntries<zmProcessAlarmRec>(&a.processes, freeProcess);
    freeEntries<zmEventLogRec>(&a.eventLogs, zmEventLogRecFree);
    freeEntries<zmPortRec>(&a.ports, freePort);
    freeEntries<zmPortRec>(&a.allowedPorts, freePort);
    freeEntries<zmEventLogStructRec>(&g_zmTrendCfg.eventLogs, zmEventLogStructRecFree);
    a = zmAlarmCfgRec{};
    for (zmThresholdRec *t :
         {&a.cpuBusy, &a.physMem, &a.physMemMb, &a.virtMem, &a.diskDefault, &a.diskDefaultMb, &a.procCpu,
          &a.procMem, &a.procHandles, &a.procThreads, &a.handles, &a.threads, &a.diskTime})
        zmThresholdInit(t);
    a.eventLogAlarmRate = 900;
    g_zmTrendCfg = zmTrendCfgRec{};
    g_zmTrendCfg.rate = -1;
    g_zmTrendCfg.eventLogRate = -1;
    g_zmProfileCfg = zmProfileCfgRec{};
    g_zmProfileCfg.rate = -1;
    // LA and the first-parse flag keep their program-start life.
    g_zmCollect.pollRate = 10;
    g_zmCollect.trendOverride = 0;
    g_zmCollect.trendOverrideSecs = 0;
    g_zmCollect.serviceTimeframe = 0;
}

int zmCollectCfgParse(const char *text)
{
    static const std::vector<Key> keys = keyTable();
    int overrideOn = 0, overrideSecs = 0;

    zmExcludeListLock("zmCfgCollectParse");
    if (!g_zmCollect.firstParse) {
        unmarkEntries();
        zmExcludeListReset();
    }
    ListIndexes lists;
    std::vector<std::string> lines = fields(text, "\n", '+');
    for (const std::string &line : lines) {
        if (line.empty())
            continue;
        if (line == "ZM_EXT_SEPARATOR" || line == "ZM_PATCH_GUID_SEPARATOR")
            break;
        if (line.size() < 4 || line[2] != ':' || line.compare(0, 2, "//") == 0 || line[0] == '#')
            continue;
        std::string key = line.substr(0, 2);
        const char *value = line.c_str() + 3;
        if (key == "EN") {
            zmExcludeListParse(value);
        } else if (key == "TO") {
            std::vector<std::string> f = fields(value, "\t", '+');
            if (f.size() == 2) {
                overrideSecs = intOf(f[1]);
                overrideOn = !f[0].empty() && f[0][0] == '1' && overrideSecs > 0;
                g_zmCollect.trendOverride = overrideOn;
                g_zmCollect.trendOverrideSecs = overrideOn ? overrideSecs : 0;
            }
        } else {
            for (const Key &k : keys)
                if (key == k.key)
                    applyKey(k, value, lists);
        }
    }
    zmExcludeListUnlock("zmCfgCollectParse");

    g_zmCollect.serviceTimeframe = g_zmAlarmCfg.serviceTimeframe;
    zmLogSetCollectLA(g_zmCollect.advLog);
    zmTrendCfgRec &t = g_zmTrendCfg;
    if (overrideOn) {
        for (zmDebugRec **log : {&zmDbgAgent, &zmDbgCollection})
            zmDebugLog(log, "zmCollectCfgParse(): Trend override enabled and set to %d seconds.\n",
                       overrideSecs);
        g_zmProfileCfg.rate = overrideSecs;
        t.rate = overrideSecs;
        g_zmProfileCfg.memory = g_zmProfileCfg.disk = g_zmProfileCfg.system = g_zmProfileCfg.apps = 1;
        for (int *s :
             {&t.cpu, &t.memory, &t.diskDefault, &t.spare, &t.io, &t.nicDefault, &t.eventLog, &t.handles,
              &t.threads, &t.sessions, &t.processes, &t.contextSwitches, &t.pageFaults, &t.diskTime})
            *s = 1;
    }
    int elt = 0;
    t.eventLogRate = zmOverrideReadInt("eventLogTrend", &elt) && elt >= 1 ? elt : t.rate;
    if (t.eventLogRate < kEventLogTrendMin) {
        zmDebugLog(&zmDbgAgent, "EventLog trend rate < min value. Setting to min of %d.\n",
                   static_cast<int>(kEventLogTrendMin));
        t.eventLogRate = kEventLogTrendMin;
    }
    for (zmDebugRec **log : {&zmDbgAgent, &zmDbgCollection}) {
        zmDebugLog(log, "Collection polling rate: %ld\n", g_zmCollect.pollRate);
        zmDebugLog(log, "Trend rate: %ld\n", t.rate);
        zmDebugLog(log, "EventLog rate: %ld\n", t.eventLogRate);
        zmProfileCfgLog(&g_zmProfileCfg, log);
        zmTrendCfgLog(&t, log);
        zmAlarmCfgLog(&g_zmAlarmCfg, log);
    }
    zmAlarmCfgChange(&g_zmAlarmCfg);
    g_zmCollect.firstParse = 0;
    return 1;
}

// One line's entry outside a parse: the index of the list is made for it.
int zmCfgServiceAdd(zmList *list, const char *value)
{
    ServiceIndex index = serviceIndex(list);
    return serviceValueAdd(index, value);
}

int zmCfgServiceTimeframeAdd(zmList *list, const char *value)
{
    ServiceIndex index = serviceIndex(list);
    return serviceTimeframeValueAdd(index, value);
}

int zmCfgProcessAdd(zmList *list, const char *value)
{
    ProcessIndex index = processIndex(list);
    return processValueAdd(index, value);
}

int zmCfgEventLogAlarmAdd(zmList *list, const char *value)
{
    EventLogAlarmIndex index = eventLogAlarmIndex(list);
    return eventLogAlarmValueAdd(index, value);
}

int zmCfgPortAdd(zmList *list, const char *value)
{
    PortIndex index = portIndex(list);
    return portValueAdd(index, value);
}

int zmCfgAllowedPortAdd(zmList *list, const char *value)
{
    PortIndex index = portIndex(list);
    return allowedPortValueAdd(index, value);
}

int zmCfgEventLogTrendAdd(zmList *list, const char *value)
{
    EventLogTrendIndex index = eventLogTrendIndex(list);
    return eventLogTrendValueAdd(index, value);
}

void zmAlarmCfgLog(const zmAlarmCfgRec *cfg, zmDebugRec **log)
{
    alarmDump(cfg, true).log(log);
    zmExcludeListLog(log);
}

void zmAlarmCfgPrint(const zmAlarmCfgRec *cfg, const char *outFile)
{
    alarmDump(cfg, false).print(outFile);
}

void zmTrendCfgLog(const zmTrendCfgRec *cfg, zmDebugRec **log)
{
    trendDump(cfg, true).log(log);
}

void zmTrendCfgPrint(const zmTrendCfgRec *cfg, const char *outFile)
{
    trendDump(cfg, false).print(outFile);
}

void zmProfileCfgLog(const zmProfileCfgRec *cfg, zmDebugRec **log)
{
    profileDump(cfg).log(log);
}

void zmProfileCfgPrint(const zmProfileCfgRec *cfg, const char *outFile)
{
    profileDump(cfg).print(outFile);
}
