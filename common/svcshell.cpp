#include "common/svcshell.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>

#include "zm/platform/clock.h"
#include "zm/platform/event.h"
#include "zm/platform/launch.h"
#include "zm/platform/scm.h"
#include "zm/platform/thread.h"
#include "zm/platform/winerror.h"

namespace
{
std::once_flag g_signalThreadOnce;
// No signal thread could be made: the stop signals end the process at once.
std::atomic<bool> g_endAtStopSignal{false};

std::atomic<const ZmSvcShell *> g_shell{nullptr};
std::atomic<bool> g_isService{false};
ZmServiceReporter g_reporter;

// The stop event while the service entry waits on it, and whether this
// wait's stop has begun (its hook runs once).
std::mutex g_stopLock;
ZmEvent g_stopEvent = nullptr;
bool g_stopBegun = false;

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

struct ScHandle {
    ZmScHandle h = nullptr;
    ~ScHandle()
    {
        if (h)
            zmCloseServiceHandle(h);
    }
};

// The manager with all access; its failure printed with the caller's text.
bool openManager(ScHandle *scm, const char *failText)
{
    scm->h = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    if (!scm->h)
        std::fputs(failText, stdout);
    return scm->h != nullptr;
}

void setStop()
{
    std::lock_guard<std::mutex> lock(g_stopLock);
    if (g_stopEvent)
        zmSetEvent(g_stopEvent);
}

bool stopWaiting()
{
    std::lock_guard<std::mutex> lock(g_stopLock);
    return g_stopEvent != nullptr;
}

void blockStopSignals()
{
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Worker threads may still run: no static destructors under them.
[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    _exit(0);
}

// A stop by the manager or by a signal.
void stopRequested()
{
    g_reporter.report(ZM_SERVICE_STOP_PENDING, 0, 0);
    zmSvcShellStop();
}

void controlHandler(ZmDword control)
{
    ZmDword accepted = g_shell.load()->stopControls;
    if ((control == ZM_SERVICE_CONTROL_STOP && (accepted & ZM_SERVICE_ACCEPT_STOP)) ||
        (control == ZM_SERVICE_CONTROL_SHUTDOWN && (accepted & ZM_SERVICE_ACCEPT_SHUTDOWN))) {
        stopRequested();
        return;
    }
    g_reporter.reportAgain();
}

void onStopSignal(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return;
    // A service ends through its stop, so that the manager sees it stop.
    if (stopWaiting()) {
        stopRequested();
        return;
    }
    if (void (*end)(int) = g_shell.load()->consoleEnd)
        end(sig);
    endProcess();
}

void serviceMain(ZmDword, char **)
{
    const ZmSvcShell *shell = g_shell.load();
    g_isService = true;
    g_reporter.setHandle(zmRegisterServiceCtrlHandler(shell->name, controlHandler));
    if (!g_reporter.report(ZM_SERVICE_START_PENDING, 0, 3000)) {
        // Running after a stopped report would contradict it.
        g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    ZmEvent stop = zmCreateEvent(true, false);
    {
        std::lock_guard<std::mutex> lock(g_stopLock);
        g_stopEvent = stop;
        g_stopBegun = false;
    }
    // Taken only now that a stop has an event to set: a signal before stays
    // pending, so that every signal to the service ends it through its stop.
    zmSvcShellCatchSignals(shell);
    ZmDword exitCode = 0;
    if (g_reporter.report(ZM_SERVICE_RUNNING, 0, 0)) {
        std::string err;
        if (zmCreateThread(shell->worker, &err)) {
            zmWaitForSingleObject(stop, ZM_INFINITE);
        } else {
            // A service without its worker does nothing: it stops, and the
            // one who watches it starts it again.
            std::fprintf(stderr, "ServiceMain(): CreateThread() failed: %s.\n", err.c_str());
            exitCode = ZM_ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    {
        std::lock_guard<std::mutex> lock(g_stopLock);
        g_stopEvent = nullptr;
        zmCloseEvent(stop);
    }
    g_reporter.report(ZM_SERVICE_STOPPED, exitCode, 0);
    if (shell->endAfterStop)
        endProcess();
}
} // namespace

bool zmSvcIsInstalled(const char *name)
{
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager() failed.\n"))
        return false;
    svc.h = zmOpenService(scm.h, name, ZM_SERVICE_QUERY_CONFIG);
    return svc.h != nullptr;
}

void zmSvcInstall(const ZmSvcShell *shell)
{
    const char *name = shell->name;
    char path[513];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) {
        std::printf("Unable to install %s\n", name);
        return;
    }
    path[n] = '\0';
    if (zmSvcIsInstalled(name)) {
        std::printf("Service '%s' is already installed.\n", name);
        endProcess();
    }
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager failed"))
        return;
    // Quoted, so that a folder name with a blank cannot make another program
    // the service's command.
    std::string cmdLine = zmLaunchJoinCommandLine({path});
    svc.h =
        zmCreateService(scm.h, name, shell->displayName ? shell->displayName : name, ZM_SERVICE_ALL_ACCESS,
                        ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL,
                        cmdLine.c_str(), nullptr, nullptr, "\0", nullptr, nullptr);
    if (!svc.h) {
        std::printf("CreateService failed");
        return;
    }
    std::printf("%s installed.\n", name);
    if (shell->recordHome)
        shell->recordHome(path);
}

void zmSvcRemove(const char *name)
{
    if (!zmSvcIsInstalled(name)) {
        std::printf("Service '%s' does not exist.\n", name);
        endProcess();
    }
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager failed.\n"))
        return;
    svc.h = zmOpenService(scm.h, name, ZM_SERVICE_ALL_ACCESS);
    if (!svc.h) {
        std::printf("OpenService failed.\n");
        return;
    }
    ZmServiceStatus st;
    if (zmControlService(svc.h, ZM_SERVICE_CONTROL_STOP, &st)) {
        std::printf("Stopping %s.", name);
        std::fflush(stdout);
        zmPlatSleep(1000);
        while (zmQueryServiceStatus(svc.h, &st) && st.currentState == ZM_SERVICE_STOP_PENDING) {
            std::printf(".");
            std::fflush(stdout);
            zmPlatSleep(1000);
        }
        if (st.currentState == ZM_SERVICE_STOPPED)
            std::printf("\n%s stopped.\n", name);
        else
            std::printf("\nFailed to stop %s.\n", name);
    }
    if (zmDeleteService(svc.h))
        std::printf("%s removed.\n", name);
    else
        std::printf("DeleteService failed.\n");
}

void zmSvcCatchStopSignals(void (*handler)(int sig))
{
    if (g_endAtStopSignal)
        return;
    blockStopSignals();
    std::call_once(g_signalThreadOnce, [handler] {
        std::string err;
        if (zmCreateThread(
                [handler] {
                    sigset_t wanted = stopSignals();
                    for (;;) {
                        int sig = 0;
                        if (sigwait(&wanted, &sig) == 0)
                            handler(sig);
                    }
                },
                &err))
            return;
        // Blocked with nobody to take them, the stop signals would be lost:
        // without its hooks a stop still ends the process, with code 0.
        std::fprintf(stderr, "zmSvcCatchStopSignals(): CreateThread() failed: %s.\n", err.c_str());
        g_endAtStopSignal = true;
        struct sigaction end = {};
        end.sa_handler = [](int) { _exit(0); };
        sigemptyset(&end.sa_mask);
        sigaction(SIGINT, &end, nullptr);
        sigaction(SIGTERM, &end, nullptr);
        sigset_t set = stopSignals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    });
}

bool zmSvcShellDispatch(const ZmSvcShell *shell)
{
    g_shell = shell;
    // Blocked before the dispatcher's threads exist, so that every thread
    // inherits the mask and only the signal thread ever takes these signals.
    blockStopSignals();
    const ZmServiceTableEntry table[] = {{shell->name, serviceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table);
}

void zmSvcShellCatchSignals(const ZmSvcShell *shell)
{
    g_shell = shell;
    zmSvcCatchStopSignals(onStopSignal);
}

bool zmSvcShellStop()
{
    {
        std::lock_guard<std::mutex> lock(g_stopLock);
        if (!g_stopEvent)
            return false;
        if (g_stopBegun)
            return true;
        g_stopBegun = true;
    }
    // The hook may take its time (processes to end): outside the lock, and
    // the event it ends the wait with is still there.
    if (void (*hook)() = g_shell.load()->stop)
        hook();
    setStop();
    return true;
}

bool zmSvcShellIsService()
{
    return g_isService;
}
