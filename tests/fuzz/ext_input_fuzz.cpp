// Extension input files are written by outside programs: whatever they hold
// is read line by line, turned into data points or refused, never read past
// its end. One input is one file, checked and parsed as an input pass does.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "agent/netcheck/ext.h"
#include "agent/netcheck/extin.h"
#include "common/log.h"
#include "common/spool.h"
#include "tests/fuzz/fuzz_home.h"
#include "zm/platform/clock.h"

namespace
{

struct Home {
    std::string dir;
    zmExtRec ext;
    zmExtClientRec client;

    Home()
    {
        dir = zmFuzzAgentHome({"ext/EXT/data"});
        ext.name = "EXT";
        client.clientId = "CID1";
        client.ext = &ext;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    if (zmExtInFileValid(f))
        zmParseInFile(&home.client, f);
    std::fclose(f);
    zmExtMetaBuild(&home.client);
    zmExtTrendLog(&home.client);
    zmExtProfileLog(&home.client);
    zmExtMetaListDestroy(&home.client);
    zmExtTrendListDestroy(&home.client);
    zmExtProfileListDestroy(&home.client);
    return 0;
}
