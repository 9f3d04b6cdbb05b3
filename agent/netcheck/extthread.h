// The extension thread and its workers: each second it keeps the production
// list in step with the configuration, installs the packages the agent
// updater left in tmp/install, and hands the clients whose cfgs are due to a
// pool of workers; a worker runs each due cfg's program with its time-out,
// raises or clears the run-error alarm and reads the client's input files.
//   extensionThread        the thread body (never returns)
//   zmExtThreadPass        one pass of its loop, without the closing sleep
//   zmExtThreadInit, zmExtTheadPoolCreate, zmExtThreadDispatch   the pool
//   zmExtSyncGet, zmExtSyncRelease, zmExtInstall   the synchronisation step
//   zmExtSchedulePass      the due cfgs, dispatched
//   zmExtWorkerThread, zmExtWorkerServe, zmExtWorkerRun   a worker, one job,
//                          one run
//   zmExtWorkerSendAlarm, zmExtWorkerSendClear, zmExtRunStateRead   the
//                          run-error alarm and its state across restarts
//   zmExtCleanup           the stop path: ends the programs still running
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct zmDebugRec;
struct zmExtRec;
struct zmExtClientRec;
struct zmExtCfgRec;

constexpr int ZM_EXT_MAX_WORKERS = 10;

struct zmExtWorkerRec {
    int id = 0;
    zmDebugRec *log = nullptr; // "extThread<id>.dbg"
    // Dispatch writes job, then busy (release); the worker reads job after
    // it sees busy (acquire) and clears busy last.
    std::atomic<int> busy{0};
    std::atomic<zmExtClientRec *> job{nullptr};
    // The program this worker waits for, for the stop path: cfg first, then
    // pid; pid is cleared before the program is reaped.
    std::atomic<zmExtCfgRec *> runningCfg{nullptr};
    std::atomic<int> runningPid{0};
};
extern zmExtWorkerRec g_zmExtWorkers[ZM_EXT_MAX_WORKERS];
// Workers made so far (the pool size once the pool exists).
extern std::atomic<int> g_zmExtPoolSize;

struct zmExtThreadState {
    uint32_t cfgCrc = 0;
    int firstPass = 1;
};

[[noreturn]] void extensionThread();
// Steps of one loop pass: new configuration, package and manifest check,
// synchronisation, scheduling.
void zmExtThreadPass(zmExtThreadState *st);
// Parses a new configuration text of the buffer under "exttmp"; 1 when one came.
int zmExtCfgIfChanged(zmExtThreadState *st, const char *owner);

int zmExtThreadInit();
// Makes the workers; 0 with err (ZM_ERR_LEN bytes) when a thread could not be made.
int zmExtTheadPoolCreate(int size, char *err);
// Opens a worker's record (its log) without starting its thread (tests).
void zmExtWorkerRecInit(int index);
// 1 when a free worker took the client.
int zmExtThreadDispatch(int poolSize, zmExtClientRec *client);

int zmExtSyncGet();
void zmExtSyncRelease();
// Installs tmp/install/<ext>-<osid>.zip; 1 when it was installed, 0 when
// none waited or it could not be extracted (it is then deleted, and the
// production copy that tells the updater it is installed is not made).
int zmExtInstall(zmExtRec *ext, const std::string &osId);
void zmExtSchedulePass();

[[noreturn]] void zmExtWorkerThread(int index);
// One job of a worker: the due cfgs, the input pass, then the release.
void zmExtWorkerServe(zmExtWorkerRec *worker, zmExtClientRec *client);
// Runs one cfg; its result (0, 1, 2) is left in cfg->result, the command
// line in *command and, for 0, the reason in *emsg.
void zmExtWorkerRun(zmExtWorkerRec *worker, zmExtCfgRec *cfg, std::string *command, std::string *emsg);
void zmExtWorkerSendClear(zmExtWorkerRec *worker, zmExtCfgRec *cfg, const std::string &subsystem);
void zmExtWorkerSendAlarm(zmExtWorkerRec *worker, zmExtCfgRec *cfg, const std::string &subsystem,
                          const char *word, const std::string &message);
// The run state of a cfg from its state file; 1 when one was restored.
int zmExtRunStateRead(zmExtCfgRec *cfg);
// "state/ext-<ext>-<client>-<cfg>.sta" of a cfg (home-relative).
std::string zmExtRunStatePath(const zmExtCfgRec *cfg);

void zmExtCleanup();
