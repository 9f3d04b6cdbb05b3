// Meta input files ("api/*.mi") are dropped by other programs: any text is
// turned into meta data points without harm. Each data point stays within
// the meta payload limit, starts with the client id and VAR ID, and the
// pairs they carry are the file's pairs in order (a pair too long for any
// data point is the only one left out); the file is gone afterwards
// unless it had fewer than two lines.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/meta.h"
#include "common/files.h"
#include "common/memory.h"
#include "common/spool.h"
#include "tests/fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string head = "CID\nVAR\n";
    static const bool ready = [] {
        zmFuzzHome();
        zmLogIdInit();
        zmDpQueueInit();
        zmDpQueueSetCap(200);
        g_zmAgent.clientId = "CID";
        g_zmAgent.varId = "VAR";
        return true;
    }();
    (void)ready;
    // The agent reads the file in text mode (CR LF as LF) as a C text.
    std::string text;
    for (size_t i = 0; i < size && data[i]; i++)
        if (!(data[i] == '\r' && i + 1 < size && data[i + 1] == '\n'))
            text += static_cast<char>(data[i]);
    std::vector<std::pair<std::string, std::string>> pairs;
    int enough = zmMetaInputParse(text.c_str(), &pairs);

    const std::string file = "api/in.mi";
    zmFuzzWrite(file, data, size);
    zmApi();
    bool stays = std::filesystem::exists(zmFuzzHome() + "/" + file);
    // The parse of the text the agent reads decides: a NUL may cut a file of
    // two lines short.
    if (stays == (enough == 1))
        std::abort();
    if (stays)
        std::filesystem::remove(zmFuzzHome() + "/" + file);

    std::string sent, want;
    for (const auto &[column, value] : pairs)
        if (head.size() + column.size() + value.size() + 2 <= ZM_META_MAX)
            want += column + "\n" + value + "\n";
    for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER)) {
        std::vector<zmDpRecord> dps;
        char err[ZM_ERR_LEN] = "";
        if (!zmDpFileRead(ZM_DP_FOLDER, name.c_str(), dps, err))
            std::abort();
        for (const zmDpRecord &dp : dps) {
            if (dp.type != 'm' || dp.payload.size() > ZM_META_MAX ||
                dp.payload.compare(0, head.size(), head) != 0)
                std::abort();
            sent += dp.payload.substr(head.size());
        }
        zmFileDelete((zmFuzzHome() + "/" ZM_DP_FOLDER "/" + name).c_str());
    }
    if (sent != want)
        std::abort();
    return 0;
}
