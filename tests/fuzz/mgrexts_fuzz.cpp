// The agent manager's reading of the agent's extension state file: any
// bytes read without harm, no entry is empty or holds a line feed, and the
// name of an entry is its text before the first TAB.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "managers/agentmanager/extensions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    for (const std::string &entry : zmExtEntries(text)) {
        if (entry.empty() || entry.find('\n') != std::string::npos)
            std::abort();
        std::string name = zmExtName(entry);
        if (entry.compare(0, name.size(), name) != 0 || name.find('\t') != std::string::npos)
            std::abort();
    }
    return 0;
}
