#include "managers/agentmanager/extensions.h"

#include "managers/lib/functionsform.h"

std::vector<std::string> zmExtEntries(const std::string &text)
{
    std::vector<std::string> entries;
    for (std::string &line : ZmFunctionsForm::zmSplitLines(text)) {
        if (!line.empty())
            entries.push_back(std::move(line));
    }
    return entries;
}

std::string zmExtName(const std::string &entry)
{
    return entry.substr(0, entry.find('\t'));
}
