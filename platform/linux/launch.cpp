#include "zm/platform/launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zm/platform/clock.h"
#include "zm/platform/fdlimit.h"
#include "zm/platform/process.h"
#include "zm/platform/thread.h"
#include "zm/platform/winerror.h"

extern char **environ;

namespace
{

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Everything a child needs, made before fork: after fork only
// async-signal-safe calls are allowed, so nothing may allocate there.
struct Prepared {
    std::string path;
    std::vector<std::string> args, envs;
    std::vector<char *> argv, envp;
    int outFd = -1, nullFd = -1;
    int maxFd = 1024; // highest descriptor the child may have inherited, + 1
    // The open-files limit the caller was started with, when it raised its
    // own: the child gets it back.
    bool restoreFiles = false;
    rlimit childFiles{};
    ~Prepared()
    {
        if (outFd >= 0)
            close(outFd);
        if (nullFd >= 0)
            close(nullFd);
    }
};

// What a child reports through its close-on-exec pipe when it cannot exec.
struct ChildFailure {
    int stage; // 0 none, 1 working folder, 2 exec
    int err;
};

ZmDword windowsCode(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ZM_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ZM_ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ZM_ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ZM_ERROR_INVALID_PARAMETER;
    }
}

int fail(std::string *error, ZmDword code, const std::string &text)
{
    if (error)
        *error = text;
    zmPlatSetLastError(code);
    return 0;
}

// Keeps our descriptors off 0..2 so that the dup2 calls of the child can
// never clear the close-on-exec flag of one we still hold.
int highFd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

std::string findProgram(const std::string &name, const std::vector<std::string> &env)
{
    if (name.find('/') != std::string::npos)
        return name;
    std::string pathVar;
    bool set = false;
    for (const auto &e : env)
        if (e.rfind("PATH=", 0) == 0) {
            pathVar = e.substr(5);
            set = true;
        }
    if (!set) {
        const char *p = std::getenv("PATH");
        pathVar = p ? p : "/usr/local/bin:/usr/bin:/bin";
    }
    size_t pos = 0;
    while (pos <= pathVar.size()) {
        size_t end = pathVar.find(':', pos);
        if (end == std::string::npos)
            end = pathVar.size();
        std::string dir = pathVar.substr(pos, end - pos);
        std::string cand = (dir.empty() ? "." : dir) + "/" + name;
        if (access(cand.c_str(), X_OK) == 0)
            return cand;
        pos = end + 1;
    }
    return std::string();
}

int prepare(const ZmLaunchSpec &spec, Prepared *p, std::string *error)
{
    if (spec.argv.empty() || spec.argv[0].empty())
        return fail(error, ZM_ERROR_INVALID_PARAMETER, "no program given");
    p->path = findProgram(spec.argv[0], spec.env);
    struct stat st;
    if (p->path.empty() || stat(p->path.c_str(), &st) != 0)
        return fail(error, ZM_ERROR_FILE_NOT_FOUND, "cannot find program " + spec.argv[0]);
    if (!S_ISREG(st.st_mode) || access(p->path.c_str(), X_OK) != 0)
        return fail(error, ZM_ERROR_ACCESS_DENIED, "program " + p->path + " is not executable");

    p->args = spec.argv;
    for (auto &a : p->args)
        p->argv.push_back(a.data());
    p->argv.push_back(nullptr);

    auto nameOf = [](const std::string &e) { return e.substr(0, e.find('=')); };
    auto dropped = [&](const std::string &name) {
        for (const auto &u : spec.unsetEnv)
            if (u == name)
                return true;
        for (const auto &e : spec.env)
            if (nameOf(e) == name)
                return true;
        return false;
    };
    for (char **e = environ; e && *e; ++e)
        if (!dropped(nameOf(*e)))
            p->envs.emplace_back(*e);
    for (const auto &e : spec.env)
        p->envs.push_back(e);
    for (auto &e : p->envs)
        p->envp.push_back(e.data());
    p->envp.push_back(nullptr);

    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        p->maxFd = static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20));
    if (uint64_t started = zmPlatStartFileLimit(); started != 0 && getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        p->childFiles = {std::min<rlim_t>(started, lim.rlim_max), lim.rlim_max};
        p->restoreFiles = true;
    }

    p->nullFd = highFd(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (p->nullFd < 0)
        return fail(error, windowsCode(errno), std::string("cannot open /dev/null: ") + strerror(errno));
    if (!spec.outFile.empty()) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (spec.appendOut ? O_APPEND : O_TRUNC);
        p->outFd = highFd(open(spec.outFile.c_str(), flags, 0644));
        if (p->outFd < 0)
            return fail(error, windowsCode(errno),
                        "cannot open output file " + spec.outFile + ": " + strerror(errno));
    }
    return 1;
}

