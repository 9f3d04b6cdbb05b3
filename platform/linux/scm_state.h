// Runtime state of services, shared by the manager side (scm.cpp) and the
// service side (scm_service.cpp): where the files live, the status file, its
// lock, the control socket's address and whether a service's process lives.
// The run folder is writable by its owner alone, so that no other user can
// put a file, a socket or a folder where a service's socket goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

#include "zm/platform/scm.h"

namespace zmscm
{

// Environment through which a start tells the process who it is.
constexpr const char *kEnvService = "ZM_SCM_SERVICE";
constexpr const char *kEnvRoot = "ZM_SCM_ROOT";
constexpr const char *kEnvArgs = "ZM_SCM_ARGS";
// Windows gives a service 30 s to connect and a handler 30 s to answer.
constexpr int64_t kAnswerTimeoutMs = 30000;

struct RunState {
    ZmServiceStatus status;
    int pid = 0;                // 0 while the starter is still launching it
    uint64_t startTime = 0;     // of pid, against pid reuse
    int launcher = 0;           // the starting process, while pid is 0
    uint64_t launcherStart = 0; // of launcher, against pid reuse
    bool connected = false;     // the dispatcher serves the control socket
    unsigned reports = 0;       // status reports made by this run
};

// Every path below is made from the root in one form, however it is spelt
// (doubled and trailing '/' dropped), so that all name the same files.
std::string runDir(const std::string &root);
// Makes the run folder (and the folders above it, and the log folder beside
// it) when missing; true when it is there and this account's. They are made
// without write for group or others, whatever the umask; one that an older
// tool left open is narrowed, and one that is a link or another account's is
// refused, each with a line in the log folder's repair.log (ownfiles.h).
bool makeRunDir(const std::string &root);
// A line in the log folder's repair.log.
void noteRepair(const std::string &root, const std::string &line);
std::string logDir(const std::string &root);
std::string statusPath(const std::string &root, const std::string &name);
std::string socketPath(const std::string &root, const std::string &name);
std::string outPath(const std::string &root, const std::string &name);
std::string statusLogPath(const std::string &root, const std::string &name);

// Exclusive lock of one service's runtime files (flock), held while it lives.
// A lock that cannot be had is never carried on without: the operation fails
// with error() and writes nothing, ZM_ERROR_WRITE_FAULT when the lock file
// cannot be made or is another account's (never waited on: a line in
// repair.log says so), ZM_ERROR_LOCK_FAILED when the lock itself fails. A lock
// error that may pass (a full lock table, ENOLCK) is tried kLockTries times
// one second apart (platform clock), so that the caller gets an answer.
class Lock
{
public:
    Lock(const std::string &root, const std::string &name);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool held() const { return fd_ >= 0; }
    ZmDword error() const { return error_; }

private:
    int fd_ = -1;
    ZmDword error_ = ZM_ERROR_SUCCESS;
};
constexpr int kLockTries = 10;
// The lock call in place of flock (tests); nullptr: flock.
using LockCall = int (*)(int fd, int operation);
void setLockCall(LockCall call);

// false when there is no (readable) status file: the service never ran.
bool readRunState(const std::string &root, const std::string &name, RunState *out);
bool writeRunState(const std::string &root, const std::string &name, const RunState &st);
void removeRunState(const std::string &root, const std::string &name);
void appendStatusLog(const std::string &root, const std::string &name, const ZmServiceStatus &st);

// Start time of a living (not zombie) process in clock ticks, 0 when gone.
uint64_t processStartTime(int pid);
// Whether the process that st names (the service's, else its starter while
// the pid is not known yet) still lives.
bool runStateAlive(const RunState &st);
// The state as a query sees it: STOPPED when the process is gone (exit code
// 1067 when it ended without reporting so), STOPPED when it never ran.
RunState effectiveState(const std::string &root, const std::string &name);

// The address of a service's control socket, always the file socketPath()
// names in the run folder: by that path when it fits an address, else
// through a descriptor of the run folder (/proc/self/fd/N/<file>). Never an
// abstract name: those have no owner, and any local user could bind one
// before the service does.
class SocketAddress
{
public:
    SocketAddress(const std::string &root, const std::string &name);
    ~SocketAddress();
    SocketAddress(const SocketAddress &) = delete;
    SocketAddress &operator=(const SocketAddress &) = delete;
    // false when the run folder could not be opened for a long path
    bool ok() const { return len_ != 0; }
    // The file there is another account's (a line in repair.log says so):
    // never connected to; a service binds its own in its place.
    bool foreign() const { return foreign_; }
    const sockaddr *get() const { return reinterpret_cast<const sockaddr *>(&addr_); }
    socklen_t size() const { return len_; }

private:
    sockaddr_un addr_{};
    socklen_t len_ = 0;
    int dirFd_ = -1;
    bool foreign_ = false;
};

// Waits through the platform clock until ready() holds (true) or timeoutMs
// have passed (false). A fake or sped-up clock never cuts the wait below a
// second of real time: a real process needs that to start or answer.
bool waitFor(int64_t timeoutMs, const std::function<bool()> &ready);

// The cap of a running service's output (its standard output and error,
// the file outPath() names): the dispatcher moves the file aside once it
// passes ZM_LAUNCH_OUT_CAP and points both at a new one. Writes to the file
// wake it (inotify); without a watch it looks once a second. Output that is
// not that file (a service run otherwise) is left alone. The watch is never
// closed, only ended with the process: a close waits on the kernel for
// milliseconds, which would hold the service's end after its stopped report.
class OutputCap
{
public:
    OutputCap(const std::string &root, const std::string &name);
    OutputCap(const OutputCap &) = delete;
    OutputCap &operator=(const OutputCap &) = delete;
    int pollFd() const { return notify_; } // -1: none to poll
    int pollTimeoutMs() const { return !on_ || notify_ >= 0 ? -1 : 1000; }
    void check(); // after a wake of pollFd() or the time-out

private:
    void watch();
    std::string root_, name_, path_;
    bool on_ = false;
    int notify_ = -1, watch_ = -1;
};

// Deletes a service that is marked for deletion once it no longer runs.
void reapIfMarked(const std::string &name);

} // namespace zmscm
