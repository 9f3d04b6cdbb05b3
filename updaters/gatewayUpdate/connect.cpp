#include "updaters/gatewayUpdate/connect.h"

#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/strings.h"
#include "updaters/core/conntest.h"
#include "updaters/gatewayUpdate/settings.h"

void zmGwConnectTest(const char *server, int port, const char *varId, const char *customerId,
                     const char *outFile)
{
    zmHomeSet(zmGetCwd().c_str());
    zmGwSettings cfg;
    zmCfgRead(&cfg, 1, nullptr);
    std::string host = server && *server ? server : zmGwTestHost(cfg);
    int p = port > 0 ? port : cfg.listenPort;
    std::string var = varId && *varId ? varId : cfg.varId;
    std::string cust = customerId && *customerId ? customerId : cfg.customerId;
    if (host.empty()) {
        zmConsoleOut("Error: No server.\n", outFile);
        return;
    }
    zmConnTestProbe probe{"Gateway Update",
                          ZM_GWUPDATE_VERSION,
                          '?',
                          var + std::string(1, '\0') + cust,
                          "bO",
                          "Does not appear to be a Kestrune Update Server at this port.",
                          true};
    zmConnTestRun(probe, host, p, var, cust, outFile);
}
