// The service process's side: the dispatcher that serves the control socket
// and runs the handler on its own thread, and the status reports.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/linux/scm_state.h"
#include "zm/platform/launch.h"
#include "zm/platform/thread.h"
#include "zm/platform/utf8.h"

namespace
{

using namespace zmscm;

constexpr ZmServiceStatusHandle kStatusHandle = 0x5c3;

struct Dispatcher {
    std::mutex mu;
    bool active = false;
    std::string root, name;
    std::vector<std::string> args;
    std::vector<char *> argv;
    ZmHandlerFn handler = nullptr;
    ZmHandlerExFn handlerEx = nullptr;
    void *context = nullptr;
    int wake[2] = {-1, -1};
    std::atomic<bool> stopped{false};
};

Dispatcher &disp()
{
    static Dispatcher *d = new Dispatcher; // lives until exit: threads may report late
    return *d;
}

bool failWith(ZmDword code)
{
    zmPlatSetLastError(code);
    return false;
}

// A stopped report ends the dispatcher's loop (once).
void endIfStopped(Dispatcher &d, const ZmServiceStatus &status)
{
    if (status.currentState == ZM_SERVICE_STOPPED && !d.stopped.exchange(true)) {
        char one = 1;
        ssize_t ignored = write(d.wake[1], &one, 1);
        (void)ignored;
    }
}

std::string takeEnv(const char *name)
{
    const char *v = std::getenv(name);
    std::string out = v ? v : "";
    unsetenv(name); // the service's own children are not services
    return out;
}

// Only the account that runs the service (or root) may control it.
bool trustedPeer(int fd)
{
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == 0 || cred.uid == geteuid();
}

// One request per connection: "C <control>\n", answered "R <code>\n" once
// the handler has returned.
void serveOne(Dispatcher &d, int listenFd)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!trustedPeer(fd)) {
        close(fd);
        return;
    }
    timeval tv{2, 0}; // a client that sends nothing must not hold the handler thread
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[64];
    while (req.find('\n') == std::string::npos && req.size() < 64) {
        ssize_t r = recv(fd, buf, sizeof buf, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        req.append(buf, static_cast<size_t>(r));
    }
    ZmDword result = ZM_ERROR_INVALID_PARAMETER;
    if (req.size() > 2 && req[0] == 'C' && req[1] == ' ' && req.find('\n') != std::string::npos) {
        auto control = static_cast<ZmDword>(std::strtoul(req.c_str() + 2, nullptr, 10));
        ZmHandlerFn h;
        ZmHandlerExFn hx;
        void *ctx;
        {
            std::lock_guard<std::mutex> g(d.mu);
            h = d.handler;
            hx = d.handlerEx;
            ctx = d.context;
        }
        if (hx)
            result = hx(control, 0, nullptr, ctx);
        else if (h) {
            h(control);
            result = ZM_ERROR_SUCCESS;
        } else {
            result = ZM_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
        }
    }
    std::string reply = "R " + std::to_string(result) + "\n";
    ssize_t ignored = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    (void)ignored;
    close(fd);
}

// The status file proves that a start of this service launched us.
bool startedByManager(const std::string &root, const std::string &name)
{
    RunState st;
    if (!readRunState(root, name, &st) || st.status.currentState != ZM_SERVICE_START_PENDING || st.connected)
        return false;
    if (st.pid == getpid())
        return true;
    return st.pid == 0 && runStateAlive(st);
}

} // namespace

