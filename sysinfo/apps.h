// The installed applications: the entries of the Windows uninstall registry
// in the profile record's application list (profilerec.h), each marked as
// found by the latest scan, known before, or added. Here since the agent's
// profile and the robot's inventory both read them; what the agent makes of
// a change is agent/collect/apps.h.
//   zmAppRec, zmAppRecAllocate / Free / ResetFlags, zmAppFind, zmAppAppend
//   zmAppsScan, getAppsWin32 / getAppsWin32Pass   the scan of one run (both views)
//   zmGetAppsWin32                       one application into the list
//   zmVersionFromName, zmBracketsToParens   texts of an uninstall entry
//   zmAppsReadFailed                     the scan of this run failed
// Failures go to profile.dbg.
#pragma once

#include <string>

#include "common/list.h"

struct zmProfileRec;

struct zmAppRec {
    char *name;
    char *version;   // possibly empty
    int active;      // the latest scan found it
    int prevPresent; // known as installed (scan or state file) until its removal is counted
    int added;       // found by the latest scan while not previously present
};

#define ZM_UNINSTALL_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

// Zero-filled; NULL (logged to profile.dbg) when memory is short.
zmAppRec *zmAppRecAllocate();
void zmAppRecFree(zmAppRec **rec);
void zmAppListFree(zmList *list);
zmAppRec *zmAppFind(zmList *list, const char *name, const char *version);
void zmAppRecResetFlags(zmAppRec *rec);
// A new record with copies of the texts at the end of the list, flags 0;
// NULL when memory ran out.
zmAppRec *zmAppAppend(zmList *list, const std::string &name, const std::string &version);

// What a scan reads besides the normal view of the uninstall key: the 64-bit
// view too (a 32-bit process on 64-bit Windows), and an application of the
// caller's own after each view (none while ownName is empty).
struct zmAppsScan {
    int wow64 = 0;
    std::string ownName, ownVersion;
};

// 1 when the uninstall key was read in every pass made.
int getAppsWin32(zmProfileRec *rec, int firstFill, const zmAppsScan &scan = {});
int getAppsWin32Pass(zmProfileRec *rec, int firstFill, int view64, const zmAppsScan &scan = {});
// Adds or re-marks one application (texts trimmed); 0 when memory ran out.
int zmGetAppsWin32(zmList *list, const char *name, const char *version, int firstFill);
// The version a display name carries ("Tool 10.2 (beta)" gives "10.2"); 1.
int zmVersionFromName(const char *name, char **version);
void zmBracketsToParens(char *text);

// The scan of the current profile run did not read the uninstall key; the
// profile run clears it (zmAppsReadFailedClear) before it scans.
int zmAppsReadFailed();
void zmAppsReadFailedClear();
