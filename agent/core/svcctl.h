// Control of other services through the service manager, as the agent uses
// it on its updater, on the sister product's service and in `-service`:
//   zmServiceOpenControlManager / CloseControlManager / ManagerReset
//                                  the one cached manager handle
//   zmServiceStart, zmServiceStop, zmServiceRestart   start and stop requests
//   zmServiceStatus                the state as text ("Running", ...)
//   zmServiceSetStartType          "disabled", "manual" or "automatic"
//   zmServiceGetBinaryPath         the command line the service runs
//   zmServiceCmd                   the console command `-service`
// Failures are logged to agent.dbg; a start or stop never waits for the
// service to reach its new state.
#pragma once

#include <cstdio>
#include <string>

#include "zm/platform/scm.h"

// 1 when the manager handle is (or becomes) open.
int zmServiceOpenControlManager();
// Closes the handle and forgets it.
void zmServiceCloseControlManager();
// Forgets the handle without closing it, so that the next call opens anew.
void zmServiceManagerReset();

// 1 when the manager accepted the start request.
int zmServiceStart(const char *name);
// 1 when the service stopped, was stopped already or is in a pending state.
int zmServiceStop(const char *name);
// Stop, then start at once; every step is logged.
void zmServiceRestart(const char *name);

// The text of a state: "Stopped", "Starting", "Stopping", "Running",
// "Continuing", "Pausing", "Paused"; nullptr for any other value.
const char *zmServiceStateText(ZmDword state);
// 1 and the state text; a state without a text leaves *text as it was.
int zmServiceStatus(const char *name, std::string *text);

// 1 on success, else 0 with the reason in *reason (for the caller to log).
int zmServiceSetStartType(const char *name, const char *type, std::string *reason);

// 1 and the service's binary path (its command line), else 0 with the
// system's text of the error.
int zmServiceGetBinaryPath(const char *name, std::string *path, std::string *err);

// Task "start", "stop" or "status": the request, then the state text into the
// file (without a line end) or to out with a line end.
void zmServiceCmd(const char *task, const char *name, const char *file, FILE *out = stdout);
