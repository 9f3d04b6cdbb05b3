// The page of the allowed list. Whatever it holds: every pair has both
// texts, each within 49 characters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "deskagent/commlist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string page(reinterpret_cast<const char *>(data), size);
    std::vector<zmAllowedNV> pairs;
    int found = zmAllowedParse(page.c_str(), &pairs);
    if (!found && !pairs.empty())
        std::abort();
    for (const zmAllowedNV &nv : pairs)
        if (nv.n.empty() || nv.v.empty() || nv.n.size() > 49 || nv.v.size() > 49)
            std::abort();
    return 0;
}