bool zmStartServiceCtrlDispatcher(const ZmServiceTableEntry *table)
{
    if (!table || !table[0].serviceProc)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    Dispatcher &d = disp();
    {
        std::lock_guard<std::mutex> g(d.mu);
        if (d.active)
            return failWith(ZM_ERROR_SERVICE_ALREADY_RUNNING);
    }
    std::string name = takeEnv(kEnvService);
    std::string root = takeEnv(kEnvRoot);
    std::string args = takeEnv(kEnvArgs);
    if (name.empty() || root.empty() || !startedByManager(root, name))
        return failWith(ZM_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // An own-process service runs the one entry whatever its name; a table
    // of several picks the entry by name.
    ZmServiceMainFn proc = table[0].serviceProc;
    for (const ZmServiceTableEntry *e = table; e->serviceProc; ++e)
        if (e->serviceName && zmUtf8Fold(e->serviceName) == zmUtf8Fold(name))
            proc = e->serviceProc;

    std::string sockFile = socketPath(root, name);
    int listenFd = -1;
    {
        SocketAddress addr(root, name);
        listenFd = addr.ok() ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        if (listenFd < 0)
            return failWith(ZM_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        unlink(sockFile.c_str());
        if (bind(listenFd, addr.get(), addr.size()) != 0 || listen(listenFd, 8) != 0) {
            close(listenFd);
            return failWith(ZM_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        }
    }
    chmod(sockFile.c_str(), 0600);
    if (pipe2(d.wake, O_CLOEXEC) != 0) {
        close(listenFd);
        return failWith(ZM_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    {
        // A run that cannot record its connection does not start: the
        // manager's wait for it ends in its time-out.
        Lock lock(root, name);
        if (!lock.held()) {
            close(listenFd);
            unlink(sockFile.c_str());
            close(d.wake[0]);
            close(d.wake[1]);
            d.wake[0] = d.wake[1] = -1;
            return failWith(lock.error());
        }
        RunState st;
        readRunState(root, name, &st);
        st.pid = getpid();
        st.startTime = processStartTime(st.pid);
        st.connected = true;
        writeRunState(root, name, st);
    }
    {
        std::lock_guard<std::mutex> g(d.mu);
        d.active = true;
        d.root = root;
        d.name = name;
        d.args = zmLaunchSplitCommandLine(args);
        if (d.args.empty())
            d.args.push_back(name);
        for (auto &a : d.args)
            d.argv.push_back(a.data());
        d.argv.push_back(nullptr);
    }

    // The main function runs apart, as on Windows; it is never joined, the
    // process ends with the dispatcher's return.
    bool started =
        zmCreateThread([proc, &d] { proc(static_cast<ZmDword>(d.args.size()), d.argv.data()); }, nullptr);
    if (!started) {
        // Without it the run ends at once, reported as stopped, so that the
        // manager does not wait for a start that never comes.
        ZmServiceStatus st;
        st.serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
        st.currentState = ZM_SERVICE_STOPPED;
        st.win32ExitCode = ZM_ERROR_NOT_ENOUGH_MEMORY;
        zmSetServiceStatus(kStatusHandle, &st);
    }

    OutputCap output(root, name);
    while (!d.stopped.load()) {
        pollfd fds[3] = {{listenFd, POLLIN, 0}, {d.wake[0], POLLIN, 0}, {output.pollFd(), POLLIN, 0}};
        int ready = poll(fds, 3, output.pollTimeoutMs());
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0 || fds[2].revents)
            output.check();
        if (fds[0].revents & POLLIN)
            serveOne(d, listenFd);
    }
    close(listenFd);
    {
        // Once stopped is reported a start may already have launched the
        // next run, which binds the same path: its socket is not ours to remove.
        Lock lock(root, name);
        RunState st;
        if (lock.held() && (!readRunState(root, name, &st) || st.pid == getpid()))
            unlink(sockFile.c_str());
    }
    reapIfMarked(name);
    if (!started)
        return failWith(ZM_ERROR_NOT_ENOUGH_MEMORY);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

namespace
{

ZmServiceStatusHandle registerHandler(const char *name, ZmHandlerFn handler, ZmHandlerExFn handlerEx,
                                      void *context)
{
    Dispatcher &d = disp();
    std::lock_guard<std::mutex> g(d.mu);
    if (!d.active) {
        zmPlatSetLastError(ZM_ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    if (!name || (!handler && !handlerEx)) {
        zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        return 0;
    }
    d.handler = handler;
    d.handlerEx = handlerEx;
    d.context = context;
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return kStatusHandle;
}

} // namespace

ZmServiceStatusHandle zmRegisterServiceCtrlHandlerEx(const char *name, ZmHandlerExFn handler, void *context)
{
    return registerHandler(name, nullptr, handler, context);
}

ZmServiceStatusHandle zmRegisterServiceCtrlHandler(const char *name, ZmHandlerFn handler)
{
    return registerHandler(name, handler, nullptr, nullptr);
}

bool zmSetServiceStatus(ZmServiceStatusHandle handle, const ZmServiceStatus *status)
{
    Dispatcher &d = disp();
    std::string root, name;
    {
        std::lock_guard<std::mutex> g(d.mu);
        if (handle != kStatusHandle || !d.active)
            return failWith(ZM_ERROR_INVALID_HANDLE);
        root = d.root;
        name = d.name;
    }
    if (!status || status->currentState < ZM_SERVICE_STOPPED || status->currentState > ZM_SERVICE_PAUSED)
        return failWith(ZM_ERROR_INVALID_PARAMETER);
    {
        Lock lock(root, name);
        // Unrecorded, a stopped report still ends the run: its process then
        // reads stopped.
        if (!lock.held()) {
            endIfStopped(d, *status);
            return failWith(lock.error());
        }
        RunState st;
        readRunState(root, name, &st);
        st.status = *status;
        st.pid = getpid();
        st.startTime = processStartTime(st.pid);
        st.connected = status->currentState != ZM_SERVICE_STOPPED;
        st.reports++;
        // Log first: whoever reads the new state finds its report logged.
        appendStatusLog(root, name, *status);
        if (!writeRunState(root, name, st)) {
            endIfStopped(d, *status);
            return failWith(ZM_ERROR_WRITE_FAULT);
        }
    }
    endIfStopped(d, *status);
    zmPlatSetLastError(ZM_ERROR_SUCCESS);
    return true;
}

void ZmServiceReporter::setHandle(ZmServiceStatusHandle handle)
{
    std::lock_guard<std::mutex> g(mu_);
    handle_ = handle;
}

ZmServiceStatusHandle ZmServiceReporter::handle() const
{
    std::lock_guard<std::mutex> g(mu_);
    return handle_;
}

ZmDword ZmServiceReporter::currentState() const
{
    std::lock_guard<std::mutex> g(mu_);
    return status_.currentState;
}

bool ZmServiceReporter::report(ZmDword state, ZmDword exitCode, ZmDword waitHint)
{
    std::lock_guard<std::mutex> g(mu_);
    status_.serviceType = ZM_SERVICE_WIN32_OWN_PROCESS;
    status_.currentState = state;
    status_.win32ExitCode = exitCode;
    status_.serviceSpecificExitCode = 0;
    status_.waitHint = waitHint;
    status_.controlsAccepted =
        state == ZM_SERVICE_START_PENDING ? ZmDword{0} : ZmDword{ZM_SERVICE_ACCEPT_STOP};
    status_.checkPoint = (state == ZM_SERVICE_RUNNING || state == ZM_SERVICE_STOPPED) ? 0 : nextCheckPoint_++;
    if (!handle_)
        return failWith(ZM_ERROR_INVALID_HANDLE);
    return zmSetServiceStatus(handle_, &status_);
}

bool ZmServiceReporter::reportAgain()
{
    std::lock_guard<std::mutex> g(mu_);
    if (!handle_)
        return failWith(ZM_ERROR_INVALID_HANDLE);
    return zmSetServiceStatus(handle_, &status_);
}
