#include "gateway/httptunnel/options.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "gateway/httptunnel/consoletests.h"
#include "gateway/httptunnel/gateway.h"
#include "gateway/httptunnel/home.h"
#include "gateway/httptunnel/service.h"

namespace
{
void printVersion(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs(ZM_GW_VERSION, stdout);
        return;
    }
    if (FILE *f = std::fopen(argv[2], "w")) {
        std::fputs(ZM_GW_VERSION, f);
        std::fclose(f);
    }
}

void runConsole(int, char **)
{
    storeWorkingDir();
    gatewayInstallSignalHandler();
    runGateway(false);
}

void printUsage(const char *program)
{
    std::printf("Syntax: %s [-install | -remove | -n | -v | -connect | -isconnect | -isconnectagenttype]\n",
                program);
    std::printf("\t\t-install\tInstalls as a service.\n");
    std::printf("\t\t-remove\t\tRemoves the installed service.\n");
    std::printf("\t\t-n\t\tRun in cmd prompt.\n");
    std::printf("\t\t-v\t\tPrints version info.\n");
    std::printf("\t\t-fileid\t\tPrints file id info.\n");
    std::printf("\t\t-connect\t\tTest Connection with default cfg.\n");
    std::printf("\t\t-isconnect\t\tTest Connection with given cfg.\n");
    std::printf("\t\t-isconnectagenttype\t\tTest Connection with given cfg, passing agent type.\n");
}

struct Option {
    const char *name;
    void (*action)(int argc, char **argv);
};

const Option kOptions[] = {
    {"install", [](int, char **) { GatewayServiceInstall(); }},
    {"remove", [](int, char **) { GatewayServiceRemove(); }},
    {"n", runConsole},
    {"v", printVersion},
    {"fileid", [](int, char **) { std::fputs(ZM_GW_FILE_ID, stdout); }},
    {"connect", consoleConnect},
    {"isconnect", consoleIsConnect},
    {"isconnectagenttype", consoleIsConnectAgentType},
    {"servlet", consoleServlet},
    {"isservlet", consoleIsServlet},
    {"tracert", consoleTracert},
};

std::string lower(const char *text)
{
    std::string out = text;
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
} // namespace

int gatewayMain(int argc, char **argv)
{
    if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) {
        gatewayServiceDispatch();
        // The service has stopped; threads it started may still run.
        gatewayExit();
    }
    const std::string name = lower(argv[1] + 1);
    for (const Option &o : kOptions) {
        if (name == o.name) {
            o.action(argc, argv);
            std::fflush(stdout);
            return 0;
        }
    }
    printUsage(argv[0]);
    return 0;
}
