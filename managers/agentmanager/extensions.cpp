#include "managers/agentmanager/extensions.h"

#include "common/lines.h"

std::vector<std::string> zmExtEntries(const std::string &text)
{
    std::vector<std::string> entries;
    for (std::string &line : zmLines(text, zmLineEnd::OneCr)) {
        if (!line.empty())
            entries.push_back(std::move(line));
    }
    return entries;
}

std::string zmExtName(const std::string &entry)
{
    return entry.substr(0, entry.find('\t'));
}
