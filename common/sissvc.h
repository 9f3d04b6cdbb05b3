// Service control of the sister line (robot agent, desktop agent, sister
// updater) on the platform's service manager, by service name or display
// name in any case, with the fixed result texts its commands answer:
//   zmServiceInit                    forgets the manager handle, names the
//                                    "service" mutex of the service list
//   zmServiceListRefresh, zmServiceListCopy   the service list
//   zmServiceLookup, zmServiceLookupAll   a name as given or shown to the
//                                    service names it stands for
//   zmServiceOpenByName              a service handle (3 retries 1 s apart)
//   zmServiceStopHandle, zmServiceStartHandle   one request on a handle
//   zmServiceStopByName, zmServiceStartByName, zmServiceRestartByName
//                                    (a start waits for a service still stopping)
//   zmServiceStatusText              "Running", "Stopped", ...
//   zmServiceSetStartType            "disabled", "manual", "automatic"
//   zmServiceChangeAllowInteractWithDesktop
//   zmServiceGetImagePath, zmGetRobotImagePath   the folder of a service's program
//   zmServiceHomeDir, zmSetHomeFromService       `home_dir` of a service
// Results are 1 or 0 with an English text in the caller's buffer
// (ZM_ERR_LEN bytes); Windows' texts come from the layer's error table. The
// manager handle is opened once and kept; the helpers may be called from
// any thread.
#pragma once

#include <string>
#include <vector>

#include "zm/platform/scm.h"

#define ZM_ROBOT_SERVICE "Tidewell Robot"

struct zmSisServiceRec {
    std::string name, displayName;             // the display name as zmWinText hands it up
    std::string foldedName, foldedDisplayName; // zmUtf8Fold: the case-blind forms
    ZmDword state;
    int startType; // -1 when its configuration cannot be read
    int present;
};

void zmServiceInit();
// One enumeration of every Win32 service into the list (under "service");
// 1, or 0 with the list as it was.
int zmServiceListRefresh();
std::vector<zmSisServiceRec> zmServiceListCopy();

// The service name of the first service whose name or display name equals
// name without regard to case (Unicode simple case folding), else, when no
// service does, of the first whose name or display name has name's key
// (zmWinNameKey, which the form a result shows has too), into out
// (ZM_ERR_LEN bytes); the name as given when none does. A name the list does
// not know makes it enumerate the services once more, so that a service
// installed since is found.
void zmServiceLookup(const char *name, char *out);
// The services a name stands for, by the same rule: each that has that very
// name without regard to case, and only when none has, each whose name or
// display name has name's key (a shown name that stands for several
// services stands for each). Empty when none.
std::vector<zmSisServiceRec> zmServiceLookupAll(const char *name);
// NULL with the Windows text when the service cannot be opened.
ZmScHandle zmServiceOpenByName(const char *name, char *err);

// Stopped: "Already stopped." and 1. Stop pending: 1, text unchanged.
// Running, paused, or on its way there (start, continue or pause pending):
// the stop control, "Stopped Successfully." and 1; a control the service
// does not take is sent again 1 s later (status queried first), 3 times at
// most, then 0 with the Windows text. A failed query: 0 and its text.
int zmServiceStopHandle(ZmScHandle service, char *text);
// 1 when started, or when the text is "An instance of the service is
// already running."; else 0 with the Windows text. A service still stopping
// is waited for (ZM_SERVICE_STOP_WAIT_MS at most) and then started.
int zmServiceStartHandle(ZmScHandle service, char *text);
// "Stopped Successfully." (also for a service stopped already), or 0 and
// the Windows text.
int zmServiceStopByName(const char *name, char *text);
// "Started Successfully.", or 0 and the Windows text.
int zmServiceStartByName(const char *name, char *text);
// Stop, wait for STOPPED (ZM_SERVICE_STOP_WAIT_MS at most), start: "Restart
// Successful.", or 0 and the failing step's text (a start refused as
// already running, after the stop, is a failure).
int zmServiceRestartByName(const char *name, char *text);
// Empties both; the state's text ("" for a state without one), or 0 and the
// error text when the service cannot be opened or queried.
int zmServiceStatusText(const char *name, char *state, char *err);
// "disabled", "manual" or "automatic" (exact): "Startup Type changed to %s.";
// another type gives 0 and no text.
int zmServiceSetStartType(const char *name, const char *type, char *err);
// Own process, with or without the interact-with-desktop flag.
int zmServiceChangeAllowInteractWithDesktop(const char *name, int allow, char *text);

// The folder of the program in `ImagePath` of the service (a leading quote
// removed, cut at the last separator); NULL when unknown (free()).
char *zmServiceGetImagePath(const char *service);
char *zmGetRobotImagePath();
// `home_dir` of the service key (CurrentControlSet, else ControlSet001);
// NULL when missing (free()).
char *zmServiceHomeDir(const char *service);
// The service's `home_dir`, else the current folder, as the process's home.
void zmSetHomeFromService(const char *service);

// Tests: forget the list and the manager handle (closed).
void zmServiceReset();
