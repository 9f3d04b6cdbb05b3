// Extension input files are written by outside programs: whatever they hold
// is read line by line, turned into data points or refused, never read past
// its end. One input is one file, checked and parsed as an input pass does,
// from memory. Its points are collected in memory, and each must be one the
// extension's queue takes (a known type, a time-stamp id, the client's head);
// the first of them goes through the queue's writer too and is read back
// whole. Each input starts from an empty queue at the same time, as a pass of
// a quiet agent does, so that it does the same whatever came before it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
int g_points = 0;

int collect(const char *id, time_t t, char type, int len, const char *payload, const char *extName)
{
    if (!id || std::strlen(id) != ZM_DP_ID_LEN - 1 || !std::strchr("aHicnukz", type) || len < 0 || !payload ||
        std::strcmp(extName, "EXT") != 0)
        std::abort();
    for (const char *c = id; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            std::abort();
    // "<client id>\n<var id>\n" first.
    const char *feed = static_cast<const char *>(std::memchr(payload, '\n', static_cast<size_t>(len)));
    if (!feed || !std::memchr(feed + 1, '\n', static_cast<size_t>(len - (feed + 1 - payload))))
        std::abort();
    return ++g_points == 1 ? zmLogDpForExt(id, t, type, len, payload, extName) : 1;
}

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
        zmExtSetDpWriter(collect);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Home home;
    zmPlatClockFake(kStart);
    g_points = 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f)
        return 0;
    if (zmExtInFileValid(f))
        zmParseInFile(&home.client, f);
    std::fclose(f);
    zmExtCollectedFlush(&home.client);
    std::vector<std::string> files = zmDpQueueList(kQueue);
    if (files.size() != (g_points ? 1u : 0u))
        std::abort();
    for (const std::string &name : files) {
        std::vector<zmDpRecord> points;
        char err[ZM_ERR_LEN];
        if (!zmDpFileRead(kQueue, name.c_str(), points, err) || points.size() != 1)
            std::abort();
        std::filesystem::remove(home.dir + "/" + kQueue + "/" + name);
    }
    return 0;
}
