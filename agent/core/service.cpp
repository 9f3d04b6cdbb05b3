#include "agent/core/service.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/svcctl.h"
#include "common/svcshell.h"

namespace
{

std::atomic<zmStopHook> g_stopHook{nullptr};

void runStopHook()
{
    if (zmStopHook hook = g_stopHook.load())
        hook();
}

const ZmSvcShell kShell = {
    .name = ZM_AGENT_SERVICE,
    .worker = runAgent,
    .stop =
        [] {
            zmDebugLog(&zmDbgAgent, "ServiceStop(): We are being stopped via the SMC.\n");
            g_zmRun.stopping = 1;
            runStopHook();
            zmServiceCloseControlManager();
        },
    .consoleEnd =
        [](int sig) {
            zmDebugLog(&zmDbgAgent, "signal_handler(): Caught %s. Shutting down!!!\n",
                       sig == SIGINT ? "SIGINT" : "SIGTERM");
            g_zmRun.stopping = 1;
            runStopHook();
        },
    // The executable's folder is the agent home.
    .recordHome =
        [](const char *exePath) {
            char dir[513];
            zmPathGetDir(exePath, dir, sizeof dir);
            zmRegSetHomeDir(dir);
        },
};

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

int ServiceStop()
{
    return zmSvcShellStop() ? 1 : 0;
}

int zmServiceDispatch()
{
    return zmSvcShellDispatch(&kShell) ? 1 : 0;
}

void installSignalHandler()
{
    zmSvcShellCatchSignals(&kShell);
}

void ServiceInstall()
{
    zmSvcInstall(&kShell);
}

void ServiceRemove()
{
    zmSvcRemove(ZM_AGENT_SERVICE);
}
