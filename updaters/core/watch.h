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
