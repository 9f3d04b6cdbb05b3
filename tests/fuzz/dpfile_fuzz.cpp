// Data-point files lie in the spool between a crash, another program (the
// gateway writes its own) and the sender: any bytes are read or refused
// with a reason, never past their end, and what was read and written again
// by the agent's own writer reads back the same.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/memory.h"
#include "common/spool.h"
#include "tests/fuzz/fuzz_home.h"

namespace
{
bool same(const std::vector<zmDpRecord> &a, const std::vector<zmDpRecord> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].time != b[i].time || a[i].type != b[i].type || a[i].payload != b[i].payload)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        zmFuzzHome();
        zmDpQueueInit();
        zmDpQueueSetCap(200);
        return true;
    }();
    (void)ready;
    std::vector<zmDpRecord> dps;
    char err[ZM_ERR_LEN] = "";
    int whole = zmDpFileParse(reinterpret_cast<const char *>(data), size, dps, err);
    if (!whole && !err[0])
        std::abort(); // every refusal says why
    size_t bytes = 0;
    for (const zmDpRecord &dp : dps)
        bytes += dp.payload.size();
    if (bytes > size)
        std::abort();

    // The writer names the file after the filed type, which must be a letter
    // or digit; one file per type keeps its DPs in order.
    const char *id = "20240101000000";
    for (const zmDpRecord &dp : dps) {
        char filed = dp.type == 'g' ? 'A' : dp.type;
        if (!std::isalnum(static_cast<unsigned char>(filed)))
            continue;
        if (!zmLogDp(id, dp.time, dp.type, static_cast<int>(dp.payload.size()), dp.payload.data()))
            std::abort();
    }
    for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER)) {
        char filed = name[name.size() - 5];
        std::vector<zmDpRecord> want, back;
        for (const zmDpRecord &dp : dps)
            if ((dp.type == 'g' ? 'A' : dp.type) == filed)
                want.push_back(dp);
        if (!zmDpFileRead(ZM_DP_FOLDER, name.c_str(), back, err) || !same(back, want))
            std::abort();
        zmFileDelete((zmFuzzHome() + "/" ZM_DP_FOLDER "/" + name).c_str());
    }
    return 0;
}
