#include "platform/linux/scm_state.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/linux/ownfiles.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"

namespace zmscm
{

namespace
{

// The root in one form however it is spelt, so that every name made from
// it (the socket's, hashed at a length) is the same: doubled and trailing
// '/' dropped.
std::string normalRoot(const std::string &root)
{
    std::string out;
    for (char c : root)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out == "/" ? "" : out;
}

} // namespace

std::string runDir(const std::string &root)
{
    return normalRoot(root) + "/scm/run";
}
std::string logDir(const std::string &root)
{
    return normalRoot(root) + "/scm/log";
}
std::string statusPath(const std::string &root, const std::string &name)
{
    return runDir(root) + "/" + name + ".state";
}
void noteRepair(const std::string &root, const std::string &line)
{
    zmOwnLogLine(logDir(root) + "/repair.log", line);
}
bool makeRunDir(const std::string &root)
{
    // The folder, the one above it, where it could be renamed away, and the
    // log folder beside it, where the services' output files are opened and
    // the repair lines go: each one made when missing, and narrowed when an
    // older tool left it open.
    if (!zmPlatMakeDirs(root))
        return false;
    std::vector<std::string> lines;
    bool ok = true, logOk = false;
    for (const std::string &d : {normalRoot(root) + "/scm", logDir(root), runDir(root)}) {
        std::string line;
        ok = (mkdir(d.c_str(), 0755) == 0 || errno == EEXIST) && zmOwnDirCheck(d, &line);
        if (!line.empty())
            lines.push_back(line);
        if (!ok)
            break;
        logOk = logOk || d == logDir(root);
    }
    if (logOk)
        for (const std::string &line : lines)
            noteRepair(root, line);
    return ok;
}

namespace
{

constexpr size_t kAddressRoom = sizeof(sockaddr_un::sun_path);
// "/proc/self/fd/" and a descriptor of up to ten digits and "/"
constexpr size_t kFdPrefixRoom = 25;

// The socket's file name: "<name>.sock" whenever some address can reach it,
// else one made from a hash of the name.
std::string socketLeaf(const std::string &root, const std::string &name)
{
    std::string leaf = name + ".sock";
    if (runDir(root).size() + 1 + leaf.size() < kAddressRoom || kFdPrefixRoom + leaf.size() < kAddressRoom)
        return leaf;
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : name)
        h = (h ^ c) * 1099511628211ULL;
    char hashed[40];
    snprintf(hashed, sizeof hashed, "%016llx.sock", static_cast<unsigned long long>(h));
    return hashed;
}

} // namespace

std::string socketPath(const std::string &root, const std::string &name)
{
    return runDir(root) + "/" + socketLeaf(root, name);
}
std::string outPath(const std::string &root, const std::string &name)
{
    return logDir(root) + "/" + name + ".out";
}
std::string statusLogPath(const std::string &root, const std::string &name)
{
    return logDir(root) + "/" + name + ".status";
}

namespace
{
std::atomic<LockCall> g_lockCall{nullptr};

int lockCall(int fd, int operation)
{
    LockCall call = g_lockCall.load();
    return call ? call(fd, operation) : flock(fd, operation);
}
} // namespace

void setLockCall(LockCall call)
{
    g_lockCall = call;
}

Lock::Lock(const std::string &root, const std::string &name)
{
    std::string refused;
    if (makeRunDir(root))
        fd_ = zmOwnFileOpen(runDir(root) + "/" + name + ".lock", O_RDWR, 0600, &refused);
    if (fd_ < 0) {
        // One that another account made first is never ours to wait on.
        if (!refused.empty())
            noteRepair(root, refused);
        error_ = ZM_ERROR_WRITE_FAULT;
        return;
    }
    // An error of the lock itself may pass (a full lock table) but need not:
    // it is tried a bounded number of times, and never carried on without,
    // so that two processes never write a service's state at once.
    int failures = 0;
    while (lockCall(fd_, LOCK_EX) != 0) {
        int why = errno;
        if (why == EINTR)
            continue;
        if (why != ENOLCK || ++failures >= kLockTries) {
            close(fd_);
            fd_ = -1;
            error_ = ZM_ERROR_LOCK_FAILED;
            return;
        }
        zmPlatSleep(1000);
    }
}

