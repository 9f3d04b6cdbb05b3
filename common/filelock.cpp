#include "common/filelock.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/levellog.h"
#include "zm/platform/clock.h"

namespace
{
std::atomic<zmFileLockCall> g_lockCall{nullptr};

// The first byte, whatever the stream's position: nothing is ever written.
int byteLock(FILE *file, short type, int command)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    zmFileLockCall call = g_lockCall.load();
    return call ? call(fileno(file), command, &fl) : fcntl(fileno(file), command, &fl);
}
} // namespace

void zmFileLockSetCall(zmFileLockCall call)
{
    g_lockCall = call;
}

void zmFileLockInit(zmFileLock *lock, const char *path, zmDebugRec **log, const char *name)
{
    lock->file = nullptr;
    lock->path = path ? path : "";
    lock->name = name ? name : "";
    lock->log = log;
}

int zmLockFile(zmFileLock *lock)
{
    zmLog(lock->log, 1, "zmLockFile(): Opening file lock '%s' (%s).\n", lock->path.c_str(),
          lock->name.c_str());
    // "a+": made when missing, never truncated; "e": products started later
    // must not inherit the lock. A folder that is missing may still be made
    // by the other program; a path that is no folder, or rights that are
    // lacking, never come right by waiting.
    for (;;) {
        lock->file = std::fopen(lock->path.c_str(), "a+e");
        int why = errno;
        zmPlatSleep(1000);
        if (lock->file)
            break;
        if (why != ENOENT && why != EINTR && why != EMFILE && why != ENFILE && why != ENOMEM) {
            zmLog(lock->log, 0, "zmLockFile(): Cannot open file lock '%s' (%s): %s.\n", lock->path.c_str(),
                  lock->name.c_str(), std::strerror(why));
            return 0;
        }
    }
    zmLog(lock->log, 1, "zmLockFile(): Waiting on file lock (%s).\n", lock->name.c_str());
    // The wait for the holder has no bound: it ends when the holder does.
    // An error of the lock itself (a lock service out of reach, a full lock
    // table) may pass, but need not: it is tried again a bounded number of
    // times, so that the caller, and whoever waits on it, gets an answer.
    int failures = 0;
    while (byteLock(lock->file, F_WRLCK, F_OFD_SETLKW) != 0) {
        int why = errno;
        bool mayPass = why == EDEADLK || why == ENOLCK;
        if (why != EINTR && (!mayPass || ++failures >= ZM_FILE_LOCK_TRIES)) {
            if (mayPass)
                zmLog(lock->log, 0,
                      "zmLockFile(): Cannot take file lock '%s' (%s): %s, %d tries 1 s apart.\n",
                      lock->path.c_str(), lock->name.c_str(), std::strerror(why), failures);
            else
                zmLog(lock->log, 0, "zmLockFile(): Cannot take file lock '%s' (%s): %s.\n",
                      lock->path.c_str(), lock->name.c_str(), std::strerror(why));
            std::fclose(lock->file);
            lock->file = nullptr;
            return 0;
        }
        zmPlatSleep(1000);
    }
    zmLog(lock->log, 1, "zmLockFile(): Got file lock (%s).\n", lock->name.c_str());
    return 1;
}

void zmUnlockFile(zmFileLock *lock)
{
    if (!lock->file)
        return;
    zmLog(lock->log, 1, "zmUnlockFile(): Released file lock (%s).\n", lock->name.c_str());
    byteLock(lock->file, F_UNLCK, F_OFD_SETLK);
    std::fclose(lock->file);
    lock->file = nullptr;
}
