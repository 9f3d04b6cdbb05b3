// The lock file the desktop agent and the sister updater take turns on
// (the download list, the install folder, the agent's own executable):
//   zmFileLock          one use of a lock, usually on the caller's stack
//   zmFileLockInit      the record for a path (relative to the home, the
//                       current folder) and the caller's name and log
//   zmLockFile          blocks until the lock is held (a missing folder is
//                       waited for); 0 with a level-0 line when it can never
//                       be taken (no rights, a path through a file, a folder
//                       in the lock file's place) or when the lock call kept
//                       failing for ZM_FILE_LOCK_TRIES tries
//   zmUnlockFile        releases it; the lock file stays, always empty
//   zmFileLockSetCall   the byte-lock call in place of fcntl (tests)
// The lock is an open-file-description byte lock on the file's first byte:
// each use opens its own stream, so two threads of one process exclude each
// other as two processes do, a classic POSIX record lock on that byte is
// honoured both ways, and the system drops the lock when its holder ends.
// The lines go to the caller's log at level 1; every retry waits 1 s on the
// platform clock.
#pragma once

#include <cstdio>
#include <string>

struct zmDebugRec;
struct flock;

// Tries of a lock call that fails with an error that may pass (the lock
// service or table out of reach, a deadlock), one second apart.
constexpr int ZM_FILE_LOCK_TRIES = 10;

struct zmFileLock {
    FILE *file = nullptr; // NULL while the lock is not held
    // The lock file, whole: a path cut to a field would name another lock
    // (two lock files of a deep home, cut alike, become one).
    std::string path;
    std::string name; // the caller, for the log lines only
    zmDebugRec **log = nullptr;
};

// Takes path and name as they are.
void zmFileLockInit(zmFileLock *lock, const char *path, zmDebugRec **log, const char *name);
// 1 once held; 0 when the lock cannot be taken (the reason is logged).
int zmLockFile(zmFileLock *lock);
void zmUnlockFile(zmFileLock *lock);

// Tests: the call that takes and releases the byte lock, as fcntl does
// (-1 with errno); nullptr: fcntl again.
using zmFileLockCall = int (*)(int fd, int command, struct flock *range);
void zmFileLockSetCall(zmFileLockCall call);
