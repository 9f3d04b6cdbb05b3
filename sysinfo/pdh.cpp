#include "sysinfo/pdh.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/memory.h"
#include "sysinfo/collectlog.h"
#include "zm/platform/utf8.h"

zmPdhValues g_zmPdhValues;

namespace
{

constexpr int kEndSlot = -33;

// The order of the names decides nothing but the print; both "System"
// entries take the index of the first "System" string.
zmPdhLookupEntry g_lookup[ZM_PDH_LOOKUPS] = {
    {"System", -1},
    {"System Up Time", -1},
    {"Processor", -1},
    {"% Processor Time", -1},
    {"System", -1},
    {"File Read Bytes/sec", -1},
    {"File Write Bytes/sec", -1},
    {"Terminal Services", -1},
    {"Active Sessions", -1},
    {"Server", -1},
    {"Server Sessions", -1},
    {"Inactive Sessions", -1},
    {"Total Sessions", -1},
    {"Processes", -1},
    {"Context Switches/sec", -1},
    {"Memory", -1},
    {"Pages/sec", -1},
    {"PhysicalDisk", -1},
    {"% Idle Time", -1},
};

zmPdhCounterEntry g_counters[ZM_PDH_SLOTS + 1] = {
    {0, nullptr, ZM_PDH_FMT_LONG, {}, 0},    {1, nullptr, ZM_PDH_FMT_DOUBLE, {}, 0},
    {2, nullptr, ZM_PDH_FMT_LONG, {}, 0},    {3, nullptr, ZM_PDH_FMT_LONG, {}, 0},
    {4, nullptr, ZM_PDH_FMT_LONG, {}, 0},    {5, nullptr, ZM_PDH_FMT_LONG, {}, 0},
    {6, nullptr, ZM_PDH_FMT_LONG, {}, 0},    {7, nullptr, ZM_PDH_FMT_LONG, {}, 0},
    {8, nullptr, ZM_PDH_FMT_DOUBLE, {}, 0},  {9, nullptr, ZM_PDH_FMT_DOUBLE, {}, 0},
    {10, nullptr, ZM_PDH_FMT_DOUBLE, {}, 0}, {kEndSlot, nullptr, 0, {}, 0},
};

ZmPdhHQuery g_query = nullptr;
ZmPdhHCounter g_handles[ZM_PDH_SLOTS] = {};
ZmPerfSource g_source;

// Slots 4 and above, the server statistics, are read on the server types
// only; a client that sends those sections sends what its record holds.
int g_everySlot = 0;
// The machine type as the agent type gives it; a server until told.
std::atomic<int> g_serverType{1};

bool slotWanted(int slot)
{
    return slot < 4 || g_serverType || g_everySlot;
}

int lookupIndex(const char *name)
{
    int index = -1;
    for (const zmPdhLookupEntry &e : g_lookup)
        if (std::strcmp(e.name, name) == 0)
            index = e.index;
    return index;
}

std::string localName(int index, const char *english)
{
    std::string name;
    if (zmPdhLookupPerfNameByIndex(static_cast<ZmDword>(index), &name) != ZM_PDH_CSTATUS_VALID_DATA ||
        name.empty())
        return english;
    return name.substr(0, zmUtf8Fit(name, 255));
}

// Collections since the load: rate counters have no value at the first.
int g_collects = 0;

} // namespace

zmPdhValues *zmPdhValuesInit(zmPdhValues *values)
{
    values->uptime = -1;
    values->fileRead = -1;
    values->fileWrite = -1;
    values->activeSessions = -1;
    values->inactiveSessions = -1;
    values->totalSessions = -1;
    values->cpu = -1.0;
    return values;
}

void zmPdhLookupCounterIndexes(int print)
{
    std::string names = zmPdhCounterNames();
    if (names.empty()) {
        if (print)
            std::printf("1 RegQueryValueEx() failed with error %d\n", 2);
        return;
    }
    const char *prev = nullptr;
    for (const char *s = names.c_str(); *s; s += std::strlen(s) + 1) {
        int found = 0;
        for (zmPdhLookupEntry &e : g_lookup) {
            if (e.index != -1) {
                found++;
            } else if (prev && std::strcmp(s, e.name) == 0) {
                e.index = std::atoi(prev);
                found++;
            }
            if (found == ZM_PDH_LOOKUPS)
                break;
        }
        prev = s;
    }
}

void zmPdhMakeCounterPath(int slot, const char *object, const char *counter, const char *instance)
{
    if (slot < 0 || slot >= ZM_PDH_SLOTS)
        return;
    int objIndex = lookupIndex(object), cntIndex = lookupIndex(counter);
    std::string obj = object, cnt = counter;
    if (objIndex != -1 && cntIndex != -1) {
        obj = localName(objIndex, object);
        cnt = localName(cntIndex, counter);
    }
    std::string path = instance ? "\\" + obj + "(" + instance + ")\\" + cnt : "\\" + obj + "\\" + cnt;
    zmStrAssign(&g_counters[slot].path, path.c_str());
}

void zmPdhDefineCounters()
{
    struct Def {
        const char *object, *counter, *instance;
    };
    static const Def kDefs[ZM_PDH_SLOTS] = {
        {"System", "System Up Time", nullptr},
        {"Processor", "% Processor Time", "_Total"},
        {"System", "File Read Bytes/sec", nullptr},
        {"System", "File Write Bytes/sec", nullptr},
        {"Terminal Services", "Active Sessions", nullptr},
        {"Terminal Services", "Inactive Sessions", nullptr},
        {"Terminal Services", "Total Sessions", nullptr},
        {"System", "Processes", nullptr},
        {"System", "Context Switches/sec", nullptr},
        {"Memory", "Pages/sec", nullptr},
        {"PhysicalDisk", "% Idle Time", "_Total"},
    };
    for (int slot = 0; slot < ZM_PDH_SLOTS; slot++)
        if (slotWanted(slot))
            zmPdhMakeCounterPath(slot, kDefs[slot].object, kDefs[slot].counter, kDefs[slot].instance);
}

