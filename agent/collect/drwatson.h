// The Dr Watson crash-log monitor: every drwtsn32.log on the machine (the
// folder the registry names and the per-user folders) is read from where the
// last look ended, and the crashes appended since go out as one
// application-crash alarm (at most 11 of them) with its diagnostic. Read
// positions survive restarts in state/drwtsn.sta, so each crash is reported
// once.
//   zmDrWtsnInit                 empties the list of logs (agent start-up)
//   zmDrWtsn                     one round (alarm check, while AC is on)
//   zmDrWtsnFindLogs, zmDrWtsnAddLog, zmDrWtsnLogFind, zmDrWtsnLogs   the list of logs
//   zmDrWtsnParse                the crashes of one log since its offset
//   zmDrWtsnStateLoad / Save     the state file
//   zmDrWtsnProfilesDir          where the per-user folders are
//   zmExpandEnvPrefix            a leading "%name%" of a registry path
// Runs on the collection thread under "alarmList"; the list has no lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "agent/collect/collectcfg.h"
#include "agent/collect/trend.h"
#include "common/list.h"

struct zmProcessList;

// At most this many crashes go into one alarm; the rest are consumed.
constexpr int ZM_DRWTSN_MAX_REPORTED = 11;

struct zmDrWtsnCfgRec {
    char *path;
    time_t modified;  // at the last look; 0 never looked at
    int32_t size;     // at the last look
    int32_t offset;   // read up to here
    int skipExisting; // 1: the next read only moves the offset to the end
    int over2Gb;      // 1 while the file is left unread for its size
};

struct zmDrWtsnRec {
    char *app;
    char *time;
    char *exception;
    char *fault;
    int excluded;
};

void zmDrWtsnInit();
void zmDrWtsn(const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs);

void zmDrWtsnFindLogs();
// The logs found so far (the console lists them).
zmList *zmDrWtsnLogs();
void zmDrWtsnAddLog(const char *path, int skipExisting);
zmDrWtsnCfgRec *zmDrWtsnLogFind(const char *path);
zmDrWtsnCfgRec *zmDrWtsnCfgAllocate();

// Appends the whole crash entries after the offset to crashes (a list of
// zmDrWtsnRec) and moves the offset past them. An entry still being
// written, or a last line without its end, is left for the next round.
void zmDrWtsnParse(zmDrWtsnCfgRec *log, zmList *crashes);
void zmDrWtsnRecFree(zmDrWtsnRec **rec);

// Loads the state file, else the copy the last save moved aside.
void zmDrWtsnStateLoad(const char *path, const char *prevPath);
void zmDrWtsnStateSave(const char *path, const char *prevPath);

// "ProfilesDirectory" under ...\Windows NT\CurrentVersion\ProfileList
// (variables expanded), else "/home": the folder whose subfolders are the
// users' profiles.
std::string zmDrWtsnProfilesDir();
// A text that starts with "%" gets its name up to the next "%" replaced by
// that variable's value, or by "c:" when it is not set.
void zmExpandEnvPrefix(std::string *text);
