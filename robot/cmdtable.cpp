#include "robot/cmdtable.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sishelp.h"
#include "common/strings.h"
#include "zm/platform/platform.h"

namespace
{

const char *const kWindows[] = {
    "account disable",
    "account enable",
    "account list",
    "addon script",
    "application list",
    "beta off",
    "beta on",
    "beta summary",
    "capture screen",
    "chart cpu",
    "chart cpu (past hour)",
    "chart disk usage",
    "chart disk usage (past hour)",
    "chart memory",
    "chart memory (past hour)",
    "citrix apps",
    "citrix qfarm",
    "citrix servers",
    "citrix sessions",
    "citrix zones",
    "custom script",
    "eventlog",
    "file/folder size",
    "ipconfig",
    "iphone_apps",
    "iphone_eventlog",
    "iphone_perf",
    "iphone_procs",
    "iphone_services",
    "iphone_task_manager",
    "iphone_users",
    "ks gwupurl",
    "ks summary",
    "launch internet explorer",
    "netstat",
    "ping",
    "port listening",
    "power off",
    "process detail",
    "process kill",
    "process kill pid",
    "process list",
    "product script",
    "rc-reset",
    "rc-start",
    "rc-stop",
    "reboot",
    "robot restart",
    "robot summary",
    "robot update allow",
    "send notification",
    "service list",
    "service restart",
    "service start",
    "service stop",
    "system profile",
    "tcp port check",
    "terminal server reset session",
    "terminal server sessions",
    "text log",
    "top",
    "top io",
    "traceroute",
    "url check",
    "vitals",
    "wake on lan",
    "who",
    "windows firewall disable",
    "windows firewall enable",
    "windows firewall summary",
};
const char *const kUnix[] = {"bdf",    "cat",     "df", "du", "find", "ifconfig",
                             "iostat", "lanscan", "ls", "ps", "sar",  "vmstat"};

constexpr size_t kCount = sizeof kWindows / sizeof kWindows[0] + sizeof kUnix / sizeof kUnix[0];
zmCmdTableEntry g_table[kCount];
std::once_flag g_built;

struct Seen {
    time_t mtime = -1;
    uint32_t crc = 0xffffffffu;
};
Seen g_allow, g_deny;

// A changed file: its time first, then its CRC-32 (text mode).
bool changed(const std::string &path, Seen *seen)
{
    time_t m = zmFileMTime(path.c_str());
    if (m == seen->mtime)
        return false;
    seen->mtime = m;
    uint32_t crc = zmFileCrc32(path.c_str(), 0);
    if (crc == seen->crc)
        return false;
    seen->crc = crc;
    return true;
}

std::vector<std::string> tokens(const std::string &path)
{
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, decltype(&std::free)> text(zmFileReadAlloc(path.c_str(), err), &std::free);
    if (!text)
        return {};
    return zmTokenizeFields(text.get(), "\n", '\0');
}

zmCmdTableEntry *findToken(std::string token)
{
    std::vector<char> t(token.begin(), token.end());
    t.push_back('\0');
    zmTrim(t.data());
    zmStrToLower(t.data());
    return zmCmdTableFind(t.data());
}

} // namespace

void zmCmdTableBuild()
{
    std::call_once(g_built, [] {
        std::vector<std::pair<const char *, int>> names;
        for (const char *n : kWindows)
            names.push_back({n, 0});
        for (const char *n : kUnix)
            names.push_back({n, 1});
        // Ascending by bytes, as the table is searched and shown.
        std::sort(names.begin(), names.end(),
                  [](const auto &a, const auto &b) { return std::strcmp(a.first, b.first) < 0; });
        for (size_t i = 0; i < kCount; ++i) {
            zmStrCopyN(g_table[i].name, names[i].first, sizeof g_table[i].name);
            g_table[i].unixOnly = names[i].second;
        }
    });
    for (zmCmdTableEntry &e : g_table)
        e.allowed.store(1, std::memory_order_release);
}

zmCmdTableEntry *zmCmdTableFind(const char *name)
{
    if (!name)
        return nullptr;
    for (zmCmdTableEntry &e : g_table)
        if (std::strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

size_t zmCmdTableSize()
{
    return kCount;
}

zmCmdTableEntry *zmCmdTableAt(size_t index)
{
    return index < kCount ? &g_table[index] : nullptr;
}

int zmCmdAccessCheck(zmDebugRec **log)
{
    std::string allow = zmHomePath("override" ZM_PATH_SEP_STR "cmd.allow");
    std::string deny = zmHomePath("override" ZM_PATH_SEP_STR "cmd.deny");
    bool access = false;
    if (changed(allow, &g_allow)) {
        std::vector<std::string> list = tokens(allow);
        if (!list.empty()) {
            for (zmCmdTableEntry &e : g_table)
                e.allowed.store(0, std::memory_order_release);
            for (const std::string &t : list)
                if (zmCmdTableEntry *e = findToken(t))
                    e->allowed.store(1, std::memory_order_release);
            access = true;
        }
    }
    // The deny list counts only while no allow list names anything.
    if (!access && (!zmPathExists(allow.c_str()) || g_allow.crc == 0) && changed(deny, &g_deny)) {
        for (zmCmdTableEntry &e : g_table)
            e.allowed.store(1, std::memory_order_release);
        for (const std::string &t : tokens(deny))
            if (zmCmdTableEntry *e = findToken(t))
                e->allowed.store(0, std::memory_order_release);
        access = true;
    }
    if (access)
        zmCmdAccessLog(log);
    return access ? 1 : 0;
}

void zmCmdAccessLog(zmDebugRec **log)
{
    char line[96];
    std::string text = "Command access has changed:\n";
    std::snprintf(line, sizeof line, "%s %s\n", "      Command       ", "Allow");
    text += line;
    std::snprintf(line, sizeof line, "%s %s\n", "--------------------", "-----");
    text += line;
    for (zmCmdTableEntry &e : g_table) {
        // "%20s": right-aligned in 20 columns, longer names whole.
        std::string name = e.name;
        if (name.size() < 20)
            name.insert(0, 20 - name.size(), ' ');
        text += name + (e.allowed.load(std::memory_order_acquire) ? " True\n" : " False\n");
    }
    zmDebugLog2(log, "%s", text.c_str());
}

void zmCmdAccessReset()
{
    g_allow = Seen{};
    g_deny = Seen{};
}
