#include "updaters/core/conopts.h"

#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/strings.h"

const char *zmUpdArgAt(int argc, char **argv, int i)
{
    return i < argc ? argv[i] : nullptr;
}

void zmUpdOptVersion(int argc, char **argv, FILE *out, const char *version)
{
    if (argc > 2) {
        zmFileWriteText(argv[2], version, 0);
        return;
    }
    std::fprintf(out, "%s\n", version);
}

void zmUpdOptOsId(int argc, char **argv, FILE *out)
{
    zmHomeSet(zmGetCwd().c_str());
    std::string osId;
    zmOsIdRead(&osId);
    if (argc > 2)
        zmFileWriteText(argv[2], osId.c_str(), 0);
    else
        std::fprintf(out, "OSID: %s\n", osId.c_str());
}
