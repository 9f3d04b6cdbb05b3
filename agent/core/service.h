// The agent as the service "Kestrune Agent" and its end on a signal:
//   ServiceMain, ServiceControlHandler, ServiceReportStatus, ServiceRun,
//   ServiceThread, ServiceStop     the service shell on the service manager
//   ServiceInstall, ServiceRemove, ServiceIsInstalled   -install and -remove
//   zmServiceDispatch              main's service path (blocks the stop
//                                  signals, runs the dispatcher)
//   installSignalHandler, signal_handler   SIGINT and SIGTERM, taken on a
//                                  thread of their own (sigwait), so the
//                                  handler may log and lock like any code
//   zmAgentSetStopHook             what a stop also ends (extension runs)
//   zmAgentExit                    the process end of every exit path
#pragma once

#include "zm/platform/scm.h"

void ServiceMain(ZmDword argc, char **argv);
void ServiceControlHandler(ZmDword control);
int ServiceReportStatus(ZmDword state, ZmDword exitCode, ZmDword waitHint);
void ServiceRun();
void ServiceThread();
// 0 when no stop event exists (a console run); else 1 once the event is set.
int ServiceStop();

void ServiceInstall();
void ServiceRemove();
int ServiceIsInstalled();

// Runs the service dispatcher with the one entry; its result.
int zmServiceDispatch();

// Blocks SIGINT and SIGTERM in this thread (and the threads it starts later)
// and starts, once, the thread that waits for them.
void installSignalHandler();
void signal_handler(int sig);

// Called by the stop routine and the signal handler before the process ends.
using zmStopHook = void (*)();
void zmAgentSetStopHook(zmStopHook hook);

// Flushes standard output and ends the process with the code, leaving the
// detached worker threads alone (no static destructors run under them).
[[noreturn]] void zmAgentExit(int code);
