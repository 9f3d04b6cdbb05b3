#include "common/hostfacts.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>

#include "zm/platform/clock.h"

#include "common/home.h"
#include "common/log.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"

namespace
{
std::atomic<bool> g_view64{false};
std::atomic<ZmInternalAlertFn> g_alertHook{nullptr};
std::atomic<ZmAddrTableFn> g_addrTable{nullptr};
std::atomic<bool> g_noAddrAlerted{false};

const int kRegAttempts = 4;
const ZmDword kRegTextMax = 256;

void raiseAlert(const char *text)
{
    if (ZmInternalAlertFn fn = g_alertHook.load())
        fn(text);
}

// The first line of a file without its line end; false when the file is
// missing or its first line is empty.
bool firstLine(const std::string &path, std::string *out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    line.resize(zmUtf8Fit(line, 2047));
    if (line.empty())
        return false;
    // What it names goes on the wire.
    *out = zmUtf8Mend(line);
    return true;
}

// Text data without its terminating zero (and anything after one).
bool isLoopbackOrNone(const std::string &addr)
{
    return addr == "0.0.0.0" || addr.rfind("127.", 0) == 0;
}

int systemAddrTable(std::vector<std::string> *addrs, std::string *err)
{
    ZmDword code = zmNetLocalIpv4(addrs);
    if (code == 0)
        return 1;
    *err = zmPlatErrorText(code);
    if (err->empty())
        *err = "GetIpAddrTable failed with error " + std::to_string(code) + "\n";
    return 0;
}

// The strings of a REG_MULTI_SZ value; empty when it cannot be read.
std::vector<std::string> regMulti(const std::string &key, const char *name)
{
    std::vector<std::string> out;
    ZmRegValue v;
    if (zmRegGet(key, name, &v) != ZM_ERROR_SUCCESS || v.type != ZM_REG_MULTI_SZ)
        return out;
    std::string cur;
    for (uint8_t c : v.data) {
        if (c == 0) {
            if (cur.empty())
                break;
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(char(c));
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

bool keyExists(const std::string &sub)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(ZM_HKEY_LOCAL_MACHINE, sub.c_str(), 0, ZM_KEY_READ, &key) != ZM_ERROR_SUCCESS)
        return false;
    zmRegCloseKey(key);
    return true;
}

// Registry access that another process may briefly block: up to 4 attempts
// one second apart.
template <class Attempt> int withRetries(Attempt attempt)
{
    for (int n = 1; n <= kRegAttempts; ++n) {
        if (attempt())
            return 1;
        if (n < kRegAttempts)
            zmPlatSleep(1000);
    }
    return 0;
}

int regSetWithRetry(const char *subKey, const char *name, const std::string &text)
{
    return withRetries([&] { return zmRegSetString(ZM_HKEY_LOCAL_MACHINE, subKey, name, text); });
}
} // namespace

// --- OS id -----------------------------------------------------------------

std::string zmOsIdFromVersion(const ZmOsVersionInfo &v)
{
    if (v.platformId != ZM_VER_PLATFORM_WIN32_NT)
        return "Unknown";
    bool workstation = v.productType == ZM_VER_NT_WORKSTATION;
    if (v.major <= 4)
        return "Win32_NT";
    if (v.major == 5) {
        switch (v.minor) {
        case 0:
            return "Win32_2000";
        case 1:
            return "Win32_XP";
        case 2:
            return "Win32_2003";
        default:
            return "Unknown";
        }
    }
    if (v.major == 6) {
        if (v.minor == 0)
            return workstation ? "Win32_Vista" : "Win32_2008";
        if (v.minor == 1)
            return workstation ? "Win32_7" : "Win32_2008";
        return "Unknown";
    }
    if (v.major == 7)
        return "Win32_7";
    return "Unknown";
}

int zmOsIdDetect(std::string *osId)
{
    ZmOsVersionInfo v;
    if (!zmPlatGetVersionEx(&v))
        return 0;
    *osId = zmOsIdFromVersion(v);
    return 1;
}

int zmOsIdRead(std::string *osId)
{
    if (firstLine(zmHomePath("osid"), osId) || firstLine(zmHomePath("osid.txt"), osId))
        return 1;
    return zmOsIdDetect(osId);
}

// --- local addresses --------------------------------------------------------

void zmHostFactsSetAddrTable(ZmAddrTableFn fn)
{
    g_addrTable = fn;
}
void zmHostFactsSetAlertHook(ZmInternalAlertFn fn)
{
    g_alertHook = fn;
}
void zmLocalIpAlertReset()
{
    g_noAddrAlerted = false;
}

std::vector<std::string> zmGetLocalIpsFromRegistry()
{
    std::vector<std::string> out;
    ZmRegValue route;
    if (zmRegGet("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Linkage\\", "Route", &route) !=
            ZM_ERROR_SUCCESS ||
        route.type != ZM_REG_MULTI_SZ)
        return out;
    std::string names = zmMultiSzToText(route.data.data(), route.data.size());
    size_t pos = 0;
    while (pos <= names.size()) {
        size_t sp = names.find(' ', pos);
        std::string adapter = names.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
        pos = sp == std::string::npos ? names.size() + 1 : sp + 1;
        if (adapter.empty())
            continue;
        std::string key = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + adapter;
        if (!keyExists(key)) {
            key = "SYSTEM\\CurrentControlSet\\Services\\" + adapter + "\\Parameters\\Tcpip";
            if (!keyExists(key))
                continue;
        }
        bool found = false;
        for (const std::string &a : regMulti("HKLM\\" + key, "IPAddress")) {
            if (a != "127.0.0.1" && a != "0.0.0.0") {
                out.push_back(a);
                found = true;
            }
        }
        std::string a;
        if (!found && zmRegGetText("HKLM\\" + key, "DhcpIPAddress", &a) == ZM_ERROR_SUCCESS) {
            if (!a.empty() && a != "127.0.0.1" && a != "0.0.0.0")
                out.push_back(a);
        }
    }
    return out;
}

std::vector<std::string> zmGetLocalIps(std::string *err)
{
    std::vector<std::string> table, out;
    ZmAddrTableFn fn = g_addrTable.load();
    std::string e;
    if ((fn ? fn : systemAddrTable)(&table, &e)) {
        for (const std::string &a : table) {
            if (!isLoopbackOrNone(a) && std::find(out.begin(), out.end(), a) == out.end())
                out.push_back(a);
        }
    } else if (err) {
        *err = e;
    }
    if (out.empty())
        out = zmGetLocalIpsFromRegistry();
    return out;
}

void zmLocalIpText(std::string *text)
{
    std::string err;
    std::vector<std::string> ips = zmGetLocalIps(&err);
    if (!ips.empty()) {
        // The alert with an empty text closes the earlier no-address alert.
        if (g_noAddrAlerted)
            raiseAlert("");
        text->clear();
        for (size_t i = 0; i < ips.size(); ++i) {
            if (i)
                text->push_back(';');
            *text += ips[i];
        }
        return;
    }
    *text = "127.0.0.1";
    if (!g_noAddrAlerted.exchange(true))
        raiseAlert("Could not detect local ip addresses.");
}

int zmGetMacAddress(std::string *mac)
{
    std::string m = zmNetMacAddress();
    if (m.empty())
        return 0;
    *mac = m;
    return 1;
}

std::string zmComputerName()
{
    std::string name = zmNetComputerName();
    return name.empty() ? "UNKNOWN" : name;
}

// --- registry ---------------------------------------------------------------

void zmRegSetView64(bool on)
{
    g_view64 = on;
}

int zmRegSetString(ZmHkey root, const char *subKey, const char *name, const std::string &text)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(root, subKey, 0, ZM_KEY_ALL_ACCESS, &key) != ZM_ERROR_SUCCESS)
        return 0;
    std::string data = text;
    data.push_back('\0');
    ZmLong rc = zmRegSetValueEx(key, name, ZM_REG_EXPAND_SZ, reinterpret_cast<const uint8_t *>(data.data()),
                                ZmDword(data.size()));
    zmRegCloseKey(key);
    return rc == ZM_ERROR_SUCCESS ? 1 : 0;
}