[[noreturn]] void childExec(const Prepared &p, const ZmLaunchSpec &spec, int reportFd, bool newSession)
{
    if (newSession)
        setsid();
    else
        setpgid(0, 0);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    dup2(p.nullFd, 0);
    dup2(p.outFd >= 0 ? p.outFd : p.nullFd, 1);
    dup2(spec.errToOut && p.outFd >= 0 ? p.outFd : p.nullFd, 2);
    // Descriptors that other threads opened without close-on-exec (sockets,
    // files) stay ours: closed at exec, the report pipe still open until then.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 3; fd < p.maxFd; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    if (p.restoreFiles)
        setrlimit(RLIMIT_NOFILE, &p.childFiles);
    ChildFailure f{1, 0};
    if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) {
        f.err = errno;
    } else {
        execve(p.path.c_str(), p.argv.data(), p.envp.data());
        f = {2, errno};
    }
    ssize_t ignored = write(reportFd, &f, sizeof f);
    (void)ignored;
    _exit(127);
}

// Reads exactly n bytes unless the writer closes first; returns bytes read.
size_t readFull(int fd, void *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, static_cast<char *>(buf) + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

int childFailed(const ChildFailure &f, const Prepared &p, const ZmLaunchSpec &spec, std::string *error)
{
    if (f.stage == 1)
        return fail(error, windowsCode(f.err),
                    "cannot enter working folder " + spec.workDir + ": " + strerror(f.err));
    return fail(error, windowsCode(f.err), "cannot run " + p.path + ": " + strerror(f.err));
}

void fillExit(int status, ZmLaunchResult *r)
{
    if (WIFEXITED(status)) {
        r->exitCode = WEXITSTATUS(status);
        r->signal = 0;
    } else if (WIFSIGNALED(status)) {
        r->signal = WTERMSIG(status);
        r->exitCode = 128 + r->signal;
    }
}

// Forks with a close-on-exec pipe through which the child side reports a
// failed exec. Parent: returns the pid and keeps only the reading end in
// *fd. Child: returns 0 with the writing end in *fd. -1 when it failed.
pid_t forkReporting(int *fd, std::string *error)
{
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0) {
        fail(error, windowsCode(errno), std::string("pipe: ") + strerror(errno));
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(pipeFd[0]);
        close(pipeFd[1]);
        fail(error, windowsCode(err), std::string("fork: ") + strerror(err));
        return -1;
    }
    close(pipeFd[pid == 0 ? 0 : 1]);
    *fd = pipeFd[pid == 0 ? 1 : 0];
    return pid;
}

void waitChild(pid_t pid, int *status)
{
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// The one waiter of every program that zmLaunchRun left running past its
// time-out, so that hung programs cost no thread each: one thread polls a
// pidfd of each and reaps each as it ends. It keeps at most kPidFdsMax
// pidfds, so that however many programs hang, the descriptors the next
// launch and the caller's connections need are left; a program past them,
// or without a pidfd, is looked at once a second. While no thread could be
// made, each program handed over reaps those that have ended meanwhile.
class Reaper
{
public:
    static constexpr size_t kPidFdsMax = 64;

    static Reaper &get()
    {
        static Reaper *r = new Reaper; // lives until exit: its thread does
        return *r;
    }

    void add(pid_t pid)
    {
        std::lock_guard<std::mutex> g(mu_);
        reapEnded();
        int fd = pidFds_ < kPidFdsMax ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
        pidFds_ += fd >= 0;
        kept_.push_back({pid, fd});
        if (!running_)
            running_ = zmCreateThread([this] { run(); }, nullptr);
        else if (wake_[1] >= 0) {
            char one = 1;
            ssize_t ignored = write(wake_[1], &one, 1);
            (void)ignored;
        }
    }

private:
    struct Kept {
        pid_t pid;
        int fd; // its pidfd, -1 without one
    };

    Reaper()
    {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            wake_[0] = wake_[1] = -1;
    }

    // Under mu_.
    void reapEnded()
    {
        auto ended = [this](const Kept &k) {
            int status;
            pid_t r = waitpid(k.pid, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR))
                return false;
            if (k.fd >= 0) {
                close(k.fd);
                --pidFds_;
            }
            return true;
        };
        kept_.erase(std::remove_if(kept_.begin(), kept_.end(), ended), kept_.end());
    }

    [[noreturn]] void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            bool blind = wake_[0] < 0;
            {
                std::lock_guard<std::mutex> g(mu_);
                reapEnded();
                fds.assign(1, pollfd{wake_[0], POLLIN, 0});
                for (const Kept &k : kept_) {
                    if (k.fd >= 0)
                        fds.push_back({k.fd, POLLIN, 0});
                    blind = blind || k.fd < 0;
                }
            }
            poll(fds.data(), fds.size(), blind ? 1000 : -1);
            char buf[64];
            while (wake_[0] >= 0 && read(wake_[0], buf, sizeof buf) > 0) {
            }
        }
    }

    std::mutex mu_;
    std::vector<Kept> kept_;
    size_t pidFds_ = 0; // of kept_
    int wake_[2];
    bool running_ = false;
};

} // namespace

