// The entries of the monitors' lists that the collect section fills: watched
// services (SC, SA), ports (NC, Nc), event-log alarm entries (LC) and event
// logs to trend (WL). Each record carries the whole state its monitor keeps;
// the parser sets only the configured fields and the configured mark.
//   zm...RecAllocate / zm...RecFree   one entry with its start values
//   zmEventLogStructFind, zmEventLogKey
//   zmEventLogGroupFind / Add             a log's counted groups
// The watched processes (PC) are the process monitor's zmProcessAlarmRec.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "common/list.h"

// Stands for "any" in an event-log alarm entry's type and event id.
constexpr uint32_t ZM_EVENTLOG_ANY = static_cast<uint32_t>(-33);

struct zmServiceRec {
    char *serviceName;
    char *displayName;
    char *lowerDisplayName; // zmUtf8Fold: names compare as the manager compares them
    char *lowerServiceName;
    int32_t state;     // -1 unknown
    int32_t prevState; // -1 unknown
    int32_t startType; // -1 unknown
    int present;       // in a configured entry: the entry is enabled
    int raised;
    int clearPending;
    char alarmId[16];
    int skip;
    int prevPresent;
    int restartAttempts;
    int restartAllowed;
    int configured;
    int64_t downSince; // tick seconds it was first seen down; 0 none (no poll comes that early)
    int timeframe;     // seconds a service may stay down; -1 the default
};

struct zmPortRec {
    int32_t port;      // -1 fresh
    int protocol;      // 0 TCP, 1 UDP
    int alarmWhenDown; // 1 default
    int watched;
    int alarmActive;
    int cleared;
    int raised;
    char alarmId[16];
    int missCount;
};

struct zmEventLogRec {
    char *source;
    char *alarmMessage;
    char *trendMessage;
    uint32_t eventId; // ZM_EVENTLOG_ANY in an alarm entry: any
    uint32_t type;    // ZM_EVENTLOG_ANY in an alarm entry: any
    uint32_t time;
    int32_t trendCount;
    int32_t alarmCount;
    uint32_t recordNumber;
    int enabled; // in an alarm entry: the configuration lists it
    int printed;
    int alarm;
    int trendPending;
};

struct zmEventLogGroupIndex;

struct zmEventLogStructRec {
    char *name;
    zmList groups;
    zmEventLogRec *lastSeen;
    int statePending;
    int watched;
    int pastLastSeen;
    int noBaseline;
    int lastSeenAlone;                // the last-seen event is no group's (it came from the state file)
    zmEventLogGroupIndex *groupIndex; // the groups by zmEventLogKey
};

zmServiceRec *zmServiceRecAllocate();
void zmServiceRecFree(zmServiceRec **rec);
zmPortRec *zmPortRecAllocate();
zmEventLogRec *zmEventLogRecAllocate();
void zmEventLogRecFree(zmEventLogRec **rec);
zmEventLogStructRec *zmEventLogStructRecAllocate();
void zmEventLogStructRecFree(zmEventLogStructRec **rec);

zmEventLogStructRec *zmEventLogStructFind(zmList *list, const char *name);

// What an event-log alarm entry or a counted group is found by: its source,
// type and event id.
std::string zmEventLogKey(const char *source, uint32_t type, uint32_t eventId);
// The group of the log with exactly that source, type and event id, or
// NULL: one look-up however many groups the log has counted.
zmEventLogRec *zmEventLogGroupFind(zmEventLogStructRec *log, const char *source, uint32_t type,
                                   uint32_t eventId);
// Appends a group to the log. 1, or 0 when memory ran out (the group is
// then not the log's).
int zmEventLogGroupAdd(zmEventLogStructRec *log, zmEventLogRec *group);
