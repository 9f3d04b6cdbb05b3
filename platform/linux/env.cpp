#include "zm/platform/env.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zm/platform/osfacts.h"

int zmPlatGetEnvironmentVariable(const char *name, std::string *value)
{
    if (!name || !*name)
        return 0;
    if (strcasecmp(name, "SystemRoot") == 0 || strcasecmp(name, "windir") == 0) {
        *value = zmPlatGetWindowsDirectory();
        return 1;
    }
    const char *v = std::getenv(name);
    if (!v)
        return 0;
    *value = v;
    return 1;
}

std::string zmPlatWindowsFolder(bool emptyIsUnset)
{
    const char *env = std::getenv("WINDIR");
    if (env && (*env || !emptyIsUnset))
        return env;
    std::string folder;
    zmPlatGetEnvironmentVariable("WINDIR", &folder);
    return folder;
}

std::string zmPlatExpandEnvironmentText(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string::npos;
        if (end == std::string::npos) {
            out += text[i++];
            continue;
        }
        // An unset name is copied with both its percent signs.
        std::string value;
        if (end > i + 1 && zmPlatGetEnvironmentVariable(text.substr(i + 1, end - i - 1).c_str(), &value))
            out += value;
        else
            out += text.substr(i, end + 1 - i);
        i = end + 1;
    }
    return out;
}

ZmDword zmPlatExpandEnvironmentStrings(const char *text, char *out, ZmDword size)
{
    if (!text)
        return 0;
    std::string expanded = zmPlatExpandEnvironmentText(text);
    ZmDword needed = static_cast<ZmDword>(expanded.size() + 1);
    if (out && needed <= size)
        std::memcpy(out, expanded.c_str(), needed);
    return needed;
}