std::vector<std::string> zmLaunchSplitCommandLine(const std::string &s)
{
    std::vector<std::string> out;
    size_t i = 0, n = s.size();
    while (i < n && isBlank(s[i]))
        ++i;
    if (i >= n)
        return out;
    // The program name: no backslash rules, a quote only delimits.
    std::string prog;
    if (s[i] == '"') {
        size_t end = s.find('"', i + 1);
        if (end == std::string::npos)
            end = n;
        prog = s.substr(i + 1, end - i - 1);
        i = end < n ? end + 1 : n;
    } else {
        while (i < n && !isBlank(s[i]))
            prog += s[i++];
    }
    out.push_back(prog);

    for (;;) {
        while (i < n && isBlank(s[i]))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = s[i];
            if (isBlank(c) && !quoted)
                break;
            if (c == '\\') {
                size_t j = i;
                while (j < n && s[j] == '\\')
                    ++j;
                size_t count = j - i;
                if (j < n && s[j] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg += '"';
                        i = j + 1;
                    } else {
                        i = j; // the quote itself toggles quoting below
                    }
                } else {
                    arg.append(count, '\\');
                    i = j;
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && s[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(arg);
    }
    return out;
}

std::string zmLaunchJoinCommandLine(const std::vector<std::string> &argv)
{
    std::string out;
    for (size_t k = 0; k < argv.size(); ++k) {
        const std::string &a = argv[k];
        if (k)
            out += ' ';
        bool plain = !a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos;
        if (plain) {
            out += a;
            continue;
        }
        if (k == 0) { // the program name knows no escapes
            out += '"' + a + '"';
            continue;
        }
        out += '"';
        for (size_t i = 0; i < a.size();) {
            size_t j = i;
            while (j < a.size() && a[j] == '\\')
                ++j;
            size_t count = j - i;
            if (j == a.size()) {
                out.append(count * 2, '\\'); // before the closing quote
                break;
            }
            if (a[j] == '"') {
                out.append(count * 2 + 1, '\\');
                out += '"';
            } else {
                out.append(count, '\\');
                out += a[j];
            }
            i = j + 1;
        }
        out += '"';
    }
    return out;
}

int zmLaunchStart(const ZmLaunchSpec &spec, ZmLaunchChild *child, std::string *error)
{
    Prepared p;
    if (!prepare(spec, &p, error))
        return 0;
    int fd = -1;
    pid_t pid = forkReporting(&fd, error);
    if (pid < 0)
        return 0;
    if (pid == 0)
        childExec(p, spec, fd, false);
    ChildFailure f{};
    size_t got = readFull(fd, &f, sizeof f);
    close(fd);
    if (got == sizeof f) {
        int status = 0;
        waitChild(pid, &status);
        return childFailed(f, p, spec, error);
    }
    *child = ZmLaunchChild();
    child->pid = pid;
    return 1;
}

int zmLaunchWait(ZmLaunchChild *child, int64_t timeoutMs, ZmLaunchResult *result)
{
    int64_t start = zmPlatMonoMs();
    int64_t step = 1;
    while (!child->ended) {
        // Seen, not reaped: the pid stays the program's until zmLaunchClose.
        siginfo_t si{};
        int rc = waitid(P_PID, static_cast<id_t>(child->pid), &si, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && si.si_pid == child->pid) {
            child->ended = true;
            child->status = si.si_code == CLD_EXITED ? W_EXITCODE(si.si_status, 0) : si.si_status;
            break;
        }
        if (rc != 0 && errno != EINTR) {
            child->ended = true; // not ours any more: nothing to wait for
            child->status = W_EXITCODE(255, 0);
            break;
        }
        if (timeoutMs >= 0 && zmPlatMonoMs() - start >= timeoutMs)
            return 0;
        zmPlatSleep(step);
        step = step < 25 ? step * 2 : 25;
    }
    if (result) {
        result->pid = child->pid;
        fillExit(child->status, result);
    }
    return 1;
}

void zmLaunchKill(ZmLaunchChild *child)
{
    if (child->pid <= 0)
        return;
    // The tree first: a descendant that left the group is found only while
    // its parents still live. The program and its group are stopped before,
    // so that none of them sees a child die and ends on its own: the result
    // then always says the program was killed.
    kill(-child->pid, SIGSTOP);
    kill(child->pid, SIGSTOP);
    zmPlatProcKillTree(static_cast<uint32_t>(child->pid));
    zmLaunchKillGroup(child->pid);
}

void zmLaunchClose(ZmLaunchChild *child)
{
    if (child->pid <= 0)
        return;
    int status = 0;
    waitChild(child->pid, &status);
    *child = ZmLaunchChild();
}

int zmLaunchKillGroup(int pid)
{
    if (pid <= 1)
        return 0;
    int sent = kill(-pid, SIGKILL) == 0;
    sent = (kill(pid, SIGKILL) == 0) || sent;
    return sent ? 1 : 0;
}

int zmLaunchRun(const ZmLaunchSpec &spec, int64_t timeoutMs, ZmLaunchResult *result, std::string *error)
{
    ZmLaunchChild child;
    if (!zmLaunchStart(spec, &child, error))
        return 0;
    ZmLaunchResult r;
    if (!zmLaunchWait(&child, timeoutMs, &r) && spec.keepOnTimeout) {
        r.pid = child.pid;
        r.timedOut = true;
        Reaper::get().add(child.pid); // reaped apart, so that the caller need not wait
        if (result)
            *result = r;
        return 1;
    }
    if (!child.ended) {
        zmLaunchKill(&child);
        zmLaunchWait(&child, -1, &r);
        r.timedOut = true;
    }
    zmLaunchClose(&child);
    if (result)
        *result = r;
    return 1;
}

int zmLaunchDetached(const ZmLaunchSpec &spec, int *pidOut, std::string *error)
{
    Prepared p;
    if (!prepare(spec, &p, error))
        return 0;
    // Two forks: the middle process ends at once, so the program is adopted
    // by init (or the nearest subreaper) and never waits as our zombie.
    int fd = -1;
    pid_t middle = forkReporting(&fd, error);
    if (middle < 0)
        return 0;
    if (middle == 0) {
        // The middle hears from the program first, then tells the caller the
        // pid and the outcome in that order through its own pipe.
        int inner[2];
        ChildFailure f{0, 0};
        pid_t pid = -1;
        if (pipe2(inner, O_CLOEXEC) == 0) {
            pid = fork();
            if (pid == 0) {
                close(inner[0]);
                childExec(p, spec, inner[1], true);
            }
            close(inner[1]);
            if (pid > 0 && readFull(inner[0], &f, sizeof f) != sizeof f)
                f = {0, 0};
        }
        ssize_t ignored = write(fd, &pid, sizeof pid);
        ignored = write(fd, &f, sizeof f);
        (void)ignored;
        _exit(pid < 0 ? 1 : 0);
    }
    pid_t pid = -1;
    ChildFailure f{0, 0};
    bool told = readFull(fd, &pid, sizeof pid) == sizeof pid && readFull(fd, &f, sizeof f) == sizeof f;
    close(fd);
    int status;
    waitChild(middle, &status);
    if (!told || pid <= 0)
        return fail(error, ZM_ERROR_NOT_ENOUGH_MEMORY, "fork of the detached program failed");
    if (f.stage != 0)
        return childFailed(f, p, spec, error);
    if (pidOut)
        *pidOut = pid;
    return 1;
}

int zmLaunchRotateOutput(const std::string &path, int64_t cap)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < cap)
        return 0;
    std::string older = path + ".1";
    unlink(older.c_str());
    return rename(path.c_str(), older.c_str()) == 0 ? 1 : 0;
}
