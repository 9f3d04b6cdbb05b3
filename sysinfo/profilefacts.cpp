#include "sysinfo/profilefacts.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "sysinfo/profilerec.h"
#include "zm/platform/net.h"
#include "zm/platform/registry.h"
#include "zm/platform/sysmem.h"
#include "zm/platform/utf8.h"

namespace
{

const char kUnknown[] = "Unknown";
const char kCpuKey[] = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char kMemoryKey[] = "System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
const char kProductKey[] = "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
const char kHotfixKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\Q246009";

struct CpuRow {
    const char *family;
    const char *model;
    const char *name;
    const char *vendor;
};

// The end row of each table has the family "-33".
const CpuRow kIntel[] = {
    {"4", "0", "486 DX-25/33", "Intel"},
    {"4", "1", "486 DX-50", "Intel"},
    {"4", "2", "486 SX", "Intel"},
    {"4", "3", "486 DX/2", "Intel"},
    {"4", "4", "486 SL", "Intel"},
    {"4", "5", "486 SX/2", "Intel"},
    {"4", "7", "486 DX/2-WB", "Intel"},
    {"4", "8", "486 DX/4", "Intel"},
    {"4", "9", "486 DX/4-WB", "Intel"},
    {"5", "0", "Pentium 60/66 A-step", "Intel"},
    {"5", "1", "Pentium 60/66", "Intel"},
    {"5", "2", "Pentium 75 - 200", "Intel"},
    {"5", "3", "OverDrive PODP5V83", "Intel"},
    {"5", "4", "Pentium MMX", "Intel"},
    {"5", "7", "Mobile Pentium 75 - 200", "Intel"},
    {"5", "8", "Mobile Pentium MMX", "Intel"},
    {"6", "0", "Pentium Pro A-step", "Intel"},
    {"6", "1", "Pentium Pro", "Intel"},
    {"6", "3", "Pentium II (Klamath)", "Intel"},
    {"6", "5", "Pentium II (Deschutes), Celeron (Covington), Mobile Pentium II (Dixon)", "Intel"},
    {"6", "6", "Mobile Pentium II, Celeron (Mendocino)", "Intel"},
    {"6", "7", "Pentium III (Katmai)", "Intel"},
    {"6", "8", "Pentium III (Coppermine)", "Intel"},
    {"6", "11", "Pentium(R) III CPU - S", "Intel"},
    {"15", "any", "Pentium IV", "Intel"},
    {"-33", "", "", ""},
};

// The names keep the micro sign as the single byte 0xB5 of the Windows
// Latin-1 code page, as the server expects it.
const CpuRow kAmd[] = {
    {"4", "3", "486 DX/2", "AMD"},
    {"4", "7", "486 DX/2-WB", "AMD"},
    {"4", "8", "486 DX/4", "AMD"},
    {"4", "9", "486 DX/4-WB", "AMD"},
    {"4", "14", "Am5x86-WT", "AMD"},
    {"4", "15", "Am5x86-WB", "AMD"},
    {"5", "0", "K5/SSA5", "AMD"},
    {"5", "1", "K5", "AMD"},
    {"5", "2", "K5", "AMD"},
    {"5", "3", "K5", "AMD"},
    {"5", "6", "K6", "AMD"},
    {"5", "7", "K6", "AMD"},
    {"5", "8", "K6-2", "AMD"},
    {"5", "9", "K6-3", "AMD"},
    {"5", "13", "K6-2+ or K6-III+", "AMD"},
    {"6", "0", "Athlon (25 \xB5m)", "AMD"},
    {"6", "1", "Athlon (25 \xB5m)", "AMD"},
    {"6", "2", "Athlon (18 \xB5m)", "AMD"},
    {"6", "3", "Duron", "AMD"},
    {"6", "4", "Athlon (Thunderbird)", "AMD"},
    {"6", "6", "Athlon (Palamino)", "AMD"},
    {"6", "7", "Duron (Morgan)", "AMD"},
    {"-33", "", "", ""},
};

void set(zmProfileEntry *entry, const std::string &text)
{
    zmProfileEntrySet(entry, text.c_str());
}

std::string printed(const char *format, unsigned long long n)
{
    char buf[32];
    snprintf(buf, sizeof buf, format, n);
    return buf;
}

// One value read with the 2048-byte buffer of the collectors; a longer one
// counts as unreadable.
bool queryValue(ZmHkey key, const char *name, ZmDword *type, std::vector<uint8_t> *data)
{
    data->assign(2048, 0);
    ZmDword size = static_cast<ZmDword>(data->size());
    if (zmRegQueryValueEx(key, name, type, data->data(), &size) != ZM_ERROR_SUCCESS)
        return false;
    data->resize(size);
    return true;
}

// The text of string data, up to its first zero.
std::string dataText(const std::vector<uint8_t> &data)
{
    std::string s(data.begin(), data.end());
    size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

void logUnreadable(const char *key, const char *name)
{
    zmDebugLog(&zmDbgProfile,
               "getRegInfo(): Error: Could not query register value 'HKEY_LOCAL_MACHINE\\%s\\%s'\n", key,
               name);
}

// The product type text of ProductOptions, for a plain version record.
bool productTypeText(std::string *out)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kProductKey, 0, ZM_KEY_QUERY_VALUE, &key) != ZM_ERROR_SUCCESS)
        return false;
    uint8_t buf[80];
    ZmDword size = sizeof buf, type = ZM_REG_NONE;
    ZmLong rc = zmRegQueryValueEx(key, "ProductType", &type, buf, &size);
    zmRegCloseKey(key);
    if (rc != ZM_ERROR_SUCCESS)
        return false;
    *out = dataText(std::vector<uint8_t>(buf, buf + size));
    return true;
}

