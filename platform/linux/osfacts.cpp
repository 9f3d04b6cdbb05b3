#include "zm/platform/osfacts.h"

#include <cstdlib>

#include "zm/platform/registry.h"

namespace
{
const char *const kVersionKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char *const kProductKey = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

// The text of an SZ value without its terminating zeros; false when absent.
bool regText(const char *key, const char *name, std::string *out)
{
    ZmRegValue v;
    if (zmRegGet(key, name, &v) != ZM_ERROR_SUCCESS)
        return false;
    if (v.type != ZM_REG_SZ && v.type != ZM_REG_EXPAND_SZ)
        return false;
    out->assign(v.data.begin(), v.data.end());
    while (!out->empty() && out->back() == '\0')
        out->pop_back();
    return true;
}

bool regDword(const char *key, const char *name, ZmDword *out)
{
    ZmRegValue v;
    if (zmRegGet(key, name, &v) != ZM_ERROR_SUCCESS || v.type != ZM_REG_DWORD || v.data.size() != 4)
        return false;
    *out = ZmDword(v.data[0]) | ZmDword(v.data[1]) << 8 | ZmDword(v.data[2]) << 16 | ZmDword(v.data[3]) << 24;
    return true;
}

// A whole unsigned decimal number of the text; false for anything else.
bool parseNumber(const std::string &s, ZmDword *out)
{
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = ZmDword(std::strtoul(s.c_str(), nullptr, 10));
    return true;
}
} // namespace

int zmPlatGetVersionEx(ZmOsVersionInfo *out)
{
    ZmOsVersionInfo v;
    v.platformId = ZM_VER_PLATFORM_WIN32_NT;
    v.major = 6;
    v.minor = 1;
    v.build = 7601;
    v.productType = ZM_VER_NT_WORKSTATION;

    ZmDword major = 0, minor = 0;
    std::string text;
    if (regDword(kVersionKey, "CurrentMajorVersionNumber", &major)) {
        v.major = major;
        v.minor = regDword(kVersionKey, "CurrentMinorVersionNumber", &minor) ? minor : 0;
    } else if (regText(kVersionKey, "CurrentVersion", &text)) {
        size_t dot = text.find('.');
        if (dot == std::string::npos || !parseNumber(text.substr(0, dot), &v.major) ||
            !parseNumber(text.substr(dot + 1), &v.minor))
            return 0;
    }
    if (regText(kVersionKey, "CurrentBuildNumber", &text) && !parseNumber(text, &v.build))
        return 0;
    regText(kVersionKey, "CSDVersion", &v.csdVersion);
    if (regText(kProductKey, "ProductType", &text)) {
        if (text == "WinNT")
            v.productType = ZM_VER_NT_WORKSTATION;
        else if (text == "LanmanNT")
            v.productType = ZM_VER_NT_DOMAIN_CONTROLLER;
        else if (text == "ServerNT")
            v.productType = ZM_VER_NT_SERVER;
        else
            return 0;
    }
    *out = v;
    return 1;
}

std::string zmPlatGetWindowsDirectory()
{
    std::string dir;
    if (!regText(kVersionKey, "SystemRoot", &dir) || dir.empty())
        dir = zmPlatRoot() + ZM_PATH_SEP_STR "windows";
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

std::string zmPlatGetSystemDirectory()
{
    return zmPlatGetWindowsDirectory() + ZM_PATH_SEP_STR "system32";
}
