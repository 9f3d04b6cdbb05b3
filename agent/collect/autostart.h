// The autostart registry monitor: the machine-wide values under Run, RunOnce
// and RunOnceEx, each addition, removal and data change reported once in a
// registry change packet ('g', class 'G', with its 'D'), the entries known at
// the last report kept in state/registry.sta across restarts.
//   zmRegRec, zmRegRecAllocate / Free, zmRegMakeId, zmRegFind
//   zmWin32Registry           one check (alarm check, while AR is on)
//   zmRegScanKey              one key's values into the list
//   zmRegListMark             the flags before a later check's scans
//   zmRegStateRead / Write    state/registry.sta
//   zmRegDataText             a value's data as the text compared and reported
//   zmRegMonitorReset         forgets the list and the first check (tests)
// A key that does not exist reads as empty; a key that cannot be read keeps
// its entries as they were, so neither reports anything false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/collect/trend.h"
#include "zm/platform/platform.h"

struct zmProcessList;
struct zmTrendCfgRec;

struct zmRegRec {
    char *key; // below HKEY_LOCAL_MACHINE
    char id[257];
    char *valueName;
    char *data;
    char *prevData; // NULL: none yet (just loaded or just created)
    int present;
    int changed;
    int added;
    int prevPresent;
    int silenced;
};

#define ZM_REGISTRY_STATE "state" ZM_PATH_SEP_STR "registry.sta"
#define ZM_REGISTRY_PREV "state" ZM_PATH_SEP_STR "registry.prev"

// The watched keys, in scan order.
extern const char *const g_zmAutostartKeys[3];

zmRegRec *zmRegRecAllocate();
void zmRegRecFree(zmRegRec **rec);
// "key\name", cut where its weighted length would pass 255 (a backslash
// weighs 7, an apostrophe 2, any other character 1).
void zmRegMakeId(zmRegRec *rec);
zmRegRec *zmRegFind(std::vector<zmRegRec *> &list, const char *key, const char *valueName);

void zmWin32Registry(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs);
// 1 when the key was read (a missing key reads as empty), 0 when it could
// not be read or memory ran out.
int zmRegScanKey(std::vector<zmRegRec *> &list, const char *keyPath);
void zmRegListMark(std::vector<zmRegRec *> &list);
// 0 when there is no state file (registry.sta, else registry.prev).
int zmRegStateRead(std::vector<zmRegRec *> &list);
void zmRegStateWrite(std::vector<zmRegRec *> &list);

// Text of registry data: strings up to their zero, multi-strings joined by
// blanks, a DWORD in decimal, other types as "hex:" bytes; at most 2048 bytes
// of data are taken.
std::string zmRegDataText(ZmDword type, const uint8_t *data, size_t size);

void zmRegMonitorReset();
