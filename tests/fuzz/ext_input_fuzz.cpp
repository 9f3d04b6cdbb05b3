// Extension input files are written by outside programs: whatever they hold
// is read line by line, turned into data points or refused, never read past
// its end. One input is one file, checked and parsed as an input pass does,
// from memory; every data point it queues is read back whole. Each input
// starts from an empty queue at the same time, as a pass of a quiet agent
// does: what it does never depends on the inputs before it, and a full queue
// left by them is not listed and pruned at every point it writes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/netcheck/ext.h"
#include "agent/netcheck/extin.h"
#include "common/memory.h"
#include "common/spool.h"
#include "tests/fuzz/fuzz_home.h"
#include "zm/platform/clock.h"

namespace
{

constexpr time_t kStart = 1705320000;
const char *const kQueue = "ext/EXT/data";

struct Home {
    std::string dir;
    zmExtRec ext;
    zmExtClientRec client;

    Home()
    {
        dir = zmFuzzAgentHome({kQueue});
        ext.name = "EXT";
        client.clientId = "CID1";
        client.ext = &ext;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    zmPlatClockFake(kStart);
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
    for (const std::string &name : zmDpQueueList(kQueue)) {
        std::vector<zmDpRecord> points;
        char err[ZM_ERR_LEN];
        if (!zmDpFileRead(kQueue, name.c_str(), points, err) || points.empty())
            std::abort();
        std::filesystem::remove(home.dir + "/" + kQueue + "/" + name);
    }
    return 0;
}
