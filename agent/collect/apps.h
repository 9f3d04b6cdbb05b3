// The software inventory: the applications of the Windows uninstall
// registry in the profile's application list, their installs and removals
// reported in an application change packet ('g' with its 'D'), and the
// baseline state/apps.sta.
//   zmAppRec, zmAppRecAllocate / Free / ResetFlags, zmAppFind
//   getAppsWin32 / getAppsWin32Pass      the scan of one run (both views)
//   zmGetAppsWin32                       one application into the list
//   zmVersionFromName, zmBracketsToParens   texts of an uninstall entry
//   zmAppsReadFailed                     the scan of this run failed
//   zmProfileAppsChange                  the change check
//   zmProfileAppsState / StateRead       state/apps.sta
//   zmAppListed                          whether the profile packet lists it
#pragma once

#include <ctime>

#include "agent/collect/trend.h"
#include "common/list.h"

struct zmProcessList;
struct zmProfileRec;
struct zmTrendCfgRec;

struct zmAppRec {
    char *name;
    char *version;   // possibly empty
    int active;      // the latest scan found it
    int prevPresent; // known as installed (scan or state file) until its removal is counted
    int added;       // found by the latest scan while not previously present
};

#define ZM_UNINSTALL_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
#define ZM_APPS_STATE "state" ZM_PATH_SEP_STR "apps.sta"
#define ZM_APPS_PREV "state" ZM_PATH_SEP_STR "apps.prev"

// Zero-filled; NULL (logged to profile.dbg) when memory is short.
zmAppRec *zmAppRecAllocate();
void zmAppRecFree(zmAppRec **rec);
void zmAppListFree(zmList *list);
zmAppRec *zmAppFind(zmList *list, const char *name, const char *version);
void zmAppRecResetFlags(zmAppRec *rec);

// 1 when the uninstall key was read in every pass made (the normal view,
// and the 64-bit view for a 32-bit agent on 64-bit Windows).
int getAppsWin32(zmProfileRec *rec, int firstFill);
int getAppsWin32Pass(zmProfileRec *rec, int firstFill, int view64);
// Adds or re-marks one application (texts trimmed); 0 when memory ran out.
int zmGetAppsWin32(zmList *list, const char *name, const char *version, int firstFill);
// The version a display name carries ("Tool 10.2 (beta)" gives "10.2"); 1.
int zmVersionFromName(const char *name, char **version);
void zmBracketsToParens(char *text);

// The scan of the current profile run did not read the uninstall key; the
// profile run clears it (zmAppsReadFailedClear) before it scans.
int zmAppsReadFailed();
void zmAppsReadFailedClear();

// 1 when an installed or removed application was seen; the packet goes out
// for those no exclude entry covers.
int zmProfileAppsChange(zmList *apps, const zmTrendCfgRec *trendCfg, zmTrendRec trend, zmProcessList *procs,
                        time_t pollTime, const char *t1, const char *t2, int alarmOnApps, int alarmOnPubApps);
// Writes state/apps.sta with the active applications.
void zmProfileAppsState(zmProfileRec *rec);
// Reads an apps.sta text into the list: active, previously present.
void zmProfileAppsStateRead(zmList *apps, const char *text);

// The profile packet lists what is installed now: the active applications,
// or, in a run whose scan did not read the key, those known as installed.
int zmAppListed(const zmAppRec *app, int scanFailed);
