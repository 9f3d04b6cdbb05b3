#include "updaters/agentUpdate/connect.h"

#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/strings.h"
#include "updaters/agentUpdate/options.h"
#include "updaters/agentUpdate/settings.h"
#include "updaters/core/conntest.h"

void zmAgConnectTest(const char *server, int port, const char *varId, const char *customerId,
                     const char *outFile)
{
    const std::string cwd = zmGetCwd();
    zmHomeSet(cwd.c_str());
    zmAgConnRec cfg;
    std::string cfgErr;
    zmCfgReadRemote(cwd.c_str(), &cfg, &cfgErr, nullptr); // a partial record still lends its fields
    std::string host = server && *server ? server : cfg.server;
    int p = port > 0 ? port : cfg.port;
    std::string var = varId && *varId ? varId : cfg.varId;
    std::string cust = customerId && *customerId ? customerId : cfg.customerId;
    if (host.empty()) {
        zmConsoleOut("Error: No server.\n", outFile);
        return;
    }
    std::fputs("Start\n", stdout);
    static const char kProbe[] = "9utestconnect"; // sent with its NUL: 14 bytes
    zmConnTestProbe probe{"Update", ZM_AGUPDATE_VERSION,
                          'L',      std::string(kProbe, sizeof kProbe),
                          "O",      "Does not appear to be a Kestrune Gateway Update Server at this port.",
                          false};
    zmConnTestRun(probe, host, p, var, cust, outFile);
}
