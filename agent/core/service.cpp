#include "agent/core/service.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "agent/core/svcctl.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/svcshell.h"

namespace
{

ZmServiceReporter g_reporter;

std::atomic<zmStopHook> g_stopHook{nullptr};

void runStopHook()
{
    if (zmStopHook hook = g_stopHook.load())
        hook();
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
    zmSvcWaitForStop([] { return ServiceReportStatus(ZM_SERVICE_RUNNING, 0, 0) != 0; }, ServiceThread);
}

int ServiceStop()
{
    if (!zmSvcStopWaiting())
        return 0;
    zmDebugLog(&zmDbgAgent, "ServiceStop(): We are being stopped via the SMC.\n");
    g_zmRun.stopping = 1;
    runStopHook();
    zmServiceCloseControlManager();
    zmSvcSetStop();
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
    zmSvcBlockStopSignals();
    static const ZmServiceTableEntry table[] = {{ZM_AGENT_SERVICE, ServiceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table) ? 1 : 0;
}

void installSignalHandler()
{
    zmSvcCatchStopSignals(signal_handler);
}

void signal_handler(int sig)
{
    if (sig != SIGINT && sig != SIGTERM)
        return;
    // A service ends through its stop path, so that the manager sees it stop.
    if (zmSvcStopWaiting()) {
        ServiceReportStatus(ZM_SERVICE_STOP_PENDING, 0, 0);
        ServiceStop();
        return;
    }
    zmDebugLog(&zmDbgAgent, "signal_handler(): Caught %s. Shutting down!!!\n",
               sig == SIGINT ? "SIGINT" : "SIGTERM");
    g_zmRun.stopping = 1;
    runStopHook();
    zmAgentExit(0);
}

int ServiceIsInstalled()
{
    return zmSvcIsInstalled(ZM_AGENT_SERVICE) ? 1 : 0;
}

void ServiceInstall()
{
    // The executable's folder is the agent home.
    zmSvcInstall(ZM_AGENT_SERVICE, [](const char *exePath) {
        char dir[513];
        zmPathGetDir(exePath, dir, sizeof dir);
        zmRegSetHomeDir(dir);
    });
}

void ServiceRemove()
{
    zmSvcRemove(ZM_AGENT_SERVICE);
}
