#include "updaters/gatewayUpdate/service.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "common/files.h"
#include "common/hostfacts.h"
#include "common/svcctl.h"
#include "common/svcshell.h"
#include "updaters/gatewayUpdate/gwupdater.h"
#include "zm/platform/registry.h"
#include "zm/platform/scm.h"

namespace
{
ZmServiceReporter g_reporter;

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
    g_reporter.setHandle(zmRegisterServiceCtrlHandler(ZM_GWUPDATER_SERVICE, handler));
    if (!g_reporter.report(ZM_SERVICE_START_PENDING, 0, 3000)) {
        g_reporter.report(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    zmSvcWaitForStop(reportRunning, [] { zmMainLoop(true); });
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

int zmGwServiceDispatch()
{
    zmSvcCatchStopSignals(onSignal);
    static const ZmServiceTableEntry table[] = {{ZM_GWUPDATER_SERVICE, serviceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table) ? 1 : 0;
}

void zmGwCatchSignals()
{
    zmSvcCatchStopSignals(onSignal);
}

void zmGwServiceInstall()
{
    // The executable's folder is the gateway home.
    zmSvcInstall(ZM_GWUPDATER_SERVICE, [](const char *exePath) {
        char dir[513];
        zmPathGetDir(exePath, dir, sizeof dir);
        zmRegSetString(ZM_HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\" ZM_GWUPDATER_SERVICE,
                       "home_dir", dir);
    });
}

void zmGwServiceRemove()
{
    zmSvcRemove(ZM_GWUPDATER_SERVICE);
}
