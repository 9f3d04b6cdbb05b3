#include "zm/platform/osfacts.h"

#include <cstdlib>
#include <ctime>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/linux/collect_file.h"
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

// The suite names Windows keeps in ProductSuite, with their bits.
struct SuiteName {
    const char *name;
    uint16_t bit;
};
const SuiteName kSuites[] = {
    {"Small Business", ZM_VER_SUITE_SMALLBUSINESS},
    {"Enterprise", ZM_VER_SUITE_ENTERPRISE},
    {"BackOffice", ZM_VER_SUITE_BACKOFFICE},
    {"CommunicationServer", ZM_VER_SUITE_COMMUNICATIONS},
    {"Terminal Server", ZM_VER_SUITE_TERMINAL},
    {"Small Business(Restricted)", ZM_VER_SUITE_SMALLBUSINESS_RESTRICTED},
    {"EmbeddedNT", ZM_VER_SUITE_EMBEDDEDNT},
    {"DataCenter", ZM_VER_SUITE_DATACENTER},
    {"Personal", ZM_VER_SUITE_PERSONAL},
    {"Blade", ZM_VER_SUITE_BLADE},
    {"Embedded(Restricted)", ZM_VER_SUITE_EMBEDDED_RESTRICTED},
    {"Security Appliance", ZM_VER_SUITE_SECURITY_APPLIANCE},
    {"Storage Server", ZM_VER_SUITE_STORAGE_SERVER},
    {"Compute Server", ZM_VER_SUITE_COMPUTE_SERVER},
    {"WH Server", ZM_VER_SUITE_WH_SERVER},
};

// The suite mask of ProductSuite; names it does not know add nothing.
uint16_t suiteMask()
{
    ZmRegValue v;
    if (zmRegGet(kProductKey, "ProductSuite", &v) != ZM_ERROR_SUCCESS || v.type != ZM_REG_MULTI_SZ)
        return 0;
    uint16_t mask = 0;
    std::string all(v.data.begin(), v.data.end());
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos)
            end = all.size();
        std::string name = all.substr(at, end - at);
        for (const SuiteName &s : kSuites)
            if (!name.empty() && strcasecmp(name.c_str(), s.name) == 0)
                mask |= s.bit;
        at = end + 1;
    }
    return mask;
}

// The count of a CPU list such as "0-3,6,8-9"; 0 when it is not one.
ZmDword cpuListCount(std::string_view list)
{
    ZmDword count = 0;
    while (!list.empty() && (list.back() == '\n' || list.back() == ' '))
        list.remove_suffix(1);
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view part = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        size_t dash = part.find('-');
        uint64_t lo = 0, hi = 0;
        if (!zmCollectNumber(part.substr(0, dash), &lo))
            return 0;
        hi = lo;
        if (dash != std::string_view::npos && !zmCollectNumber(part.substr(dash + 1), &hi))
            return 0;
        if (hi < lo || hi - lo > 65535)
            return 0;
        count += static_cast<ZmDword>(hi - lo + 1);
    }
    return count;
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
    v.suiteMask = suiteMask();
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

ZmDword zmPlatProcessorTypeCode(const std::string &machine)
{
    if (machine == "i386")
        return 386;
    if (machine == "i486")
        return 486;
    if (machine == "x86_64" || machine == "amd64" || machine == "i586" || machine == "i686")
        return 586;
    return 0;
}

void zmPlatGetSystemInfo(ZmSystemInfo *out)
{
    ZmSystemInfo info;
    std::string online;
    if (zmCollectReadFile(zmPlatSysRoot() + "/devices/system/cpu/online", &online))
        info.processorCount = cpuListCount(online);
    if (info.processorCount == 0) {
        long n = sysconf(_SC_NPROCESSORS_ONLN);
        info.processorCount = n > 0 ? static_cast<ZmDword>(n) : 1;
    }
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0)
        info.pageSize = static_cast<ZmDword>(page);
    struct utsname u;
    if (uname(&u) == 0)
        info.processorType = zmPlatProcessorTypeCode(u.machine);
    *out = info;
}

std::string zmPlatGetTimeZoneName()
{
    tzset();
    // glibc sets `daylight` when the zone has any daylight-saving rule.
    const char *name = daylight ? tzname[1] : tzname[0];
    return name ? name : "";
}
