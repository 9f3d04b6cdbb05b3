// The agent manager's reading of the virtual-agent mapping file: any bytes
// read without harm, every entry has name, address and community, and no
// field holds a TAB or a line break.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "managers/agentmanager/localrecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const ZmSelectorEntry &e : zmMappingEntries(text)) {
        if (e.fields.size() < 4 || e.name != e.fields[0] || e.value != e.fields[1])
            std::abort();
        for (const std::string &f : e.fields) {
            if (f.find_first_of("\t\n") != std::string::npos)
                std::abort();
        }
    }
    return 0;
}
