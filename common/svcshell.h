// What the shells of the service programs share, on the platform layer alone
// (the gateway links it without the runtime library):
//   zmSvcIsInstalled        the service exists ("OpenSCManager() failed.\n"
//                           printed when the manager does not open)
//   zmSvcInstall            -install: this executable, quoted, as an own
//                           process service that starts automatically under
//                           the name; the program then records its home
//   zmSvcRemove             -remove: a running service stopped first (one
//                           dot per status query while it stops), then deleted
//   zmSvcWaitForStop        the service entry's wait: the stop event (manual
//                           reset, unnamed) made, the running state reported,
//                           the worker started on a thread of its own (never
//                           joined) and the event waited for
//   zmSvcSetStop, zmSvcStopWaiting   the stop event set, and whether a
//                           service entry waits on one
//   zmSvcBlockStopSignals   SIGINT and SIGTERM blocked in the calling thread
//                           and the threads it starts later
//   zmSvcCatchStopSignals   the same, and once per process a thread that takes
//                           them (sigwait) and calls the handler, so that the
//                           handler may log and lock like any code
// Install and remove print their outcome on standard output, as the
// programs' texts say; an existing service on install and a missing one on
// remove end the process with code 0.
#pragma once

bool zmSvcIsInstalled(const char *name);
void zmSvcInstall(const char *name, void (*recordHome)(const char *exePath));
void zmSvcRemove(const char *name);
// The worker starts only when reportRunning succeeded.
void zmSvcWaitForStop(bool (*reportRunning)(), void (*worker)());
// False when no service entry waits.
bool zmSvcSetStop();
bool zmSvcStopWaiting();
void zmSvcBlockStopSignals();
void zmSvcCatchStopSignals(void (*handler)(int sig));
