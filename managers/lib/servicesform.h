// The managers' service routines on the service control manager:
//   zmServiceStatus         "Stopped", "Start Pending", ... or ""
//   zmServiceStateChange    0 stop, 1 start, 2 pause; no wait for the state
//   zmServiceStartType      "Auto", "Boot", "Demand", "Disabled", other
//                           codes as digits, "" when it cannot be read
//   zmServiceStartTypeAuto  automatic start, every other setting kept
//   zmServiceWaitStopped    waits, bounded, until a service reads Stopped
// An empty computer name is the local computer. Failures of the start type
// routines are told in a box; the others give their empty or false result.
#pragma once

#include <cstdint>
#include <string>

#include "managers/lib/prompter.h"

class ZmServicesForm
{
public:
    explicit ZmServicesForm(ZmPrompter &prompter) : prompter_(prompter) {}

    std::string zmServiceStatus(const std::string &sServiceName, const std::string &sComputerName = "") const;
    bool zmServiceStateChange(const std::string &sServiceName, uint32_t eState,
                              const std::string &sComputerName = "") const;
    std::string zmServiceStartType(const std::string &sServiceName,
                                   const std::string &sComputerName = "") const;
    void zmServiceStartTypeAuto(const std::string &sServiceName, const std::string &sComputerName = "") const;
    // A start right after a stop request is refused while the service is
    // still stopping; true once it reads Stopped, false when timeoutMs of the
    // platform clock passed first or it cannot be queried.
    bool zmServiceWaitStopped(const std::string &sServiceName, int64_t timeoutMs,
                              const std::string &sComputerName = "") const;

private:
    ZmPrompter &prompter_;
};