Lock::~Lock()
{
    if (fd_ >= 0)
        close(fd_); // releases the lock
}

bool readRunState(const std::string &root, const std::string &name, RunState *out)
{
    std::ifstream in(statusPath(root, name));
    if (!in)
        return false;
    RunState st;
    std::string line;
    int fields = 0;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        unsigned long long v = std::strtoull(line.c_str() + eq + 1, nullptr, 10);
        auto d = static_cast<ZmDword>(v);
        ++fields;
        if (key == "state")
            st.status.currentState = d;
        else if (key == "type")
            st.status.serviceType = d;
        else if (key == "controls")
            st.status.controlsAccepted = d;
        else if (key == "exit")
            st.status.win32ExitCode = d;
        else if (key == "specific")
            st.status.serviceSpecificExitCode = d;
        else if (key == "checkpoint")
            st.status.checkPoint = d;
        else if (key == "waithint")
            st.status.waitHint = d;
        else if (key == "pid")
            st.pid = static_cast<int>(v);
        else if (key == "starttime")
            st.startTime = v;
        else if (key == "launcher")
            st.launcher = static_cast<int>(v);
        else if (key == "launcherstart")
            st.launcherStart = v;
        else if (key == "connected")
            st.connected = v != 0;
        else if (key == "reports")
            st.reports = static_cast<unsigned>(v);
        else
            --fields;
    }
    if (fields == 0)
        return false;
    *out = st;
    return true;
}

bool writeRunState(const std::string &root, const std::string &name, const RunState &st)
{
    if (!makeRunDir(root))
        return false;
    std::ostringstream s;
    s << "state=" << st.status.currentState << "\ntype=" << st.status.serviceType
      << "\ncontrols=" << st.status.controlsAccepted << "\nexit=" << st.status.win32ExitCode
      << "\nspecific=" << st.status.serviceSpecificExitCode << "\ncheckpoint=" << st.status.checkPoint
      << "\nwaithint=" << st.status.waitHint << "\npid=" << st.pid << "\nstarttime=" << st.startTime
      << "\nlauncher=" << st.launcher << "\nlauncherstart=" << st.launcherStart
      << "\nconnected=" << (st.connected ? 1 : 0) << "\nreports=" << st.reports << "\n";
    std::string path = statusPath(root, name);
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << s.str();
        if (!out.flush())
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

void removeRunState(const std::string &root, const std::string &name)
{
    unlink(statusPath(root, name).c_str());
    unlink(socketPath(root, name).c_str());
    unlink((runDir(root) + "/" + name + ".lock").c_str());
}

void appendStatusLog(const std::string &root, const std::string &name, const ZmServiceStatus &st)
{
    zmPlatMakeDirs(logDir(root));
    char line[160];
    snprintf(line, sizeof line, "%s controls=%u checkpoint=%u waithint=%u exit=%u specific=%u\n",
             zmServiceStateName(st.currentState), st.controlsAccepted, st.checkPoint, st.waitHint,
             st.win32ExitCode, st.serviceSpecificExitCode);
    // Reports are made under the service's lock, so the move aside meets no
    // other writer; one write on an O_APPEND descriptor keeps lines whole.
    std::string path = statusLogPath(root, name);
    zmLaunchRotateOutput(path, ZM_LAUNCH_OUT_CAP);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, strlen(line));
    (void)ignored;
    close(fd);
}

uint64_t processStartTime(int pid)
{
    if (pid <= 0)
        return 0;
    // Always the real /proc: liveness is never read from a fixture tree.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return 0;
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    // after the name: state (field 3) ... starttime (field 22)
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 3 && (field == "Z" || field == "X" || field == "x"))
            return 0;
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

bool runStateAlive(const RunState &st)
{
    // The start time must match: a pid alone may by now be another process.
    if (st.pid > 0)
        return st.startTime != 0 && processStartTime(st.pid) == st.startTime;
    uint64_t launcher = processStartTime(st.launcher);
    return launcher != 0 && (st.launcherStart == 0 || launcher == st.launcherStart);
}

