// Test helper: what the spool holds, as the sender would read it.
#pragma once

#include <string>
#include <vector>

#include "common/spool.h"

// Payloads of the data points in the spool folder, in id order.
inline std::vector<std::string> zmTestSpoolPayloads()
{
    std::vector<std::string> out;
    for (const std::string &name : zmDpQueueList(ZM_DP_FOLDER)) {
        std::vector<zmDpRecord> dps;
        if (zmDpFileRead(ZM_DP_FOLDER, name.c_str(), dps, nullptr))
            for (const zmDpRecord &d : dps)
                out.push_back(d.payload);
    }
    return out;
}
