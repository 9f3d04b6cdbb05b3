#include "managers/agentmanager/localrecords.h"

#include "common/lines.h"
#include "managers/lib/functionsform.h"

namespace
{

// Entries of the lines that begin with key (case counts), from the fields
// after it; the name is field 1 and the value field 2.
std::vector<ZmSelectorEntry> entriesOf(const std::string &text, const std::string &key, size_t fieldsNeeded)
{
    std::vector<ZmSelectorEntry> entries;
    for (const std::string &line : zmLines(text, zmLineEnd::OneCr)) {
        if (line.compare(0, key.size(), key) != 0)
            continue;
        std::vector<std::string> fields = zmSplitAt(line.substr(key.size()), '\t');
        if (fields.size() < fieldsNeeded)
            continue;
        entries.push_back({fields[0], fields[1], std::move(fields)});
    }
    return entries;
}

} // namespace

std::vector<ZmSelectorEntry> zmUrlEntries(const std::string &ksCfg)
{
    return entriesOf(ksCfg, "UU:", 9);
}

std::vector<ZmSelectorEntry> zmIcaEntries(const std::string &ksCfg)
{
    return entriesOf(ksCfg, "II:", 5);
}

std::vector<ZmSelectorEntry> zmMappingEntries(const std::string &mapping)
{
    return entriesOf(mapping, "", 4);
}

const std::vector<ZmSelectorEntry> &zmCommonOids()
{
    static const std::vector<ZmSelectorEntry> oids = [] {
        const std::pair<const char *, const char *> pairs[] = {
            {"Profile", ".1.3.6.1.2.1.1"},
            {"Interface Speed", ".1.3.6.1.2.1.2.2.1.5"},
            {"Interface Type", ".1.3.6.1.2.1.2.2.1.3"},
            {"Interface Name", ".1.3.6.1.2.1.2.2.1.2"},
            {"In Packets", ".1.3.6.1.2.1.2.2.1.10"},
            {"Out Packets", ".1.3.6.1.2.1.2.2.1.16"},
            {"Mac to Bridge", ".1.3.6.1.2.1.17.4.3.1.2"},
            {"Port to Name", ".1.3.6.1.2.1.31.1.1.1.1"},
        };
        std::vector<ZmSelectorEntry> all;
        for (const auto &[name, oid] : pairs)
            all.push_back({name, oid, {name, oid}});
        return all;
    }();
    return oids;
}
