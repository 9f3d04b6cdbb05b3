#include "agent/core/service.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/svcctl.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"

namespace
{

ZmServiceReporter g_reporter;

// The stop event: manual reset, unnamed, created by ServiceRun.
struct StopEvent {
    std::mutex mu;
    std::condition_variable cv;
    bool exists = false;
    bool set = false;
};
StopEvent g_stop;

std::atomic<zmStopHook> g_stopHook{nullptr};
std::once_flag g_signalThreadOnce;

void runStopHook()
{
    if (zmStopHook hook = g_stopHook.load())
        hook();
}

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

} // namespace

void zmAgentSetStopHook(zmStopHook hook)
{
    g_stopHook = hook;
}

void zmAgentExit(int code)
{
    std::fflush(nullptr);
    _exit(code);
}

int ServiceReportStatus(ZmDword state, ZmDword exitCode, ZmDword waitHint)
{
    return g_reporter.report(state, exitCode, waitHint) ? 1 : 0;
}

void ServiceThread()
{
    runAgent();
}

void ServiceRun()
{
    {
        std::lock_guard<std::mutex> g(g_stop.mu);
        g_stop.exists = true;
        g_stop.set = false;
    }
    if (ServiceReportStatus(ZM_SERVICE_RUNNING, 0, 0)) {
        std::thread(ServiceThread).detach();
        std::unique_lock<std::mutex> lk(g_stop.mu);
        g_stop.cv.wait(lk, [] { return g_stop.set; });
    }
    std::lock_guard<std::mutex> g(g_stop.mu);
    g_stop.exists = false;
}

int ServiceStop()
{
    {
        std::lock_guard<std::mutex> g(g_stop.mu);
        if (!g_stop.exists)
            return 0;
    }
    zmDebugLog(&zmDbgAgent, "ServiceStop(): We are being stopped via the SMC.\n");
    g_zmRun.stopping = 1;
    runStopHook();
    zmServiceCloseControlManager();
    std::lock_guard<std::mutex> g(g_stop.mu);
    g_stop.set = true;
    g_stop.cv.notify_all();
    return 1;
}

void ServiceControlHandler(ZmDword control)
{
    if (control == ZM_SERVICE_CONTROL_STOP) {
        ServiceReportStatus(ZM_SERVICE_STOP_PENDING, 0, 0);
        ServiceStop();
        return;
    }
    g_reporter.reportAgain();
}

void ServiceMain(ZmDword, char **)
{
    ZmServiceStatusHandle h = zmRegisterServiceCtrlHandler(ZM_AGENT_SERVICE, ServiceControlHandler);
    g_reporter.setHandle(h);
    if (!ServiceReportStatus(ZM_SERVICE_START_PENDING, 0, 3000)) {
        // Running after a stopped report would contradict it.
        if (h)
            ServiceReportStatus(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    ServiceRun();
    if (h)
        ServiceReportStatus(ZM_SERVICE_STOPPED, 0, 0);
}

int zmServiceDispatch()
{
    // Blocked before the dispatcher's threads exist, so that every thread
    // inherits the mask and only the waiting thread ever takes these signals.
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    static const ZmServiceTableEntry table[] = {{ZM_AGENT_SERVICE, ServiceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table) ? 1 : 0;
}

void installSignalHandler()
{
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::call_once(g_signalThreadOnce, [] {
        std::thread([] {
            sigset_t wanted = stopSignals();
            for (;;) {
                int sig = 0;
                if (sigwait(&wanted, &sig) == 0)
                    signal_handler(sig);
            }
        }).detach();
    });
}

void signal_handler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return;
    // A service ends through its stop path, so that the manager sees it stop.
    {
        std::unique_lock<std::mutex> lk(g_stop.mu);
        bool service = g_stop.exists;
        lk.unlock();
        if (service) {
            ServiceReportStatus(ZM_SERVICE_STOP_PENDING, 0, 0);
            ServiceStop();
            return;
        }
    }
    zmDebugLog(&zmDbgAgent, "signal_handler(): Caught %s. Shutting down!!!\n",
               sig == SIGINT ? "SIGINT" : "SIGTERM");
    g_zmRun.stopping = 1;
    runStopHook();
    zmAgentExit(0);
}

int ServiceIsInstalled()
{
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager() failed.\n"))
        return 0;
    svc.h = zmOpenService(scm.h, ZM_AGENT_SERVICE, ZM_SERVICE_QUERY_CONFIG);
    return svc.h ? 1 : 0;
}

void ServiceInstall()
{
    char path[513];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) {
        std::printf("Unable to install %s\n", ZM_AGENT_SERVICE);
        return;
    }
    path[n] = '\0';
    if (ServiceIsInstalled()) {
        std::printf("Service '%s' is already installed.\n", ZM_AGENT_SERVICE);
        zmAgentExit(0);
    }
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager failed"))
        return;
    // Quoted, so that a folder name with a blank cannot make another program
    // the service's command.
    std::string cmdLine = zmLaunchJoinCommandLine({path});
    svc.h = zmCreateService(scm.h, ZM_AGENT_SERVICE, ZM_AGENT_SERVICE, ZM_SERVICE_ALL_ACCESS,
                            ZM_SERVICE_WIN32_OWN_PROCESS, ZM_SERVICE_AUTO_START, ZM_SERVICE_ERROR_NORMAL,
                            cmdLine.c_str(), nullptr, nullptr, "\0", nullptr, nullptr);
    if (!svc.h) {
        std::printf("CreateService failed");
        return;
    }
    std::printf("%s installed.\n", ZM_AGENT_SERVICE);
    char dir[sizeof path];
    zmPathGetDir(path, dir, sizeof dir);
    zmRegSetHomeDir(dir);
}

void ServiceRemove()
{
    if (!ServiceIsInstalled()) {
        std::printf("Service '%s' does not exist.\n", ZM_AGENT_SERVICE);
        zmAgentExit(0);
    }
    ScHandle scm, svc;
    if (!openManager(&scm, "OpenSCManager failed.\n"))
        return;
    svc.h = zmOpenService(scm.h, ZM_AGENT_SERVICE, ZM_SERVICE_ALL_ACCESS);
    if (!svc.h) {
        std::printf("OpenService failed.\n");
        return;
    }
    ZmServiceStatus st;
    if (zmControlService(svc.h, ZM_SERVICE_CONTROL_STOP, &st)) {
        std::printf("Stopping %s.", ZM_AGENT_SERVICE);
        std::fflush(stdout);
        zmPlatSleep(1000);
        while (zmQueryServiceStatus(svc.h, &st) && st.currentState == ZM_SERVICE_STOP_PENDING) {
            std::printf(".");
            std::fflush(stdout);
            zmPlatSleep(1000);
        }
        if (st.currentState == ZM_SERVICE_STOPPED)
            std::printf("\n%s stopped.\n", ZM_AGENT_SERVICE);
        else
            std::printf("\nFailed to stop %s.\n", ZM_AGENT_SERVICE);
    }
    if (zmDeleteService(svc.h))
        std::printf("%s removed.\n", ZM_AGENT_SERVICE);
    else
        std::printf("DeleteService failed.\n");
}