int zmRegSetInt(ZmHkey root, const char *subKey, const char *name, ZmDword number)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(root, subKey, 0, ZM_KEY_WRITE, &key) != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgAgent, "zmRegSetInt(): RegOpenKeyEx() failed.\n");
        return 0;
    }
    uint8_t data[4] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16), uint8_t(number >> 24)};
    ZmLong rc = zmRegSetValueEx(key, name, ZM_REG_DWORD, data, sizeof data);
    zmRegCloseKey(key);
    if (rc != ZM_ERROR_SUCCESS) {
        zmDebugLog(&zmDbgAgent, "zmRegSetInt(): RegSetValueEx() failed.\n");
        return 0;
    }
    return 1;
}

int zmRegGetStringOnce(ZmHkey root, const char *subKey, const char *name, std::string *out)
{
    ZmHkey key = nullptr;
    if (zmRegOpenKeyEx(root, subKey, 0, ZM_KEY_QUERY_VALUE, &key) != ZM_ERROR_SUCCESS)
        return 0;
    ZmLong rc = zmRegQueryText(key, name, kRegTextMax, out);
    zmRegCloseKey(key);
    return rc == ZM_ERROR_SUCCESS ? 1 : 0;
}

int zmRegGetString(ZmHkey root, const char *subKey, const char *name, std::string *out)
{
    return withRetries([&] { return zmRegGetStringOnce(root, subKey, name, out); });
}

