// Control of other services through the service manager, as the agent uses
// it on its updater, on the sister product's service and in `-service`, and
// as the updaters use it on the component they watch:
//   zmServiceTexts                 one build's texts and success rules (the
//                                  agent's, which logs them to agent.dbg, and
//                                  the updaters', which only hand them back)
//   zmServiceOpenControlManager / CloseControlManager / ManagerReset
//                                  the one cached manager handle
//   zmServiceStart, zmServiceStop, zmServiceRestart   start and stop requests
//   zmServiceWaitStopped(Handle)   waits, bounded, until a service has stopped
//   zmServiceStatus                the state as text ("Running", ...)
//   zmServiceProcessId             the process a running service lives in
//   zmServiceSetStartType          "disabled", "manual" or "automatic"
//   zmServiceGetBinaryPath         the command line the service runs
//   zmServiceCmd                   the console command `-service`
//   zmServiceEnumAll               every Win32 service with its start type
// A start or stop does not wait for the service to reach its new state; a
// restart waits for the stop to end before it starts, since a service still
// stopping cannot be started.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zm/platform/scm.h"

struct zmDebugRec;

// What one build of the start, stop and status routines says and counts as
// success. A text with "%s" gets the service name; nullptr says nothing.
struct zmServiceTexts {
    // Where the texts are also logged; nullptr: only into the caller's text.
    zmDebugRec **log;
    int managerAttempts; // opening the manager, 1 s apart
    const char *managerFailed;
    const char *startOpenFailed;
    const char *started;
    const char *stopOpenFailed;
    const char *alreadyStopped;
    const char *stopped;
    const char *stopFailed;
    const char *statusOpenFailed;
    const char *queryFailed;
    // A start counts once it is requested, whatever the manager answers (the
    // updaters' restart counter counts such passes).
    bool startRequestIsSuccess;
    // Every pending state counts as stopped, not only stopping.
    bool anyPendingIsStopped;
};
// The agent's texts ("zmServiceStart(): ..." in agent.dbg).
extern const zmServiceTexts zmServiceTextsAgent;
// The updaters' texts ("OpenService() Failed.\n", ...), never logged.
extern const zmServiceTexts zmServiceTextsUpdater;

// Every routine below that takes text clears it and leaves there the text of
// this call (empty when there is none).

// 1 when the manager handle is (or becomes) open.
int zmServiceOpenControlManager(std::string *text = nullptr,
                                const zmServiceTexts &texts = zmServiceTextsAgent);
// Closes the handle and forgets it.
void zmServiceCloseControlManager();
// Forgets the handle without closing it, so that the next call opens anew.
void zmServiceManagerReset();

// 1 when the manager accepted the start request (the updaters: when it could
// be made).
int zmServiceStart(const char *name, std::string *text = nullptr,
                   const zmServiceTexts &texts = zmServiceTextsAgent);
// 1 when the service stopped, was stopped already or is stopping; 0 when it
// cannot be opened or stopped, and for a service still starting (or in
// another pending state), which is not on its way to stopped (the updaters
// count every pending state as stopped).
int zmServiceStop(const char *name, std::string *text = nullptr,
                  const zmServiceTexts &texts = zmServiceTextsAgent);
// Windows gives a service 30 s to answer; a restart waits that long for it
// to stop.
constexpr int64_t ZM_SERVICE_STOP_WAIT_MS = 30000;
// 1 once the service reads STOPPED, 0 when timeoutMs of the platform clock
// passed first or it cannot be queried. onlyWhileStopping gives up at once
// (0) on a state that no stop request leads out of (starting, paused, ...),
// for callers whose stop counts those as done.
int zmServiceWaitStopped(const char *name, int64_t timeoutMs, bool onlyWhileStopping = false);
// The same on a service handle opened with status access.
int zmServiceWaitStoppedHandle(ZmScHandle service, int64_t timeoutMs, bool onlyWhileStopping = false);
// Stop, wait for STOPPED (ZM_SERVICE_STOP_WAIT_MS at most), then start;
// every step is logged.
void zmServiceRestart(const char *name);

// The text of a state: "Stopped", "Starting", "Stopping", "Running",
// "Continuing", "Pausing", "Paused"; nullptr for any other value.
const char *zmServiceStateText(ZmDword state);
// 1 and the state text; a state without a text leaves *state as it was.
int zmServiceStatus(const char *name, std::string *state, std::string *text = nullptr,
                    const zmServiceTexts &texts = zmServiceTextsAgent);
// The id of the process the service runs in; 0 when it is stopped, unknown
// or cannot be queried.
uint32_t zmServiceProcessId(const char *name);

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
