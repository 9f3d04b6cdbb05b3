#include "gateway/httptunnel/service.h"

#include <unistd.h>

#include <cstdio>

#include "common/logger.h"
#include "common/svcshell.h"
#include "gateway/httptunnel/gateway.h"
#include "gateway/httptunnel/home.h"

namespace
{
const ZmSvcShell kShell = {
    .name = ZM_GW_SERVICE,
    .worker = [] { runGateway(true); },
    .consoleEnd = [](int) { closeLog(); },
    // The current folder, not the executable's, becomes the home.
    .recordHome = [](const char *) { storeWorkingDir(); },
};
} // namespace

void gatewayExit()
{
    closeLog();
    std::fflush(nullptr);
    _exit(0);
}

bool gatewayServiceDispatch()
{
    return zmSvcShellDispatch(&kShell);
}

void gatewayInstallSignalHandler()
{
    zmSvcShellCatchSignals(&kShell);
}

void GatewayServiceInstall()
{
    zmSvcInstall(&kShell);
}

void GatewayServiceRemove()
{
    zmSvcRemove(ZM_GW_SERVICE);
}
