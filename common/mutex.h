// Named process-local locks with an optional per-mutex trace file.
//   zmMutexInit / zmMutexLock / zmMutexUnlock   the lock, re-entrant for its owner
//   zmMutexOverride                             reads the trace switch and cap
//   zmMutexLogWrite                             one trace line, with rotation
//   ZM_MUTEX_LOCK_PAIR                          a module's Lock / Unlock pair
//   zmMutexHold                                 the lock held for a scope
// The name exists for diagnostics only. With the trace on, every lock and
// unlock names its caller in <home>/log/mutex_<name>.dbg.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

struct zmMutex {
    // Always usable, also before zmMutexInit: the log layer locks 'debug'
    // before start-up names it, and a lock that did nothing then could let
    // the matching unlock release a lock taken meanwhile by another thread.
    std::mutex handle;
    std::atomic<std::thread::id> owner{}; // re-entry by the owning thread
    int depth = 0;
    // Keeps the trace file and its byte count together.
    std::mutex traceLock;
    int64_t traceBytes = 0;
    char *name = nullptr;
    char *tracePath = nullptr;
    char *rotatedTracePath = nullptr;
};

// Fills the record's name and trace paths (the home must be set by then).
void zmMutexInit(zmMutex *mutex, const char *name);
void zmMutexLock(zmMutex *mutex, const char *caller);
// A thread that does not hold the mutex cannot release it (nothing happens).
void zmMutexUnlock(zmMutex *mutex, const char *caller);

// Defines the lock and unlock functions a module offers over its one mutex
// (zmPollLock / zmPollUnlock over "poll"), so that every module's pair waits,
// releases and traces alike. Used at namespace scope, where the header
// declares the pair.
#define ZM_MUTEX_LOCK_PAIR(mutex, lockFn, unlockFn)                                                          \
    void lockFn(const char *caller)                                                                          \
    {                                                                                                        \
        zmMutexLock(&(mutex), caller);                                                                       \
    }                                                                                                        \
    void unlockFn(const char *caller)                                                                        \
    {                                                                                                        \
        zmMutexUnlock(&(mutex), caller);                                                                     \
    }

// Holds a mutex from its construction to the end of its scope, so that no
// return or early exit of a step leaves it held.
class zmMutexHold
{
public:
    zmMutexHold(zmMutex *mutex, const char *caller) : mutex_(mutex), caller_(caller)
    {
        zmMutexLock(mutex_, caller_);
    }
    ~zmMutexHold() { zmMutexUnlock(mutex_, caller_); }
    zmMutexHold(const zmMutexHold &) = delete;
    zmMutexHold &operator=(const zmMutexHold &) = delete;

private:
    zmMutex *mutex_;
    const char *caller_;
};

// Reads the overrides `mutexchk` and `maxmutexlog` once at start-up.
void zmMutexOverride();
// For programs with their own switch (and tests): trace on/off and its cap.
void zmMutexTraceSet(int on, int64_t capBytes);
int zmMutexTraceOn();
int64_t zmMutexTraceCap();
// Trace file names are "<prefix><name>.dbg" and "<prefix><name>.1" in the log
// folder; "mutex_" unless a program sets its own (before zmMutexInit).
void zmMutexTraceSetPrefix(const char *prefix);

// The updaters count the bytes of all trace files together: past the cap the
// file just written to becomes its backup and the one count starts again.
void zmMutexTraceSetSharedCount(int on);

// Appends line to the trace file; past the cap the file becomes the backup.
void zmMutexLogWrite(zmMutex *mutex, const char *line);
