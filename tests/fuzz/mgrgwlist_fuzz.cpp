// The gateway manager's troubleshooting lists: a cleaned list cleans to
// itself, and holds only trimmed, non-empty entries, each ended by CR LF.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "managers/gatewaymanager/gwtests.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::string clean = zmGwNormalizeList(text);
    if (zmGwNormalizeList(clean) != clean)
        std::abort();
    size_t start = 0;
    while (start < clean.size()) {
        size_t end = clean.find("\r\n", start);
        if (end == std::string::npos || end == start)
            std::abort();
        std::string entry = clean.substr(start, end - start);
        if (entry.front() == ' ' || entry.back() == ' ' || entry.find('\n') != std::string::npos)
            std::abort();
        zmGwListIpValid(entry);
        start = end + 2;
    }
    return 0;
}
