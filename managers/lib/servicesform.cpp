#include "managers/lib/servicesform.h"

#include <vector>

#include "zm/platform/clock.h"
#include "zm/platform/scm.h"

namespace
{

// The manager and the service, both with full access, closed together.
class OpenedService
{
public:
    OpenedService(const std::string &name, const std::string &computer)
        : manager_(zmOpenSCManager(computer.empty() ? nullptr : computer.c_str(), "ServicesActive",
                                   ZM_SC_MANAGER_ALL_ACCESS))
    {
        if (manager_)
            service_.reset(zmOpenService(manager_.get(), name.c_str(), ZM_SERVICE_ALL_ACCESS));
    }
    ZmScHandle get() const { return service_.get(); }

private:
    // The service closes first.
    ZmScOwned manager_;
    ZmScOwned service_;
};

} // namespace

std::string ZmServicesForm::zmServiceStatus(const std::string &sServiceName,
                                            const std::string &sComputerName) const
{
    static const char *const kStates[] = {"Stopped",         "Start Pending", "Stop Pending", "Running",
                                          "Coninue Pending", "Pause Pending", "Paused"};
    OpenedService svc(sServiceName, sComputerName);
    ZmServiceStatus st;
    if (!svc.get() || !zmQueryServiceStatus(svc.get(), &st))
        return "";
    if (st.currentState < ZM_SERVICE_STOPPED || st.currentState > ZM_SERVICE_PAUSED)
        return "";
    return kStates[st.currentState - ZM_SERVICE_STOPPED];
}

bool ZmServicesForm::zmServiceStateChange(const std::string &sServiceName, uint32_t eState,
                                          const std::string &sComputerName) const
{
    if (eState > 2)
        return false;
    OpenedService svc(sServiceName, sComputerName);
    if (!svc.get())
        return false;
    ZmServiceStatus st;
    switch (eState) {
    case 1:
        return zmStartService(svc.get(), 0, nullptr);
    case 0:
        return zmControlService(svc.get(), ZM_SERVICE_CONTROL_STOP, &st);
    default:
        return zmControlService(svc.get(), ZM_SERVICE_CONTROL_PAUSE, &st);
    }
}

std::string ZmServicesForm::zmServiceStartType(const std::string &sServiceName,
                                               const std::string &sComputerName) const
{
    OpenedService svc(sServiceName, sComputerName);
    if (!svc.get())
        return "";
    // The first call learns the size; 122 (too small) is its expected answer.
    std::vector<uint64_t> buffer(1);
    ZmDword needed = 0;
    if (!zmQueryServiceConfig(svc.get(), reinterpret_cast<ZmQueryServiceConfig *>(buffer.data()), 1,
                              &needed)) {
        ZmDword code = zmPlatGetLastError();
        if (code != ZM_ERROR_INSUFFICIENT_BUFFER)
            prompter_.message("Information", "zmServiceStartType Error - " + std::to_string(code),
                              ZmBoxIcon::Information);
    }
    ZmDword size = needed + 1;
    buffer.assign(size / sizeof(uint64_t) + 1, 0);
    auto *config = reinterpret_cast<ZmQueryServiceConfig *>(buffer.data());
    if (!zmQueryServiceConfig(svc.get(), config, size, &needed)) {
        prompter_.message("Information", "zmServiceStartType Error - " + std::to_string(zmPlatGetLastError()),
                          ZmBoxIcon::Information);
        return "";
    }
    switch (config->startType) {
    case ZM_SERVICE_AUTO_START:
        return "Auto";
    case ZM_SERVICE_BOOT_START:
        return "Boot";
    case ZM_SERVICE_DEMAND_START:
        return "Demand";
    case ZM_SERVICE_DISABLED:
        return "Disabled";
    default:
        return std::to_string(config->startType);
    }
}

void ZmServicesForm::zmServiceStartTypeAuto(const std::string &sServiceName,
                                            const std::string &sComputerName) const
{
    OpenedService svc(sServiceName, sComputerName);
    if (!svc.get())
        return;
    if (!zmChangeServiceConfig(svc.get(), ZM_SERVICE_NO_CHANGE, ZM_SERVICE_AUTO_START, ZM_SERVICE_NO_CHANGE,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        ZmDword code = zmPlatGetLastError();
        if (code != ZM_ERROR_INSUFFICIENT_BUFFER)
            prompter_.message("Information", "zmServiceStartTypeAuto Error - " + std::to_string(code),
                              ZmBoxIcon::Information);
    }
}

bool ZmServicesForm::zmServiceWaitStopped(const std::string &sServiceName, int64_t timeoutMs,
                                          const std::string &sComputerName) const
{
    int64_t start = zmPlatMonoMs();
    for (;;) {
        std::string state = zmServiceStatus(sServiceName, sComputerName);
        if (state == "Stopped")
            return true;
        if (state.empty() || zmPlatMonoMs() - start >= timeoutMs)
            return false;
        zmPlatSleep(100);
    }
}
