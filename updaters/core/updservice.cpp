#include "updaters/core/updservice.h"

#include <string>

#include "common/files.h"
#include "common/hostfacts.h"
#include "common/svcctl.h"
#include "common/svcshell.h"
#include "zm/platform/registry.h"

namespace
{
zmUpdMainLoop g_mainLoop = nullptr;

// The one updater of this process; its name comes with dispatch or install.
ZmSvcShell g_shell = {
    .worker = [] { g_mainLoop(true); },
    .stop = zmServiceCloseControlManager,
    // The executable's folder is the updater's home, kept in the service's key.
    .recordHome =
        [](const char *exePath) {
            char dir[513];
            zmPathGetDir(exePath, dir, sizeof dir);
            std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + g_shell.name;
            zmRegSetString(ZM_HKEY_LOCAL_MACHINE, key.c_str(), "home_dir", dir);
        },
};
} // namespace

int zmUpdServiceDispatch(const char *name, zmUpdMainLoop mainLoop)
{
    g_shell.name = name;
    g_mainLoop = mainLoop;
    return zmSvcShellDispatch(&g_shell) ? 1 : 0;
}

void zmUpdCatchSignals()
{
    zmSvcShellCatchSignals(&g_shell);
}

void zmUpdServiceInstall(const char *name)
{
    g_shell.name = name;
    zmSvcInstall(&g_shell);
}

void zmUpdServiceRemove(const char *name)
{
    zmSvcRemove(name);
}
