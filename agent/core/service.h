// The agent as the service "Kestrune Agent" on the service shell
// (common/svcshell.h), and its end on a signal:
//   ServiceStop                    a stop from within (start-up that cannot
//                                  go on as the service)
//   ServiceInstall, ServiceRemove  -install and -remove
//   zmServiceDispatch              main's service path: the agent's run as
//                                  the worker
//   installSignalHandler           SIGINT and SIGTERM, taken on a thread of
//                                  their own (sigwait), so that the stop may
//                                  log and lock like any code
//   zmAgentSetStopHook             what a stop also ends (extension runs)
//   zmAgentExit                    the process end of every exit path
#pragma once

// 0 when no service waits (a console run); else 1 once the stop is set.
int ServiceStop();

void ServiceInstall();
void ServiceRemove();

// Runs the service dispatcher with the one entry; its result.
int zmServiceDispatch();

// Blocks SIGINT and SIGTERM in this thread (and the threads it starts later)
// and starts, once, the thread that waits for them: a stop of the service,
// else the line "Caught ...", the stop hook and the process's end.
void installSignalHandler();

// Called by the stop routine and the signal handler before the process ends.
using zmStopHook = void (*)();
void zmAgentSetStopHook(zmStopHook hook);

// Flushes standard output and ends the process with the code, leaving the
// detached worker threads alone (no static destructors run under them).
[[noreturn]] void zmAgentExit(int code);
