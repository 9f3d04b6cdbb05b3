// Running programs the way the Windows programs expect, without a shell:
// - zmLaunchSplitCommandLine / zmLaunchJoinCommandLine: Windows command-line
//   rules (those of CommandLineToArgvW) in both directions;
// - zmLaunchRun: run a program with its output in a file and a time-out, and
//   learn how it ended (killed, with its descendants and its process group,
//   on time-out);
// - zmLaunchStart / Wait / Kill / Close: the same in steps, for a caller that
//   needs the pid while the program runs (to end it from another thread);
//   zmLaunchKillGroup ends such a program by its pid alone;
// - zmLaunchDetached: start a program in a session of its own (as a service
//   process or a product's program) and return its pid at once;
// - zmLaunchRotateOutput: the cap of an output file that runs append to.
// Programs are given as argument vectors; argv[0] is a path, or a bare name
// looked up in $PATH. Image names carry ZM_EXE_SUFFIX, never a literal ".exe".
// A program gets descriptors 0 to 2 only, as a Windows program started
// without inherited handles, and the open-files limit the caller was
// started with, when the caller raised its own (fdlimit.h).
// Functions return 1 or 0 with an English error text; on failure the last
// error (zmPlatGetLastError) holds the Windows code (2: program missing,
// 5: not executable).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

// Splits as CommandLineToArgvW: the program name (first word) ends at the
// next quote when it starts with one, else at the first blank or tab, and
// backslashes in it are plain; in the arguments 2n backslashes before a quote
// give n backslashes and the quote opens or closes quoting, 2n+1 give n and a
// literal quote, other backslashes are plain, and "" inside quotes is one
// literal quote.
std::vector<std::string> zmLaunchSplitCommandLine(const std::string &cmdLine);
// The inverse: quotes each argument that needs it, so that splitting the
// result gives the same vector back.
std::string zmLaunchJoinCommandLine(const std::vector<std::string> &argv);

struct ZmLaunchSpec {
    std::vector<std::string> argv;
    std::string workDir;               // "" keeps the caller's
    std::string outFile;               // standard output; "" is /dev/null
    bool appendOut = false;            // else the file is cut first
    bool errToOut = false;             // standard error into outFile too; else /dev/null
    std::vector<std::string> env;      // "NAME=value" set (or replaced) for the program
    std::vector<std::string> unsetEnv; // names removed from the program's environment
    // zmLaunchRun: a program still running at its time-out is left running
    // instead of killed; one waiter of the layer reaps all such programs as
    // each ends (no thread for each).
    bool keepOnTimeout = false;
};

struct ZmLaunchResult {
    int pid = 0;
    bool timedOut = false; // killed because the time-out passed
    int exitCode = -1;     // exit status, or 128 + signal when a signal ended it
    int signal = 0;        // the signal that ended it, 0 when it exited
};

// Runs the program and waits for it, at most timeoutMs of platform-clock time
// (below 0: no limit). On time-out the program is killed with its descendants
// and its process group (unless its keepOnTimeout leaves it running), and the result says so;
// that still returns 1 (the program ran).
int zmLaunchRun(const ZmLaunchSpec &spec, int64_t timeoutMs, ZmLaunchResult *result, std::string *error);

// A program started by zmLaunchStart, until zmLaunchClose reaps it. Its pid
// stays its own (no other process can take it) until then, so another thread
// may kill it by pid in the meantime.
struct ZmLaunchChild {
    int pid = 0; // also the id of the program's process group
    bool ended = false;
    int status = 0; // wait status once ended
};

// Starts the program as our child in a process group of its own; 1 once exec
// succeeded.
int zmLaunchStart(const ZmLaunchSpec &spec, ZmLaunchChild *child, std::string *error);
// Waits at most timeoutMs of platform-clock time (below 0: no limit). 1 when
// the program has ended, with how in *result; 0 when it still runs.
int zmLaunchWait(ZmLaunchChild *child, int64_t timeoutMs, ZmLaunchResult *result);
// Kills the program's descendants (depth first), the program and its process
// group.
void zmLaunchKill(ZmLaunchChild *child);
// Waits for the end (after zmLaunchKill: at once) and reaps the program.
void zmLaunchClose(ZmLaunchChild *child);
// Kills the process group that the started program pid leads; 1 when a
// signal was sent.
int zmLaunchKillGroup(int pid);

// Starts the program in a new session (its own process group), not as a child
// of the caller, so that it outlives the caller and is never a zombie of it.
// 1 once exec succeeded, with its pid.
int zmLaunchDetached(const ZmLaunchSpec &spec, int *pid, std::string *error);

// Output files that runs append to (a service's, the service manager's own
// logs) are capped as the programs' logs are: one that holds cap bytes or
// more becomes "<path>.1" (the older one deleted), so that the newest output
// starts a new file. 1 when it moved the file.
constexpr int64_t ZM_LAUNCH_OUT_CAP = int64_t{4} << 20;
int zmLaunchRotateOutput(const std::string &path, int64_t cap);
