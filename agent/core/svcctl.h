// Control of other services through the service manager, as the agent uses
// it on its updater, on the sister product's service and in `-service`:
//   zmServiceOpenControlManager / CloseControlManager / ManagerReset
//                                  the one cached manager handle
//   zmServiceStart, zmServiceStop, zmServiceRestart   start and stop requests
//   zmServiceWaitStopped           waits, bounded, until a service has stopped
//   zmServiceStatus                the state as text ("Running", ...)
//   zmServiceSetStartType          "disabled", "manual" or "automatic"
//   zmServiceGetBinaryPath         the command line the service runs
//   zmServiceCmd                   the console command `-service`
//   zmServiceEnumAll               every Win32 service with its start type
// Failures are logged to agent.dbg. A start or stop does not wait for the
// service to reach its new state; a restart waits for the stop to end before
// it starts, since a service still stopping cannot be started.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zm/platform/scm.h"

// 1 when the manager handle is (or becomes) open.
int zmServiceOpenControlManager();
// Closes the handle and forgets it.
void zmServiceCloseControlManager();
// Forgets the handle without closing it, so that the next call opens anew.
void zmServiceManagerReset();

// 1 when the manager accepted the start request.
int zmServiceStart(const char *name);
// 1 when the service stopped, was stopped already or is stopping; 0 when it
// cannot be opened or stopped, and for a service still starting (or in
// another pending state), which is not on its way to stopped.
int zmServiceStop(const char *name);
// Windows gives a service 30 s to answer; a restart waits that long for it
// to stop.
constexpr int64_t ZM_SERVICE_STOP_WAIT_MS = 30000;
// 1 once the service reads STOPPED, 0 when timeoutMs of the platform clock
// passed first or it cannot be queried.
int zmServiceWaitStopped(const char *name, int64_t timeoutMs);
// Stop, wait for STOPPED (ZM_SERVICE_STOP_WAIT_MS at most), then start;
// every step is logged.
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

// One service as the enumeration lists it.
struct zmServiceListed {
    std::string name;
    std::string displayName;
    ZmDword state;
    int startType; // -1 when its configuration cannot be read
};
// Every Win32 service in every state, in the manager's order; a service
// that cannot be opened is left out. 1, or 0 with the Windows code in *error
// (ZM_ERROR_NOT_ENOUGH_MEMORY: no buffer to enumerate into).
int zmServiceEnumAll(std::vector<zmServiceListed> *out, ZmDword *error);
