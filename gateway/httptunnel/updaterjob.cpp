#include "gateway/httptunnel/updaterjob.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "common/logger.h"
#include "gateway/httptunnel/home.h"
#include "zm/platform/clock.h"
#include "zm/platform/fileswap.h"
#include "zm/platform/scm.h"
#include "zm/platform/thread.h"
#include "zm/platform/winerror.h"

namespace
{
constexpr char kModule[] = "UpdaterReplaceJob";
constexpr size_t kNameMax = 254;
constexpr int64_t kRetryMs = 5000;
constexpr int64_t kStopPendingMs = 8000;
constexpr int64_t kSettleMs = 6000;

// A name that stays inside the home: no separator of either kind, no "..".
bool plainFileName(const std::string &name)
{
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find("..") == std::string::npos;
}

struct Handles {
    ZmScHandle manager = nullptr, service = nullptr;
    ~Handles()
    {
        if (service)
            zmCloseServiceHandle(service);
        if (manager)
            zmCloseServiceHandle(manager);
    }
};
} // namespace

UpdaterReplaceJob::UpdaterReplaceJob(const GatewayConfig &config)
    : serviceName_(config.updaterServiceName),
      interval_(config.updateInterval > 0 ? config.updateInterval : ZM_GW_UPDATE_INTERVAL_MS)
{
    std::string home;
    getBaseDir(&home);
    const std::string &fileName = config.updaterFileName;
    // A name cut to its field would name another service or file.
    const bool fits = fileName.size() <= kNameMax && serviceName_.size() <= kNameMax;
    usable_ = !home.empty() && plainFileName(fileName) && fits;
    executable_ = home + "/" + fileName;
    replacement_ = home + "/" + ZM_GW_UPDATER_REPLACEMENT;
    ZM_GWDEBUG(kModule, "Updater executable is:%s", executable_.c_str());
    ZM_GWDEBUG(kModule, "Updater executable new file is:%s", replacement_.c_str());
    if (!fits)
        ZM_GWLOG(kModule,
                 "Updater service name (%zu characters) or file name (%zu) is longer than %zu characters: no "
                 "updater is installed",
                 serviceName_.size(), fileName.size(), kNameMax);
    else if (!usable_)
        ZM_GWLOG(kModule,
                 "Updater file name '%s' is not a file name inside the gateway home: no updater is installed",
                 fileName.c_str());
}

void UpdaterReplaceJob::run(long passes)
{
    for (long n = 0; passes < 0 || n < passes; n++) {
        if (n > 0)
            zmPlatSleep(interval_);
        pass();
    }
}

void UpdaterReplaceJob::pass()
{
    ZM_GWDEBUG(kModule, "Checking if gateway updater update file exists");
    if (access(replacement_.c_str(), F_OK) != 0) {
        ZM_GWDEBUG(kModule, "Update file for gateway updater not present, no update to be done");
        return;
    }
    if (!usable_) {
        ZM_GWDEBUG(kModule, "No usable updater file name, no update to be done");
        return;
    }
    Handles h;
    h.manager = zmOpenSCManager(nullptr, nullptr, ZM_SC_MANAGER_ALL_ACCESS);
    if (!h.manager) {
        ZM_GWLOG(kModule, "Error opening the Service Control Manager");
        logLastError();
        return;
    }
    h.service = zmOpenService(h.manager, serviceName_.c_str(), ZM_SERVICE_ALL_ACCESS);
    if (!h.service) {
        ZM_GWLOG(kModule, "Error opening the updater service");
        logLastError();
        return;
    }
    ZM_GWDEBUG(kModule, "Stopping gateway updater service");
    for (int attempt = 0; attempt < ZM_GW_STOP_TRIES; attempt++) {
        ZmServiceStatus status;
        // Accepted: the service is on its way down; the next pass installs.
        if (zmControlService(h.service, ZM_SERVICE_CONTROL_STOP, &status))
            return;
        const ZmDword error = zmPlatGetLastError();
        ZM_GWLOG(kModule, "Error stopping the updater service.  Retrying again in 5 seconds");
        logLastError();
        if (error == ZM_ERROR_SERVICE_NOT_ACTIVE) {
            if (!waitForStopped(h.service)) {
                ZM_GWLOG(kModule, "Can't stop the service");
                return;
            }
            install(h.service);
            return;
        }
        zmPlatSleep(kRetryMs);
    }
}

bool UpdaterReplaceJob::waitForStopped(ZmScHandle service)
{
    bool stopped = false;
    for (int query = 0; query < ZM_GW_STOP_TRIES; query++) {
        ZmServiceStatus status;
        if (!zmQueryServiceStatus(service, &status)) {
            ZM_GWLOG(kModule, "Can't retrieve service status to check if it stops");
            logLastError();
            break;
        }
        if (status.currentState == ZM_SERVICE_STOPPED) {
            stopped = true;
            break;
        }
        if (status.currentState == ZM_SERVICE_STOP_PENDING) {
            zmPlatSleep(kStopPendingMs);
        } else {
            ZM_GWLOG(kModule, "Service will not stop, current status: %d",
                     static_cast<int>(status.currentState));
            zmPlatSleep(kRetryMs);
        }
    }
    zmPlatSleep(kSettleMs);
    return stopped;
}

void UpdaterReplaceJob::install(ZmScHandle service)
{
    ZM_GWDEBUG(kModule, "Moving old file");
    ZM_GWDEBUG(kModule, "Placing new file");
    std::string err;
    if (zmUpdaterSwapFile(replacement_.c_str(), executable_.c_str(), &err)) {
        ZM_GWDEBUG(kModule, "Starting service");
        if (!zmStartService(service, 0, nullptr)) {
            ZM_GWLOG(kModule, "Error starting the updater service from new file");
            logLastError();
        }
        return;
    }
    // The old executable is still in place: the updater runs on it until a
    // later pass installs the new one.
    const ZmDword error = zmPlatGetLastError();
    ZM_GWLOG(kModule, "Error moving the new updater file");
    zmPlatSetLastError(error);
    logLastError();
    ZM_GWLOG(kModule, "%s", err.c_str());
    ZM_GWDEBUG(kModule, "Starting service on the old file");
    if (!zmStartService(service, 0, nullptr)) {
        ZM_GWLOG(kModule, "Error starting the updater service from old file");
        logLastError();
    }
}

void startUpdaterReplaceJob(const GatewayConfig &config)
{
    auto job = std::make_shared<UpdaterReplaceJob>(config);
    std::string err;
    // The gateway serves its agents without the job; a new updater file then
    // waits for the next start.
    if (!zmCreateThread([job] { job->run(); }, &err))
        ZM_GWLOG(kModule,
                 "No thread for the updater replacement job (%s), the gateway updater is not replaced",
                 err.c_str());
}