bool hotfixPresent()
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kHotfixKey, 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS)
        return false;
    zmRegCloseKey(key);
    return true;
}

std::string ntEdition(const ZmOsVersionInfo &v)
{
    const uint16_t suite = v.suiteMask;
    switch (v.productType) {
    case ZM_VER_NT_WORKSTATION:
        if (v.major == 4)
            return "Workstation 4.0 ";
        return suite & ZM_VER_SUITE_PERSONAL ? "Home Edition " : "Professional ";
    case ZM_VER_NT_SERVER:
        if (v.major == 5 && v.minor == 2) {
            if (suite & ZM_VER_SUITE_DATACENTER)
                return "Datacenter Edition ";
            if (suite & ZM_VER_SUITE_ENTERPRISE)
                return "Enterprise Edition ";
            return suite == ZM_VER_SUITE_BLADE ? "Web Edition " : "Standard Edition ";
        }
        if (v.major == 5 && v.minor == 0) {
            if (suite & ZM_VER_SUITE_DATACENTER)
                return "Datacenter Server ";
            return suite & ZM_VER_SUITE_ENTERPRISE ? "Advanced Server " : "Server ";
        }
        return suite & ZM_VER_SUITE_ENTERPRISE ? "Server 4.0, Enterprise Edition " : "Server 4.0 ";
    default:
        return "";
    }
}

} // namespace

