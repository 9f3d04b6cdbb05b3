#include "gateway/httptunnel/service.h"

#include <unistd.h>

#include <cstdio>

#include "common/logger.h"
#include "common/svcshell.h"
#include "gateway/httptunnel/gateway.h"
#include "gateway/httptunnel/home.h"

namespace
{
ZmServiceReporter g_reporter;

void onStopSignal()
{
    // A service ends through its stop, so that the manager sees it stop.
    if (zmSvcStopWaiting()) {
        GatewayReportStatus(ZM_SERVICE_STOP_PENDING, 0, 0);
        zmSvcSetStop();
        return;
    }
    gatewayExit();
}
} // namespace

void gatewayExit()
{
    closeLog();
    std::fflush(nullptr);
    _exit(0);
}

bool GatewayReportStatus(ZmDword state, ZmDword exitCode, ZmDword waitHint)
{
    return g_reporter.report(state, exitCode, waitHint);
}

int gatewayServiceThread()
{
    runGateway(true);
    return 0;
}

void GatewayServiceStart()
{
    zmSvcWaitForStop([] { return GatewayReportStatus(ZM_SERVICE_RUNNING, 0, 0); },
                     [] { gatewayServiceThread(); });
}

void GatewayServiceHandler(ZmDword control)
{
    if (control == ZM_SERVICE_CONTROL_STOP) {
        GatewayReportStatus(ZM_SERVICE_STOP_PENDING, 0, 0);
        zmSvcSetStop();
        return;
    }
    g_reporter.reportAgain();
}

void GatewayServiceMain(ZmDword, char **)
{
    g_reporter.setHandle(zmRegisterServiceCtrlHandler(ZM_GW_SERVICE, GatewayServiceHandler));
    if (!GatewayReportStatus(ZM_SERVICE_START_PENDING, 0, 3000)) {
        GatewayReportStatus(ZM_SERVICE_STOPPED, 0, 0);
        return;
    }
    GatewayServiceStart();
    GatewayReportStatus(ZM_SERVICE_STOPPED, 0, 0);
}

bool gatewayServiceDispatch()
{
    // Taken before the dispatcher's threads exist, so that every thread
    // inherits the mask and only the waiting thread gets these signals.
    gatewayInstallSignalHandler();
    static const ZmServiceTableEntry table[] = {{ZM_GW_SERVICE, GatewayServiceMain}, {nullptr, nullptr}};
    return zmStartServiceCtrlDispatcher(table);
}

void gatewayInstallSignalHandler()
{
    zmSvcCatchStopSignals([](int) { onStopSignal(); });
}

bool GatewayServiceIsInstalled()
{
    return zmSvcIsInstalled(ZM_GW_SERVICE);
}

void GatewayServiceInstall()
{
    // The current folder, not the executable's, becomes the home.
    zmSvcInstall(ZM_GW_SERVICE, [](const char *) { storeWorkingDir(); });
}

void GatewayServiceRemove()
{
    zmSvcRemove(ZM_GW_SERVICE);
}
