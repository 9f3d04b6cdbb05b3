// What the gateway takes from a gateway.ini the manager saved: the last value
// of each key, the lines read as the gateway reads them (common/gwini.h).
#pragma once

#include <map>
#include <string>

#include "common/gwini.h"

inline std::map<std::string, std::string> zmGwTestGatewayReads(const std::string &text)
{
    std::map<std::string, std::string> settings;
    for (const zmGwIniLine &line : zmGwIniRead(text, zmGwIniGatewayReader)) {
        if (line.setting)
            settings[line.key] = line.value;
    }
    return settings;
}