int zmOsNameFromVersion(const ZmOsVersionInfo &v, std::string *name, std::string *version)
{
    *name = kUnknown;
    *version = kUnknown;
    if (v.platformId == 0) {
        *name = "Microsoft Win32s";
        *version = "n/a";
        return 1;
    }
    if (v.platformId == ZM_VER_PLATFORM_WIN32_WINDOWS) {
        *version = "n/a";
        char c = v.csdVersion.size() > 1 ? v.csdVersion[1] : '\0';
        if (v.major == 4 && v.minor == 0)
            *name = std::string("Microsoft Windows 95 ") + (c == 'C' || c == 'B' ? "OSR2 " : "");
        else if (v.major == 4 && v.minor == 10)
            *name = std::string("Microsoft Windows 98 ") + (c == 'A' ? "SE " : "");
        else if (v.major == 4 && v.minor == 90)
            *name = "Microsoft Windows Millennium Edition";
        return 1;
    }
    if (v.platformId != ZM_VER_PLATFORM_WIN32_NT)
        return 1;
    if (v.major == 5 && v.minor == 2)
        *name = "Microsoft Windows Server 2003, ";
    else if (v.major == 5 && v.minor == 1)
        *name = "Microsoft Windows XP ";
    else if (v.major == 5 && v.minor == 0)
        *name = "Microsoft Windows 2000 ";
    else if (v.major <= 4)
        *name = "Microsoft Windows NT ";
    else if (v.major == 6)
        *name = v.productType == ZM_VER_NT_WORKSTATION ? "Microsoft Windows Vista, "
                                                       : "Microsoft Windows Longhorn, ";
    // A version the table does not know keeps "Unknown", without an edition.
    if (*name != kUnknown) {
        if (v.extended) {
            *name += ntEdition(v);
        } else {
            std::string type;
            if (!productTypeText(&type))
                return 0;
            if (strcasecmp(type.c_str(), "WINNT") == 0)
                *name += "Workstation ";
            else if (strcasecmp(type.c_str(), "LANMANNT") == 0)
                *name += "Server ";
            else if (strcasecmp(type.c_str(), "SERVERNT") == 0)
                *name += "Advanced Server ";
            *name += std::to_string(v.major) + "." + std::to_string(v.minor) + " ";
        }
    }
    unsigned build = v.build & 0xFFFF;
    std::vector<char> text(v.csdVersion.size() + 64);
    if (v.major == 4 && strcasecmp(v.csdVersion.c_str(), "Service Pack 6") == 0 && hotfixPresent())
        snprintf(text.data(), text.size(), "%u.%u.%u Service Pack 6a (Build %u)", v.major, v.minor, build,
                 build);
    else
        snprintf(text.data(), text.size(), "%u.%u.%u %s (Build %u)", v.major, v.minor, build,
                 v.csdVersion.c_str(), build);
    // The version's field holds 511 bytes: a longer text ends after the last
    // whole character that fits.
    version->assign(text.data(), zmUtf8Fit(text.data(), 511));
    return 1;
}

int getOSInfo(zmProfileRec *rec)
{
    std::string name = kUnknown, version = kUnknown;
    ZmOsVersionInfo v;
    int ok = zmPlatGetVersionEx(&v);
    if (ok)
        ok = zmOsNameFromVersion(v, &name, &version);
    set(&rec->osName, name);
    set(&rec->osVersion, version);
    set(&rec->osManufacturer, "Microsoft Corporation");
    return ok;
}

int getSystemInfo(zmProfileRec *rec)
{
    ZmSystemInfo info;
    zmPlatGetSystemInfo(&info);
    set(&rec->cpuCount, printed("%llu", info.processorCount));
    set(&rec->pageSize, printed("%llu", info.pageSize));
    set(&rec->cpuType, printed("%llu", info.processorType));

    std::string host = zmNetHostName();
    set(&rec->systemName, host.substr(0, 255));

    std::string err, ips;
    std::vector<std::string> list = zmGetLocalIps(&err);
    for (const std::string &ip : list)
        ips += (ips.empty() ? "" : ";") + ip;
    // No list at all (the address table failed and the registry has none).
    if (list.empty() && !err.empty())
        ips = "127.0.0.1";
    set(&rec->ipAddress, ips);

    set(&rec->systemDirectory, zmPlatGetSystemDirectory());
    set(&rec->windowsDirectory, zmPlatGetWindowsDirectory());
    set(&rec->timeZone, zmPlatGetTimeZoneName());
    return 1;
}

