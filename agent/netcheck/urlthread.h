// The URL thread and its workers: a pass every second hands each due check
// to the first idle worker, waits until every worker is idle, then raises
// and clears that pass's alarms in one step, all under "url" but for the
// waits, so that the trend builder never waits for a check.
//   urlThread                       the thread body (server types)
//   zmUrlThreadStart / Pass         its start-up and one pass (tests drive them)
//   zmUrlThreadInit, zmUrlTheadPoolCreate, zmUrlThreadDispatch   the pool
//   zmUrlWorkerThread               a worker's body
//   zmUrlWorkerLogsOpen / Close     the worker logs under advanced logging
//   zmUrlConnect                    thread body, module init and trend part
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

struct zmDebugRec;
struct zmUrlRec;

struct zmUrlWorkerRec {
    int id; // its index in the pool
    std::thread thread;
    zmDebugRec *log; // "urlThread%d.dbg"
    zmUrlRec *job;   // its busy flag is its slot's in the pool
};

[[noreturn]] void urlThread();
// Steps before the loop: reset, the warm-up gate, the first parse, the
// pool; 0 when the pool could not be made (urlThread then ends the process).
int zmUrlThreadStart();
// One loop pass without its one-second sleep: a changed section is parsed,
// then, with checks on and no reboot hold-off, the due checks run.
void zmUrlThreadPass();

// The pool of the thread count in force, 1 or 0 after a line in url.dbg.
int zmUrlThreadInit();
// size workers, each with its log and thread; 0 with err (ZM_ERR_LEN bytes).
int zmUrlTheadPoolCreate(int size, char *err);
// 1 when an idle worker took the record, 0 when every worker is busy.
int zmUrlThreadDispatch(int poolSize, zmUrlRec *rec);
void zmUrlWorkerThread(int index);
void zmUrlWorkerLogsOpen();
void zmUrlWorkerLogsClose();
int zmUrlPoolSize();

void zmUrlConnect();

// Tests: the fetch a worker runs (empty: zmUrlFetch), and the end of the
// pool (workers told to stop and joined, logs freed).
void zmUrlSetFetchFn(std::function<char *(zmUrlRec *rec)> fetch);
void zmUrlThreadPoolStop();
