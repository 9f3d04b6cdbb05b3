#include "agent/core/updatercare.h"

#include "agent/core/startup.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/override.h"
#include "common/procimage.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "zm/platform/clock.h"

namespace
{

// The agent's build of the service routines (their texts in agent.dbg).
const zmUpdaterCareOps kRealOps = {[](const char *service) { return zmServiceStop(service); },
                                   [](const char *service) { return zmServiceStart(service); },
                                   zmServiceRestart, zmProcessWorkingSetKb};
const zmUpdaterCareOps *g_ops = &kRealOps;

} // namespace

void zmUpdaterCareSetOps(const zmUpdaterCareOps *ops)
{
    g_ops = ops ? ops : &kRealOps;
}

void checkUpdaterWin32()
{
    std::string source = zmHomePath(ZM_UPDATER_REPLACEMENT);
    if (!zmPathExists(source.c_str()))
        return;
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Need to update ksagupdater.exe.\n");
    zmServiceOpenControlManager();
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Stopping the Kestrune Agent Updater Service.\n");
    g_ops->stop(ZM_UPDATER_SERVICE);
    zmPlatSleep(1000);
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Replacing the ksagupdater.exe file.\n");
    std::string target = zmHomePath(ZM_UPDATER_IMAGE), err;
    if (!zmUpdaterSwapFile(source.c_str(), target.c_str(), &err))
        zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Replacing failed: %s\n", err.c_str());
    zmPlatSleep(1000);
    zmDebugLog(&zmDbgAgent, "checkUpdaterWin32(): Starting the Kestrune Agent Updater Service.\n");
    g_ops->start(ZM_UPDATER_SERVICE);
    zmServiceCloseControlManager();
}

void zmCheckUpdaterMemory(const char *image, const char *service, int limitKb)
{
    int64_t kb = g_ops->memoryKb(image);
    if (kb <= limitKb)
        return;
    zmDebugLog(&zmDbgAgent, "main(): Detected %s has a potential memory leak. Size=%d kb\n", service,
               static_cast<int>(kb));
    zmDebugLog(&zmDbgAgent, "main(): Stopping %s...\n", service);
    if (g_ops->stop(service))
        zmDebugLog(&zmDbgAgent, "main(): %s Service stopped successfully.\n", service);
    else
        zmDebugLog(&zmDbgAgent, "main(): %s Service failed to stop.\n", service);
    zmPlatSleep(5000);
    zmDebugLog(&zmDbgAgent, "main(): Starting %s...\n", service);
    if (g_ops->start(service))
        zmDebugLog(&zmDbgAgent, "main(): %s Service started successfully.\n", service);
    else
        zmDebugLog(&zmDbgAgent, "main(): %s Service failed to start.\n", service);
}

void zmCheckUpdaterRestart()
{
    if (!zmOverrideExists("restartupdate", 1))
        return;
    zmInternalAlert("Restarting updater due to potential cpu hog.");
    zmDebugLog(&zmDbgAgent, "main(): Restarting updater due to potential cpu hog.\n");
    zmDebugLog(&zmDbgAgent, "main(): Stopping Kestrune Agent Updater...\n");
    g_ops->restart(ZM_UPDATER_SERVICE);
}
