// The watch over one service that every updater keeps, one step per pass of
// its main loop:
//   zmWatchParams, zmWatchGateway / zmWatchAgent / zmWatchSister
//                               what each updater watches and how
//   zmWatchLimitKb              the working-set limit with its override
//   zmWatchStep                 at most one babysitter pass every 15 s
//   zmBabysit                   starts a stopped service, restarts one that
//                               grew past its limit
//   zmRestartAgentIfRequested   restarts it when `restartagent` asks
//   zmWatchCountRestart         the third start in a row switches the watch
//                               off through its override file
//   zmWatchLoop                 what a main loop keeps of its watch:
//     zmWatchLoopStart          at start-up: the logs, the limit and its line
//     zmWatchLoopPass           every pass: the hourly meta files, the watch
//                               step and the restart count
//     zmWatchLoopOpenLogs, zmWatchLoopCounterLog, zmWatchLoopEnd
// Every line goes to the log record the caller passes; the service calls
// use the updaters' texts (common/svcctl.h).
#pragma once

#include <ctime>

struct zmDebugRec;

// Where the internal alert of a restart for memory goes.
enum class zmAlertHome {
    None,
    Own,   // the api folder of the updater's home (the agent updater's is the agent home)
    Agent, // the api folder of the agent home (`home_dir` of the agent's service)
};

struct zmWatchParams {
    const char *service;
    const char *image; // the watched process, for its working set
    int limitKb;       // default working-set limit
    const char *limitOverride;
    int limitFloor; // the override counts only above this
    const char *switchOff;
    bool countsRestarts;
    const char *component; // "gateway" or "agent" in the switch-off and alert texts
    const char *manager;   // the program that re-enables the watch
    zmAlertHome alert;
    const char *watchLog;   // the log of the watch lines
    const char *counterLog; // the log of the switch-off lines
    const char *limitLine;  // the start-up line of the limit, "%d" the KB
    bool hourlyMeta;        // writes the version and sync meta files every hour
};
extern const zmWatchParams zmWatchGateway; // ksgwupdater
extern const zmWatchParams zmWatchAgent;   // ksagupdater
extern const zmWatchParams zmWatchSister;  // tdwlupdater

constexpr int ZM_WATCH_INTERVAL = 15;        // seconds between babysitter passes
constexpr int ZM_WATCH_RESTARTS_OFF = 3;     // starts in a row that switch the watch off
constexpr int ZM_WATCH_LEAK_PAUSE_MS = 3000; // between the stop and the start for memory

// Owned by the main loop; a new one is due at once.
struct zmWatchState {
    time_t nextDue = -1;
    time_t previous = 0; // the clock at the previous step
    int restarts = 0;    // starts in a row
};

// The limit in KB: the first line of the limit override read with "%d" when
// that is above the floor, else the default. Read once at start-up.
int zmWatchLimitKb(const zmWatchParams &p);

// Due when new, when the due time has come or when the clock went back
// since the previous step (a step in the same second is not due). Then: with
// the switch-off override present nothing but resetting the count; else the
// babysitter and, when it started nothing, the count reset and the restart
// request. 1 when the babysitter started the service.
int zmWatchStep(const zmWatchParams &p, int limitKb, zmWatchState *st, zmDebugRec **log);

// One pass; 1 when a start of the service succeeded.
int zmBabysit(const zmWatchParams &p, int limitKb, zmDebugRec **log);

// Restarts the service when override/restartagent(.txt) exists, then
// deletes the file whatever came of it.
void zmRestartAgentIfRequested(const char *service, zmDebugRec **log);

// After a watch step of an updater that counts: a start adds one, and the
// third in a row writes the switch-off lines to log and creates the plain
// switch-off override. 1 when it switched the watch off.
int zmWatchCountRestart(const zmWatchParams &p, int started, zmWatchState *st, zmDebugRec **log);

// What one updater's main loop keeps of its watch, for as long as it runs.
struct zmWatchLoop {
    const zmWatchParams *params = nullptr;
    int limitKb = 0;
    zmWatchState state;
    zmDebugRec *log = nullptr;        // the watch log
    zmDebugRec *counterLog = nullptr; // the switch-off lines' log, when another file
    const char *version = nullptr;    // the version meta's value; none without hourly meta
    int inSync = -1;                  // set by the update check: 1 in sync, 0 not, -1 unanswered
    time_t nextMeta = -1;             // the next hourly meta, -1 due now
};

constexpr int ZM_WATCH_META_INTERVAL = 3600;

// Opens the watch log and the counter log, each once, for a start-up that
// writes lines of its own before the limit line.
void zmWatchLoopOpenLogs(const zmWatchParams &p, zmWatchLoop *loop);
// Start-up: the logs (when not open yet), the limit read once with its
// override and its line in the watch log. version is kept for the hourly
// meta (the updaters without it may pass nullptr).
void zmWatchLoopStart(const zmWatchParams &p, const char *version, zmWatchLoop *loop);
// One pass of the main loop: the hourly meta files when due (the first pass,
// then every hour, at once when the clock went back before the last one;
// the sync file only once the update check answered), then the watch step
// and, for an updater that counts, the restart count. The step's result.
int zmWatchLoopPass(zmWatchLoop *loop);
// The log of the switch-off lines (the watch log when they share the file).
zmDebugRec **zmWatchLoopCounterLog(zmWatchLoop *loop);
// Frees the logs (programs keep them to the end; tests start over).
void zmWatchLoopEnd(zmWatchLoop *loop);
