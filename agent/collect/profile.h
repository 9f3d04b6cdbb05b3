// The agent's system profile on the record of sysinfo/profilerec.h (the
// machine in 23 named entries, its disks and its installed applications):
// the change check that reports changed entries and added or removed disks
// ('g' with its 'D'), the baseline state/system.sta, and the profile packet
// ('F') with its summary block.
//   getProfileWin32                                     the readers the switches ask for
//   zmGetProfile                                        one profile run
//   zmProfileChange                                     the change check
//   zmProfileState / StateRead / BaselineLoad           state/system.sta (and apps.sta)
//   buildProfilePkt / buildProfileSummaryPkt            the profile packet
//   zmPublishedAppsRead                                 state/publishedApps.sta
//   zmProfileLog / Print / DisabledLog                  profile.dbg and the console
//   zmProfileStepStart / zmProfileStep                  the collection thread's step
//   zmChangePktQueue                                    a change packet with its diagnostic
//   zmStateFileWrite, zmStateLines, zmStateFieldEscape / Unescape
//                                                       the line-based state files
// The values come from sysinfo/profilefacts.h, the applications from
// sysinfo/apps.h.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "agent/collect/collectcfg.h"
#include "agent/collect/trend.h"
#include "common/list.h"
#include "sysinfo/profilerec.h"

struct zmProcessList;

#define ZM_SYSTEM_STATE "state" ZM_PATH_SEP_STR "system.sta"
#define ZM_SYSTEM_PREV "state" ZM_PATH_SEP_STR "system.prev"
#define ZM_PUBLISHED_APPS_STATE "state" ZM_PATH_SEP_STR "publishedApps.sta"

// The readers the profile switches ask for, their failures logged; 1 always.
int getProfileWin32(const zmProfileCfgRec *cfg, zmProfileRec *rec, int appsFirstFill);
// One profile run with the switches: the collectors, the IP Address rule,
// profile.dbg written afresh.
void zmGetProfile(const zmProfileCfgRec *cfg, zmProfileRec *rec);
// 1 when a change no exclude entry covers was found; with send on, the
// change packet 'g' and its diagnostic 'D' are queued under a new alarm id of
// pollTime. Each disk addition and removal counts once.
int zmProfileChange(zmProfileRec *rec, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                    time_t pollTime, const char *t1, const char *t2, int send);
// Writes state/system.sta (the old one becomes system.prev).
void zmProfileState(zmProfileRec *rec);
// Reads a system.sta text into the record: entries, and disks (inactive)
// into rec->disks.
void zmProfileStateRead(zmProfileRec *rec, const char *text);
// The previous profile from system.sta (else .prev) and apps.sta (else .prev).
void zmProfileBaselineLoad(zmProfileRec *rec, int *systemLoaded, int *appsLoaded);

// The profile packet (heap text, NULL when nothing is to be sent).
char *buildProfilePkt(const zmProfileCfgRec *cfg, zmProfileRec *rec, const char *t1, const char *t2);
char *buildProfileSummaryPkt(zmProfileRec *rec);
// A heap copy of state/publishedApps.sta, or NULL when there is none.
char *zmPublishedAppsRead();

void zmProfileLog(zmProfileRec *rec);
void zmProfilePrint(zmProfileRec *rec, const char *outFile);
void zmProfileDisabledLog();

// The collection thread's profile step: its start (the baseline, the due
// time) and the work of one pass (hooks of g_zmCollectionSteps).
void zmProfileStepStart();
void zmProfileStep(time_t now, int clockBack, const char *timeText, const zmTrendCfgRec *trendCfg,
                   zmTrendRec trend, zmProcessList *procs, time_t pollTime);
// Forgets the step's record, baseline flags and due time (tests).
void zmProfileStepReset();

// A text as one field of a line-based state file: the bytes of specials
// (besides CR and LF, always) as "\ooo", and a backslash as "\134" where
// it would read as such an escape. Unescape reverses it; other text stays.
std::string zmStateFieldEscape(std::string_view text, const char *specials);
std::string zmStateFieldUnescape(std::string_view text);

// Queues a change packet ('g') under id with time t, then the diagnostic of
// the same id ('D'; "INITIAL DIAG:" in alarm.dbg). 0 when the packet could
// not be written.
int zmChangePktQueue(const char *id, time_t t, const std::string &text, const zmTrendCfgRec *trendCfg,
                     zmTrendRec trend, zmProcessList *procs, const char *t1, const char *t2);
// Writes a state file (relative to the home) whole; the file before it
// becomes prev first. 0 and err (ZM_ERR_LEN bytes) when it cannot be written.
int zmStateFileWrite(const char *rel, const char *prevRel, const std::string &text, char *err);
// The lines of a state file's text, without their line ends.
std::vector<std::string> zmStateLines(const char *text);
