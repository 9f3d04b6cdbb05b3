#include "updaters/agentUpdate/options.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/console.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/optable.h"
#include "common/strings.h"
#include "updaters/agentUpdate/agupdater.h"
#include "updaters/agentUpdate/connect.h"
#include "updaters/core/conopts.h"
#include "updaters/core/updservice.h"

namespace
{
void optRun(int, char **, FILE *)
{
    zmUpdCatchSignals();
    zmAgentUpdaterMainLoop(false);
}

void optInstall(int, char **, FILE *)
{
    zmUpdServiceInstall(ZM_AGUPDATER_SERVICE);
}

void optRemove(int, char **, FILE *)
{
    zmUpdServiceRemove(ZM_AGUPDATER_SERVICE);
}

void optVersion(int argc, char **argv, FILE *out)
{
    zmUpdOptVersion(argc, argv, out, ZM_AGUPDATE_VERSION);
}

// The third word after the option is the VAR ID even when the usage text's
// short form "host port file" is meant; only the sixth names the file.
void optConnect(int argc, char **argv, FILE *)
{
    const char *port = zmUpdArgAt(argc, argv, 3);
    zmAgConnectTest(zmUpdArgAt(argc, argv, 2), port ? std::atoi(port) : 0, zmUpdArgAt(argc, argv, 4),
                    zmUpdArgAt(argc, argv, 5), zmUpdArgAt(argc, argv, 6));
}

void optIsConnect(int argc, char **argv, FILE *out)
{
    if (argc != 7) {
        std::fprintf(out, "Wrong parameter count.\n");
        return;
    }
    zmAgConnectTest(argv[2], std::atoi(argv[3]), argv[4], argv[5], argv[6]);
}

const zmOptionRow kOptions[] = {
    {"n", optRun},           {"v", optVersion},           {"zip", zmConsoleZip},  {"unzip", zmConsoleUnzip},
    {"connect", optConnect}, {"isconnect", optIsConnect}, {"osid", zmUpdOptOsId}, {"install", optInstall},
    {"remove", optRemove},
};
} // namespace

void zmAgPrintUsage(FILE *out)
{
    for (const char *line :
         {"Syntax: zmupdate [one of the options below]\n", "  -install\tInstalls as a service.\n",
          "  -remove\tRemoves the installed service.\n", "  -n\t\tRun in cmd prompt.\n",
          "  -v\t\tDisplay version.\n", "  -osid\t\tDisplay OSID\n",
          "  -connect\tTest NetServer connection using settings from remote.cfg.\n",
          "  -connect host/ip port [file]\n",
          "\t\tTest NetServer connection using the supplied information.\n",
          "\t\tIf file is given, then the output is written to the file.\n"})
        std::fputs(line, out);
}

void zmAgOptionRun(int argc, char **argv, FILE *out)
{
    const zmOptionRow *row = zmOptionFind(kOptions, sizeof kOptions / sizeof kOptions[0], argv[1]);
    if (!row) {
        zmAgPrintUsage(out);
        return;
    }
    row->action(argc, argv, out);
}

int zmAgUpdaterMain(int argc, char **argv)
{
    if (zmOptionIsNone(argc, argv))
        zmUpdServiceDispatch(ZM_AGUPDATER_SERVICE, zmAgentUpdaterMainLoop);
    else
        zmAgOptionRun(argc, argv, stdout);
    std::fflush(nullptr);
    _exit(0);
}
