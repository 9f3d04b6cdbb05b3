#include "updaters/core/updservice.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "common/files.h"
#include "common/hostfacts.h"
#include "common/svcctl.h"
#include "common/svcshell.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{
ZmServiceReporter g_reporter;
const char *g_name = nullptr;
zmUpdMainLoop g_mainLoop = nullptr;
std::string g_homeKey; // the service's key, where -install records the home

[[noreturn]] void endProcess()
{
    std::fflush(nullptr);
    _exit(0);
}

bool reportRunning()
{
    return g_reporter.report(ZM_SERVICE_RUNNING, 0, 0);
}

void stop()
{
    g_reporter.report(ZM_SERVICE_STOP_PENDING, 0, 0);
    zmServiceCloseControlManager();
    zmSvcSetStop();
}

void handler(ZmDword control)
{
    if (control == ZM_SERVICE_CONTROL_STOP) {
        stop();
        return;
    }
    g_reporter.reportAgain();
}

void serviceMain(ZmDword, char **)
{
    g_reporter.setHandle(zmRegisterServiceCtrlHandler(g_name, handler));
    if (!g_reporter.report(ZM_SERVICE_START_PENDING, 0, 3000)) {
        g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    zmSvcWaitForStop(reportRunning, [] { g_mainLoop(true); });
    g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
}

void onSignal(int)
{
    // A service ends through its stop, so that the manager sees it stop.
    if (zmSvcStopWaiting()) {
        stop();
        return;
    }
    endProcess();
}
} // namespace

int zmUpdServiceDispatch(const char *name, zmUpdMainLoop mainLoop)
{
    g_name = name;
    g_mainLoop = mainLoop;
    zmSvcCatchStopSignals(onSignal);
    const ZmServiceTableEntry table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table) ? 1 : 0;
}

void zmUpdCatchSignals()
{
    zmSvcCatchStopSignals(onSignal);
}

void zmUpdServiceInstall(const char *name)
{
    // The executable's folder is the updater's home.
    g_homeKey = std::string("SYSTEM\\CurrentControlSet\\Services\\") + name;
    zmSvcInstall(name, [](const char *exePath) {
        char dir[513];
        zmPathGetDir(exePath, dir, sizeof dir);
        zmRegSetString(ZM_HKEY_LOCAL_MACHINE, g_homeKey.c_str(), "home_dir", dir);
    });
}

void zmUpdServiceRemove(const char *name)
{
    zmSvcRemove(name);
}