RunState effectiveState(const std::string &root, const std::string &name)
{
    RunState st;
    if (!readRunState(root, name, &st)) {
        st = RunState();
        return st;
    }
    if (st.status.currentState == ZM_SERVICE_STOPPED)
        return st;
    if (!runStateAlive(st)) {
        st.status.currentState = ZM_SERVICE_STOPPED;
        st.status.controlsAccepted = 0;
        st.status.checkPoint = 0;
        st.status.waitHint = 0;
        st.status.win32ExitCode = ZM_ERROR_PROCESS_ABORTED;
        st.connected = false;
    }
    return st;
}

bool waitFor(int64_t timeoutMs, const std::function<bool()> &ready)
{
    using namespace std::chrono;
    constexpr int64_t kRealFloorMs = 1000;
    int64_t start = zmPlatMonoMs();
    auto realStart = steady_clock::now();
    int64_t step = 1;
    for (;;) {
        if (ready())
            return true;
        int64_t real = duration_cast<milliseconds>(steady_clock::now() - realStart).count();
        bool clockDone = zmPlatMonoMs() - start >= timeoutMs;
        if (clockDone && real >= std::min(timeoutMs, kRealFloorMs))
            return false;
        if (clockDone) {
            std::this_thread::sleep_for(milliseconds(2)); // the real-time floor only
            continue;
        }
        zmPlatSleep(step);
        step = step < 10 ? step * 2 : 10;
    }
}

namespace
{

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

OutputCap::OutputCap(const std::string &root, const std::string &name)
    : root_(root), name_(name), path_(outPath(root, name))
{
    struct stat out, file;
    on_ = fstat(1, &out) == 0 && stat(path_.c_str(), &file) == 0 && sameFile(out, file);
    if (!on_)
        return;
    notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch();
    check(); // what it printed before its dispatcher ran
}

void OutputCap::watch()
{
    if (notify_ < 0)
        return;
    if (watch_ >= 0)
        inotify_rm_watch(notify_, watch_);
    watch_ = inotify_add_watch(notify_, path_.c_str(), IN_MODIFY);
    if (watch_ < 0) { // no watch: the time-out looks instead
        close(notify_);
        notify_ = -1;
    }
}

void OutputCap::check()
{
    if (!on_)
        return;
    char events[4096];
    while (notify_ >= 0 && read(notify_, events, sizeof events) > 0) {
    }
    struct stat out;
    if (fstat(1, &out) != 0 || out.st_size < ZM_LAUNCH_OUT_CAP)
        return;
    Lock lock(root_, name_);
    if (!lock.held())
        return; // moved aside at a later write
    struct stat file, err;
    if (stat(path_.c_str(), &file) != 0 || !sameFile(out, file)) {
        on_ = false; // no longer ours: moved by someone else
        return;
    }
    bool errToo = fstat(2, &err) == 0 && sameFile(err, out);
    if (!zmLaunchRotateOutput(path_, ZM_LAUNCH_OUT_CAP))
        return;
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Without a new file the output keeps its name and its growth.
        rename((path_ + ".1").c_str(), path_.c_str());
        on_ = false;
        return;
    }
    dup2(fd, 1);
    if (errToo)
        dup2(fd, 2);
    close(fd);
    watch();
}

SocketAddress::SocketAddress(const std::string &root, const std::string &name)
{
    addr_.sun_family = AF_UNIX;
    std::string path = socketPath(root, name);
    std::string line;
    foreign_ = zmOwnFileNotOurs(path, &line);
    if (foreign_)
        noteRepair(root, line);
    if (path.size() >= kAddressRoom) {
        dirFd_ = open(runDir(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0)
            return;
        path = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + socketLeaf(root, name);
    }
    memcpy(addr_.sun_path, path.c_str(), path.size() + 1);
    len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

SocketAddress::~SocketAddress()
{
    if (dirFd_ >= 0)
        close(dirFd_);
}

} // namespace zmscm
