// A configuration comes from the server or, on the request road, from the
// agent: any text gives rows whose keys and fields hold no line end and
// never outgrow the text, and the wire form parses the same way.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/httptunnel/agentcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text = cfgTextFromWire(std::string(reinterpret_cast<const char *>(data), size));
    if (text.size() != size || text.find('\0') != std::string::npos)
        std::abort();
    size_t total = 0;
    for (const auto &[key, rows] : cfgTextToRows(text)) {
        if (key.find('\n') != std::string::npos || key.find(':') != std::string::npos)
            std::abort();
        for (const CfgRow &row : rows)
            for (const std::string &field : row) {
                if (field.find('\n') != std::string::npos || field.find('\t') != std::string::npos)
                    std::abort();
                total += field.size();
            }
    }
    if (total > size)
        std::abort();
    return 0;
}