void zmCpuIdentify(const char *vendor, const char *identifier, std::string *vendorOut, std::string *nameOut)
{
    std::string family = "-1", model = "-1";
    zmStringArray tokens = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN] = "";
    if (identifier && zmTokenizeString(identifier, " ", '\\', &tokens, &count, err) && count > 5) {
        family = tokens[2];
        model = tokens[4];
    }
    zmStringArrayFree(tokens);
    *vendorOut = vendor ? vendor : "";
    *nameOut = identifier ? identifier : "";
    const CpuRow *table = nullptr;
    if (vendor && std::strcmp(vendor, "GenuineIntel") == 0) {
        *vendorOut = "Intel";
        table = kIntel;
    } else if (vendor && std::strcmp(vendor, "AuthenticAMD") == 0) {
        *vendorOut = "AMD";
        table = kAmd;
    }
    for (const CpuRow *row = table; row && std::strcmp(row->family, "-33") != 0; row++) {
        if (family == row->family && (model == row->model || std::strcmp(row->model, "any") == 0)) {
            *vendorOut = row->vendor;
            *nameOut = row->name;
            break;
        }
    }
}

int getRegInfo(zmProfileRec *rec)
{
    std::string mhz = kUnknown, cpuId = kUnknown, vendorId = kUnknown, pageFiles = kUnknown;
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kCpuKey, 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgProfile, "Error opening registry key 'HKEY_LOCAL_MACHINE\\%s'.\n", kCpuKey);
    } else {
        ZmDword type = ZM_REG_NONE;
        std::vector<uint8_t> data;
        if (queryValue(key, "~Mhz", &type, &data) && type == ZM_REG_DWORD && data.size() == 4) {
            mhz = printed("%llu", ZmDword(data[0]) | ZmDword(data[1]) << 8 | ZmDword(data[2]) << 16 |
                                      ZmDword(data[3]) << 24);
        } else {
            logUnreadable(kCpuKey, "~Mhz");
            mhz = "0";
        }
        std::string texts[2];
        const char *names[2] = {"Identifier", "VendorIdentifier"};
        for (int i = 0; i < 2; i++) {
            if (queryValue(key, names[i], &type, &data))
                texts[i] = dataText(data);
            else
                logUnreadable(kCpuKey, names[i]);
        }
        zmCpuIdentify(texts[1].c_str(), texts[0].c_str(), &vendorId, &cpuId);
        zmRegCloseKey(key);
    }
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, kMemoryKey, 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgProfile, "Error opening registry key 'HKEY_LOCAL_MACHINE\\%s'.\n", kMemoryKey);
    } else {
        ZmDword type = ZM_REG_NONE;
        std::vector<uint8_t> data;
        pageFiles.clear();
        if (queryValue(key, "PagingFiles", &type, &data)) {
            // The strings of the multi-string, each ended by a zero.
            std::string all(data.begin(), data.end());
            for (size_t at = 0; at < all.size();) {
                size_t end = all.find('\0', at);
                if (end == std::string::npos)
                    end = all.size();
                if (end > at)
                    pageFiles += (pageFiles.empty() ? "" : " ") + all.substr(at, end - at);
                at = end + 1;
            }
        } else {
            logUnreadable(kMemoryKey, "PagingFiles");
        }
        zmRegCloseKey(key);
    }
    set(&rec->cpuMhz, mhz);
    set(&rec->cpuId, cpuId);
    set(&rec->cpuVendorId, vendorId);
    set(&rec->pageFileLocation, pageFiles);
    return 1;
}

int zmMemoryTotals(std::string *physMb, std::string *virtMb, std::string *pageFileMb)
{
    ZmMemoryStatus m;
    if (!zmGlobalMemoryStatusEx(&m))
        return 0;
    uint64_t phys = m.totalPhys >> 20;
    if (phys % 16)
        phys = (phys / 16 + 1) * 16;
    *physMb = printed("%llu", phys);
    *virtMb = printed("%llu", (m.totalVirtual >> 20) + 1);
    *pageFileMb = printed("%llu", (m.totalPageFile >> 20) + 1);
    return 1;
}

int getMemoryInfo(zmProfileRec *rec)
{
    std::string phys = kUnknown, virt = kUnknown, page = kUnknown;
    int ok = zmMemoryTotals(&phys, &virt, &page);
    set(&rec->physicalMemory, phys);
    set(&rec->pageFileTotal, page);
    set(&rec->virtualMemory, virt);
    return ok;
}
