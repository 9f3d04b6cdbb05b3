#include "updaters/gatewayUpdate/options.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/console.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/optable.h"
#include "common/strings.h"
#include "common/svcctl.h"
#include "updaters/core/conopts.h"
#include "updaters/gatewayUpdate/connect.h"
#include "updaters/gatewayUpdate/gwupdater.h"
#include "updaters/gatewayUpdate/service.h"

namespace
{
void optRun(int, char **, FILE *)
{
    zmGwCatchSignals();
    zmMainLoop(false);
}

void optVersion(int argc, char **argv, FILE *out)
{
    zmUpdOptVersion(argc, argv, out, ZM_GWUPDATE_VERSION);
}

void optConnect(int argc, char **argv, FILE *)
{
    const char *port = zmUpdArgAt(argc, argv, 3);
    zmGwConnectTest(zmUpdArgAt(argc, argv, 2), port ? std::atoi(port) : 0, zmUpdArgAt(argc, argv, 4),
                    zmUpdArgAt(argc, argv, 5), zmUpdArgAt(argc, argv, 6));
}

void optIsConnect(int argc, char **argv, FILE *out)
{
    if (argc != 7) {
        std::fprintf(out, "Wrong parameter count.\n");
        return;
    }
    zmGwConnectTest(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
}

void optInstall(int, char **, FILE *)
{
    zmGwServiceInstall();
}

void optRemove(int, char **, FILE *)
{
    zmGwServiceRemove();
}

void optService(int argc, char **argv, FILE *out)
{
    if (argc < 4) {
        std::fprintf(out, "Syntax: %s -service start|stop|status serviceName.\n", argv[0]);
        return;
    }
    zmServiceCmd(argv[2], argv[3], zmUpdArgAt(argc, argv, 4), out);
}

void optMac(int, char **, FILE *out)
{
    std::string mac;
    if (zmGetMacAddress(&mac) && !mac.empty())
        std::fprintf(out, "%s\n", mac.c_str());
}

const zmOptionRow kOptions[] = {
    {"n", optRun},           {"v", optVersion},           {"zip", zmConsoleZip},  {"unzip", zmConsoleUnzip},
    {"connect", optConnect}, {"isconnect", optIsConnect}, {"osid", zmUpdOptOsId}, {"install", optInstall},
    {"remove", optRemove},   {"service", optService},     {"mac", optMac},
};
} // namespace

void zmGwPrintUsage(FILE *out)
{
    for (const char *line :
         {"Syntax: zmupdate [one of the options below]\n", "  -install\tInstalls as a service.\n",
          "  -remove\tRemoves the installed service.\n", "  -n\t\tRun in cmd prompt.\n",
          "  -v\t\tDisplay Zemra Update version.\n", "  -fileid\tDisplay Zemra fileid for this executable.\n",
          "  -mac\t\tDisplay discoverd MAC Address.\n"})
        std::fputs(line, out);
}

void zmGwOptionRun(int argc, char **argv, FILE *out)
{
    const zmOptionRow *row = zmOptionFind(kOptions, sizeof kOptions / sizeof kOptions[0], argv[1]);
    if (!row) {
        zmGwPrintUsage(out);
        return;
    }
    row->action(argc, argv, out);
}

int zmGwUpdaterMain(int argc, char **argv)
{
    if (zmOptionIsNone(argc, argv)) {
        zmGwServiceDispatch();
    } else {
        zmGwOptionRun(argc, argv, stdout);
    }
    std::fflush(nullptr);
    _exit(0);
}
