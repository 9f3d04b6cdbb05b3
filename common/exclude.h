// The exclude list: the server's list of alarms the agent must never raise.
// One agent-wide list of entries, each up to five regular expressions (object,
// instance, detail, new value, old value) under an alarm class letter, built
// from the `EN` lines of the collect section and asked by every check before
// it raises an alarm.
//
//   zmExcludeListInit                          names the mutex, empties the list
//   zmExcludeListLock / Unlock                 the "excludeList" mutex
//   zmExcludeRecAllocate / zmExcludeRecFree    one entry
//   zmExcludeListParse                         one `EN` value into an entry
//   zmExcludeListReset                         frees every entry
//   zmExcludeListMatch                         1 when an entry excludes the alarm
//   zmExcludeListIsEmpty, zmExcludeListLog     for the alarm configuration
//
// Every function takes the list's mutex (it is re-entrant), so a rebuild that
// holds it across a whole section (lock, reset, parse..., unlock) is atomic
// for every reader.
#pragma once

#include "common/log.h"
#include "common/regex.h"

struct zmExcludeRec {
    char type; // alarm class letter; 'X' applies to every class
    char *object;
    zmRegEx *objectPattern;
    char *instance;
    zmRegEx *instancePattern;
    char *detail;
    zmRegEx *detailPattern;
    char *newValue;
    zmRegEx *newValuePattern;
    char *oldValue;
    zmRegEx *oldValuePattern;
    int caseSensitive;
};

// The 40 class letters an entry may carry.
constexpr const char *ZM_EXCLUDE_TYPES = "AaBbCcDdEeFfGgHhIiLlKMmNnOoPpRrSsTtUuVWX";

void zmExcludeListInit();
void zmExcludeListLock(const char *caller);
void zmExcludeListUnlock(const char *caller);

// A blank entry (type ' ', nothing set, caseless); NULL when memory is short.
zmExcludeRec *zmExcludeRecAllocate();
// Frees the texts, the patterns and the entry and sets *rec to NULL.
void zmExcludeRecFree(zmExcludeRec **rec);

// The text after "EN:": seven TAB-separated fields, type, object, instance,
// detail, new value, old value, case flag ("1" = case-sensitive); "__NULL__"
// and "ZM_EMPTY" leave a field out. A value of another field count is
// dropped; a bad type letter is logged to agent.dbg and dropped.
void zmExcludeListParse(const char *value);
void zmExcludeListReset();

// Each text may be NULL: a field restricts an entry only when both the
// argument and the entry's pattern are given.
int zmExcludeListMatch(char type, const char *object, const char *instance, const char *detail,
                       const char *newValue, const char *oldValue);
int zmExcludeListIsEmpty();
// The list as "Exclude Lists:" and one block per entry, into the module log.
void zmExcludeListLog(zmDebugRec **log);