int zmPdhLoadCounters(int print)
{
    zmPdhLookupCounterIndexes(print);
    zmPdhDefineCounters();
    // A second load (the console test) starts a query of its own; the old
    // one would only be leaked.
    if (g_query) {
        zmPdhCloseQuery(g_query);
        g_query = nullptr;
    }
    g_collects = 0;
    ZmPdhStatus st = zmPdhOpenQueryAt(g_source, &g_query);
    if (st != ZM_PDH_CSTATUS_VALID_DATA) {
        g_query = nullptr;
        zmDebugLog(zmCollectLog(), "zmPdhLoadCounters(): PdhOpenQuery() failed. %s\n",
                   zmPdhStatusText(st).c_str());
        return 0;
    }
    for (zmPdhCounterEntry *c = g_counters; c->slot != kEndSlot; c++) {
        c->available = 0;
        g_handles[c->slot] = nullptr;
        if (!slotWanted(c->slot) || !c->path)
            continue;
        st = zmPdhAddCounter(g_query, c->path, 0, &g_handles[c->slot]);
        if (st != ZM_PDH_CSTATUS_VALID_DATA) {
            zmDebugLog(zmCollectLog(),
                       "zmPdhLoadCounters(): PdhAddCounter() failed for '%s' (index %d). %s\n", c->path,
                       c->slot, zmPdhStatusText(st).c_str());
            continue;
        }
        c->available = 1;
    }
    return 1;
}

void zmPdhSetServerType(int server)
{
    g_serverType = server;
}

void zmPdhSetEverySlot(int every)
{
    g_everySlot = every;
}

int zmPdhCollect(zmPdhValues *values)
{
    ZmPdhStatus st = g_query ? zmPdhCollectQueryData(g_query) : ZM_PDH_INVALID_HANDLE;
    if (st != ZM_PDH_CSTATUS_VALID_DATA) {
        zmDebugLog(zmCollectLog(), "zmPdhCollect(): PdhCollectQueryData() failed. %s\n",
                   zmPdhStatusText(st).c_str());
        return 0;
    }
    g_collects++;
    for (zmPdhCounterEntry *c = g_counters; c->slot != kEndSlot; c++) {
        if (!c->available || !slotWanted(c->slot))
            continue;
        ZmPdhFmtCounterValue v;
        st = zmPdhGetFormattedCounterValue(g_handles[c->slot], c->format, nullptr, &v);
        if (st == ZM_PDH_CSTATUS_VALID_DATA) {
            c->value = v;
            continue;
        }
        // A rate counter without its second sample is expected once; say nothing then.
        if (v.cStatus != ZM_PDH_CSTATUS_INVALID_DATA || g_collects > 1)
            zmDebugLog(zmCollectLog(), "zmPdhCollect(): PdhGetFormattedCounterValue() failed for '%s'. %s\n",
                       c->path, zmPdhStatusText(v.cStatus).c_str());
    }
    // Only a slot that has given a value replaces its field: an uptime of 0
    // from a counter that never answered would read as a reboot.
    auto has = [](int slot) { return g_counters[slot].value.cStatus == ZM_PDH_CSTATUS_VALID_DATA; };
    auto setLong = [&](int slot, int32_t *field) {
        if (has(slot))
            *field = g_counters[slot].value.longValue;
    };
    auto setDouble = [&](int slot, double *field) {
        if (has(slot))
            *field = g_counters[slot].value.doubleValue;
    };
    setLong(0, &values->uptime);
    setDouble(1, &values->cpu);
    setLong(2, &values->fileRead);
    setLong(3, &values->fileWrite);
    if (g_serverType) {
        setLong(4, &values->activeSessions);
        setLong(5, &values->inactiveSessions);
        setLong(6, &values->totalSessions);
        setLong(7, &values->processes);
        setDouble(8, &values->contextSwitches);
        setDouble(9, &values->pages);
        if (has(10)) {
            double busy = 100.0 - g_counters[10].value.doubleValue;
            values->diskTime = std::isnan(busy) ? 0.0 : std::clamp(busy, 0.0, 100.0);
        }
    }
    return 1;
}

void zmPdhPrintTables()
{
    zmPdhLoadCounters(1);
    std::printf("Lookup Table:\n");
    for (int i = 0; i < ZM_PDH_LOOKUPS; i++)
        std::printf("%2d: Index: %d, Name: '%s'\n", i, g_lookup[i].index, g_lookup[i].name);
    std::printf("\nCounter Table:\n");
    for (int i = 0; g_counters[i].slot != kEndSlot; i++)
        std::printf("%2d: %s\n", i, g_counters[i].path ? g_counters[i].path : "");
}

void zmPdhSetSource(const ZmPerfSource &source)
{
    g_source = source;
}

const zmPdhLookupEntry *zmPdhLookupTable()
{
    return g_lookup;
}

const zmPdhCounterEntry *zmPdhCounterTable()
{
    return g_counters;
}

void zmPdhUnload()
{
    if (g_query)
        zmPdhCloseQuery(g_query);
    g_query = nullptr;
    for (zmPdhLookupEntry &e : g_lookup)
        e.index = -1;
    for (zmPdhCounterEntry *c = g_counters; c->slot != kEndSlot; c++) {
        zmFreeAndNull(&c->path);
        c->value = ZmPdhFmtCounterValue{};
        c->available = 0;
    }
    for (ZmPdhHCounter &h : g_handles)
        h = nullptr;
}
