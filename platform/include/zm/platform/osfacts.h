// OS facts as Windows reports them: the version record of GetVersionEx.
//
// The layer reports the Windows version that the registry names, where
// Windows itself keeps it, so that an installation or a test can choose it:
//   HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion
//     "CurrentMajorVersionNumber", "CurrentMinorVersionNumber" (DWORD), else
//     "CurrentVersion" (text "major.minor"); "CurrentBuildNumber" (text),
//     "CSDVersion" (text)
//   HKLM\SYSTEM\CurrentControlSet\Control\ProductOptions
//     "ProductType": "WinNT" workstation, "ServerNT" server, "LanmanNT"
//     domain controller
//     "ProductSuite" (multi-string of suite names: "Enterprise", "DataCenter",
//     "Personal", ...), the suite mask
// Without these values it reports 6.1, build 7601, workstation, no suite.
//
// The Windows directory is the value "SystemRoot" of the same key (what
// %SystemRoot% and %windir% expand to), else <platform root>/windows; the
// system directory is its "system32".
//
// Also GetSystemInfo's processor count, page size and legacy processor-type
// code, and the local time zone's name as the C runtime's tzset gives it.
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/platform.h"

enum : ZmDword { ZM_VER_PLATFORM_WIN32_WINDOWS = 1, ZM_VER_PLATFORM_WIN32_NT = 2 };
enum : uint8_t { ZM_VER_NT_WORKSTATION = 1, ZM_VER_NT_DOMAIN_CONTROLLER = 2, ZM_VER_NT_SERVER = 3 };
// Suite bits of the extended record.
enum : uint16_t {
    ZM_VER_SUITE_SMALLBUSINESS = 0x0001,
    ZM_VER_SUITE_ENTERPRISE = 0x0002,
    ZM_VER_SUITE_BACKOFFICE = 0x0004,
    ZM_VER_SUITE_COMMUNICATIONS = 0x0008,
    ZM_VER_SUITE_TERMINAL = 0x0010,
    ZM_VER_SUITE_SMALLBUSINESS_RESTRICTED = 0x0020,
    ZM_VER_SUITE_EMBEDDEDNT = 0x0040,
    ZM_VER_SUITE_DATACENTER = 0x0080,
    ZM_VER_SUITE_PERSONAL = 0x0200,
    ZM_VER_SUITE_BLADE = 0x0400,
    ZM_VER_SUITE_EMBEDDED_RESTRICTED = 0x0800,
    ZM_VER_SUITE_SECURITY_APPLIANCE = 0x1000,
    ZM_VER_SUITE_STORAGE_SERVER = 0x2000,
    ZM_VER_SUITE_COMPUTE_SERVER = 0x4000,
    ZM_VER_SUITE_WH_SERVER = 0x8000,
};

struct ZmOsVersionInfo {
    ZmDword major = 0;
    ZmDword minor = 0;
    ZmDword build = 0;
    ZmDword platformId = 0;
    uint8_t productType = 0;
    uint16_t suiteMask = 0;
    std::string csdVersion;
    // 1: the extended record (product type and suite mask are valid). The
    // layer always gives it, as every Windows since NT 4 SP6 does; callers
    // keep the path for a plain record.
    int extended = 1;
};

// As GetVersionEx with the extended record: 1 and the record, or 0 when the
// version the registry names cannot be read (a malformed value).
int zmPlatGetVersionEx(ZmOsVersionInfo *out);

// The Windows directory and the system directory, without a trailing separator.
std::string zmPlatGetWindowsDirectory();
std::string zmPlatGetSystemDirectory();

// GetSystemInfo's facts. The processor count is that of the online
// processors (<sys>/devices/system/cpu/online, else the C library's count).
// The processor type is the legacy code a 32-bit program sees: 586 on x86 and
// x86-64 machines (386 and 486 on those machine names), 0 on others.
struct ZmSystemInfo {
    ZmDword processorCount = 1;
    ZmDword pageSize = 4096;
    ZmDword processorType = 0;
};
void zmPlatGetSystemInfo(ZmSystemInfo *out);
// The legacy processor-type code of a machine name as uname gives it.
ZmDword zmPlatProcessorTypeCode(const std::string &machine);

// The local time zone's name after tzset: the daylight-saving name when the
// zone has daylight-saving rules at all (whatever the date), else the
// standard name.
std::string zmPlatGetTimeZoneName();
