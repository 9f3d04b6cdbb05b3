// The agent's fixed set of performance counters, sampled on every poll.
//   zmPdhValues, g_zmPdhValues   the values record of the poll
//   zmPdhValuesInit              marks the values as not yet read
//   zmPdhLoadCounters            names, paths and the query (once per process)
//   zmPdhCollect                 one sample into a values record
//   zmPdhSetServerType           the machine type (a server until told)
//   zmPdhSetEverySlot            every slot whatever the machine type
//   zmPdhPrintTables             the console test's view of both tables
// Slots 4 to 10 (sessions, processes, context switches, pages, disk time)
// are read on the server types only (or with zmPdhSetEverySlot); elsewhere their fields keep what
// zmPdhValuesInit left (the session counts -1).
#pragma once

#include <cstdint>

#include "zm/platform/perf.h"

struct zmPdhValues {
    int32_t uptime;
    double cpu;
    int32_t fileRead;
    int32_t fileWrite;
    int32_t activeSessions;
    int32_t inactiveSessions;
    int32_t totalSessions;
    int32_t processes;
    double contextSwitches;
    double pages;
    double diskTime;
};

extern zmPdhValues g_zmPdhValues;

constexpr int ZM_PDH_SLOTS = 11;
constexpr int ZM_PDH_LOOKUPS = 19;

// One English name of the counter-name list and its index there (-1 until found).
struct zmPdhLookupEntry {
    const char *name;
    int index;
};
// One counter of the query: its slot (also the index of its handle), path,
// format, last formatted value and whether it could be added.
struct zmPdhCounterEntry {
    int slot;
    char *path;
    ZmDword format;
    ZmPdhFmtCounterValue value;
    int available;
};

// Sets uptime, the file rates and the session counts to -1 and cpu to -1.0.
zmPdhValues *zmPdhValuesInit(zmPdhValues *values);
// 0 when the query cannot be opened (logged to collection.dbg).
int zmPdhLoadCounters(int print);
void zmPdhLookupCounterIndexes(int print);
void zmPdhDefineCounters();
void zmPdhMakeCounterPath(int slot, const char *object, const char *counter, const char *instance);
// The agent's type: a server (1, the start) reads and reports slots 4 to 10.
void zmPdhSetServerType(int server);
// Every slot on every machine type (the robot), else by the server type.
void zmPdhSetEverySlot(int every);
// 0 when the collection fails; the record is then unchanged.
int zmPdhCollect(zmPdhValues *values);
void zmPdhPrintTables();

// --- for tests and the console ------------------------------------------------
// Where the next load reads the machine (empty fields: the defaults).
void zmPdhSetSource(const ZmPerfSource &source);
const zmPdhLookupEntry *zmPdhLookupTable();
const zmPdhCounterEntry *zmPdhCounterTable();
// Closes the query and forgets every index, path and value.
void zmPdhUnload();
