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
// Without these values it reports 6.1, build 7601, workstation.
//
// The Windows directory is the value "SystemRoot" of the same key (what
// %SystemRoot% and %windir% expand to), else <platform root>/windows; the
// system directory is its "system32".
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/platform.h"

enum : ZmDword { ZM_VER_PLATFORM_WIN32_WINDOWS = 1, ZM_VER_PLATFORM_WIN32_NT = 2 };
enum : uint8_t { ZM_VER_NT_WORKSTATION = 1, ZM_VER_NT_DOMAIN_CONTROLLER = 2, ZM_VER_NT_SERVER = 3 };

struct ZmOsVersionInfo {
    ZmDword major = 0;
    ZmDword minor = 0;
    ZmDword build = 0;
    ZmDword platformId = 0;
    uint8_t productType = 0;
    std::string csdVersion;
};

// As GetVersionEx with the extended record: 1 and the record, or 0 when the
// version the registry names cannot be read (a malformed value).
int zmPlatGetVersionEx(ZmOsVersionInfo *out);

// The Windows directory and the system directory, without a trailing separator.
std::string zmPlatGetWindowsDirectory();
std::string zmPlatGetSystemDirectory();
