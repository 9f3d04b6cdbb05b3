// The one shell of the service programs, on the platform layer alone (the
// gateway links it without the runtime library). A program hands it a
// description (ZmSvcShell: names, worker, stop hook, the controls that stop
// it, how the home is recorded, whether the process ends after the stop);
// the shell owns the rest:
//   zmSvcShellDispatch      main's service path: the stop signals blocked, the
//                           dispatcher run with the one entry. The entry
//                           registers the control handler, reports start
//                           pending (wait hint 3000), makes the stop event,
//                           takes the stop signals, reports running, starts
//                           the worker on a thread of its own (never joined),
//                           waits for the stop and reports stopped (at once,
//                           with exit code 8, when the worker got no thread)
//   zmSvcShellCatchSignals  SIGINT and SIGTERM taken on a thread of their own
//                           (sigwait), so that the hooks may log and lock like
//                           any code: while the service entry waits, a stop
//                           as by the manager; else the console end, and the
//                           process ends with code 0. Without a thread for
//                           them they end the process at once, with code 0
//                           and no hook
//   zmSvcShellStop          a stop from within the service (no stop pending
//                           report)
//   zmSvcShellIsService     whether the service entry has begun
//   zmSvcIsInstalled        the service exists ("OpenSCManager() failed.\n"
//                           printed when the manager does not open)
//   zmSvcInstall            -install: this executable, quoted, as an own
//                           process service that starts automatically; the
//                           home then recorded
//   zmSvcRemove             -remove: a running service stopped first (one
//                           dot per status query while it stops), then deleted
//   zmSvcCatchStopSignals   the signal thread with a handler of the caller's
//                           (a program that is no service)
// A stop by the manager or a signal: stop pending reported, the stop hook,
// the stop event set. Install and remove print their outcome on standard
// output, as the programs' texts say; an existing service on install and a
// missing one on remove end the process with code 0.
#pragma once

#include "zm/platform/scm.h"

struct ZmSvcShell {
    const char *name = nullptr;
    // At install; the name when null.
    const char *displayName = nullptr;
    // The service's work, on a thread of its own.
    void (*worker)() = nullptr;
    // A stop's own part (its log line, what the stop also ends), before the
    // stop event is set; may be null.
    void (*stop)() = nullptr;
    // A console run's end on SIGINT or SIGTERM, before the process ends with
    // code 0; may be null.
    void (*consoleEnd)(int sig) = nullptr;
    // The controls that stop the service (ZM_SERVICE_ACCEPT_STOP, with
    // ZM_SERVICE_ACCEPT_SHUTDOWN); any other is answered with the state again.
    ZmDword stopControls = ZM_SERVICE_ACCEPT_STOP;
    // After -install created the service: the home recorded, given this
    // executable's path; may be null.
    void (*recordHome)(const char *exePath) = nullptr;
    // The process ends (code 0) once stopped is reported, so that main does
    // not go on under the worker threads.
    bool endAfterStop = false;
};

// The description lives as long as the process. The dispatcher's result
// (false on a console, where no manager started us).
bool zmSvcShellDispatch(const ZmSvcShell *shell);
void zmSvcShellCatchSignals(const ZmSvcShell *shell);
// False when no service entry waits; else the stop hook has run and the
// stop event is set.
bool zmSvcShellStop();
bool zmSvcShellIsService();

bool zmSvcIsInstalled(const char *name);
void zmSvcInstall(const ZmSvcShell *shell);
void zmSvcRemove(const char *name);
void zmSvcCatchStopSignals(void (*handler)(int sig));
