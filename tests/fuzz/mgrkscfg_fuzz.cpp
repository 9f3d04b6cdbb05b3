// The agent manager's reading of the URL and ICA records of ks.cfg: any
// bytes read without harm, every entry holds the fields its dialog takes,
// and a record read again from its own fields gives the same entry.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "managers/agentmanager/localrecords.h"

namespace
{
void check(const std::vector<ZmSelectorEntry> &entries, const char *key, size_t fields)
{
    for (const ZmSelectorEntry &e : entries) {
        if (e.fields.size() < fields || e.name != e.fields[0] || e.value != e.fields[1])
            std::abort();
        std::string line = key;
        for (size_t i = 0; i < e.fields.size(); ++i) {
            if (e.fields[i].find_first_of("\t\n") != std::string::npos)
                std::abort();
            line += (i ? "\t" : "") + e.fields[i];
        }
        std::vector<ZmSelectorEntry> again =
            std::string(key) == "UU:" ? zmUrlEntries(line + "\n") : zmIcaEntries(line + "\n");
        // A last field ending in CR loses it to the line end; nothing else changes.
        const std::string &last = e.fields.back();
        if (again.size() != 1 || (again[0] != e && (last.empty() || last.back() != '\r')))
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    check(zmUrlEntries(text), "UU:", 9);
    check(zmIcaEntries(text), "II:", 5);
    return 0;
}