ZmDword zmRegGetDword(ZmHkey root, const char *subKey, const char *name)
{
    ZmHkey key = nullptr;
    ZmDword access = ZM_KEY_READ | (g_view64 ? ZmDword(ZM_KEY_WOW64_64KEY) : ZmDword(0));
    if (zmRegOpenKeyEx(root, subKey, 0, access, &key) != ZM_ERROR_SUCCESS)
        return 0;
    uint8_t data[4] = {0, 0, 0, 0};
    ZmDword size = sizeof data, type = ZM_REG_NONE;
    ZmLong rc = zmRegQueryValueEx(key, name, &type, data, &size);
    zmRegCloseKey(key);
    if (rc != ZM_ERROR_SUCCESS || type != ZM_REG_DWORD || size != 4)
        return 0;
    return ZmDword(data[0]) | ZmDword(data[1]) << 8 | ZmDword(data[2]) << 16 | ZmDword(data[3]) << 24;
}

int zmRegSetHomeDir(const std::string &path)
{
    return regSetWithRetry(ZM_AGENT_SERVICE_KEY, "home_dir", path);
}

int zmRegSetDisplayVersion(const std::string &version)
{
    return regSetWithRetry(ZM_AGENT_UNINSTALL_KEY, "DisplayVersion", version);
}

std::string zmRegGetAgentType()
{
    std::string type;
    if (zmRegGetString(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY, "agent_type", &type))
        return type;
    return ZM_AGENT_TYPE_DEFAULT;
}

int zmRegGetHomeDir(std::string *home)
{
    return zmRegGetString(ZM_HKEY_LOCAL_MACHINE, ZM_AGENT_SERVICE_KEY, "home_dir", home);
}

int zmRegGetServiceHomeDir(const char *service, std::string *home)
{
    if (!service || !*service || std::strchr(service, '\\'))
        return 0;
    std::string key = std::string("SYSTEM\\CurrentControlSet\\Services\\") + service;
    return zmRegGetString(ZM_HKEY_LOCAL_MACHINE, key.c_str(), "home_dir", home);
}

std::string zmMultiSzToText(const uint8_t *data, size_t size)
{
    std::string out;
    size_t n = std::min<size_t>(size, 255);
    bool sep = false;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == 0) {
            if (i + 1 < n && data[i + 1] == 0)
                break;
            sep = true;
            continue;
        }
        // A byte that the 7-bit cut turns into a zero is no separator.
        char c = char(data[i] & 0x7F);
        if (c == '"' || c == '\0')
            continue;
        if (sep && !out.empty())
            out.push_back(' ');
        sep = false;
        out.push_back(c);
    }
    return out;
}
