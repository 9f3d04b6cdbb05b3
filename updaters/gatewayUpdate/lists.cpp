#include "updaters/gatewayUpdate/lists.h"

#include <fstream>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
constexpr size_t ZM_UPDATE_ID_MAX = 255;
constexpr int ZM_UPDATE_LIST_CHECK_S = 5;

zmMutex g_tsMutex, g_ulMutex;
std::vector<std::string> g_clientIds, g_ips;

struct UpdateEntry {
    std::string id;
    bool present;
};
std::vector<UpdateEntry> g_updateList;
time_t g_ulLastCheck = -1, g_ulMTime = -1;
bool g_ulChecked = false;

std::vector<std::string> readLines(const std::string &path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The ".txt" form first, then the plain one.
std::vector<std::string> readOverrideLists(const char *name)
{
    std::string base = zmHomePath(std::string("override" ZM_PATH_SEP_STR) + name);
    std::vector<std::string> lines = readLines(base + ".txt");
    std::vector<std::string> more = readLines(base);
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

void logList(zmDebugRec **log, const char *title, const std::vector<std::string> &items)
{
    zmDebugLog(log, "%s", title);
    if (items.empty())
        zmDebugLog(log, "      Empty\n");
    for (const std::string &s : items)
        zmDebugLog(log, "      %s\n", s.c_str());
}
} // namespace

void zmGwListsInit()
{
    zmMutexInit(&g_tsMutex, "troubleshoot");
    zmMutexInit(&g_ulMutex, "updateList");
    zmMutexLock(&g_tsMutex, "zmGwListsInit");
    g_clientIds.clear();
    g_ips.clear();
    zmMutexUnlock(&g_tsMutex, "zmGwListsInit");
    zmMutexLock(&g_ulMutex, "zmGwListsInit");
    g_updateList.clear();
    g_ulLastCheck = g_ulMTime = -1;
    g_ulChecked = false;
    zmMutexUnlock(&g_ulMutex, "zmGwListsInit");
}

void zmTroubleshootLoad()
{
    std::vector<std::string> ids, ips;
    for (std::string &s : readOverrideLists("clientlist"))
        if (s.size() >= 2)
            ids.push_back(s);
    for (std::string &s : readOverrideLists("iplist"))
        if (zmIsDottedQuad(s.c_str(), nullptr))
            ips.push_back(s);
    zmMutexLock(&g_tsMutex, "zmTroubleshootLoad");
    g_clientIds = ids;
    g_ips = ips;
    zmMutexUnlock(&g_tsMutex, "zmTroubleshootLoad");
}

std::vector<std::string> zmTroubleshootItems(zmTsList list)
{
    zmMutexLock(&g_tsMutex, "zmTroubleshootItems");
    std::vector<std::string> out = list == zmTsList::Ip ? g_ips : g_clientIds;
    zmMutexUnlock(&g_tsMutex, "zmTroubleshootItems");
    return out;
}

void zmTroubleshootLog(zmDebugRec **gwLog, zmDebugRec **tsLog)
{
    zmDebugLog(gwLog, "The following will be logged to troubleshoot.dbg:\n");
    zmDebugLog(tsLog, "The following will appear in this log:\n");
    std::vector<std::string> ids = zmTroubleshootItems(zmTsList::ClientId);
    std::vector<std::string> ips = zmTroubleshootItems(zmTsList::Ip);
    for (zmDebugRec **log : {gwLog, tsLog}) {
        logList(log, "   Client ID List:\n", ids);
        logList(log, "   IP Address List:\n", ips);
    }
}

bool zmItemIsInList(const std::string &text, zmTsList list)
{
    zmMutexLock(&g_tsMutex, "zmItemIsInList");
    const std::vector<std::string> &items = list == zmTsList::Ip ? g_ips : g_clientIds;
    bool found = false;
    for (const std::string &s : items)
        if (s == text) {
            found = true;
            break;
        }
    zmMutexUnlock(&g_tsMutex, "zmItemIsInList");
    return found;
}

void zmUpdateListLog(const char *header, int lock, zmDebugRec **log)
{
    if (lock)
        zmMutexLock(&g_ulMutex, "zmUpdateListLog");
    zmDebugLog(log, "%s", header);
    int listed = 0;
    for (const UpdateEntry &e : g_updateList)
        if (e.present) {
            zmDebugLog(log, "  %s\n", e.id.c_str());
            ++listed;
        }
    if (!listed)
        zmDebugLog(log, "  None\n");
    if (lock)
        zmMutexUnlock(&g_ulMutex, "zmUpdateListLog");
}

void zmUpdateListLoad(const char *header, zmDebugRec **log)
{
    std::vector<std::string> lines = readLines(zmHomePath("state" ZM_PATH_SEP_STR "updatelist.sta"));
    zmMutexLock(&g_ulMutex, "zmUpdateListLoad");
    for (UpdateEntry &e : g_updateList)
        e.present = false;
    for (std::string &line : lines) {
        if (line.size() <= 3)
            continue;
        if (line.size() > ZM_UPDATE_ID_MAX)
            line.resize(ZM_UPDATE_ID_MAX);
        bool found = false;
        for (UpdateEntry &e : g_updateList)
            if (e.id == line) {
                e.present = found = true;
                break;
            }
        if (!found)
            g_updateList.push_back({line, true});
    }
    zmUpdateListLog(header, 0, log);
    zmMutexUnlock(&g_ulMutex, "zmUpdateListLoad");
}

int zmUpdateListCheck(const char *header, zmDebugRec **log)
{
    time_t now = zmPlatNow();
    bool due = !g_ulChecked || now >= g_ulLastCheck + ZM_UPDATE_LIST_CHECK_S || now < g_ulLastCheck;
    if (zmOverrideExists("updatelistchk", 1))
        due = true;
    if (!due)
        return 0;
    g_ulChecked = true;
    g_ulLastCheck = now;
    time_t mtime = zmFileMTime(zmHomePath("state" ZM_PATH_SEP_STR "updatelist.sta").c_str());
    if (mtime == g_ulMTime)
        return 0;
    g_ulMTime = mtime;
    zmUpdateListLoad(header, log);
    return 1;
}

bool zmUpdateListHas(const std::string &clientId)
{
    zmMutexLock(&g_ulMutex, "zmUpdateListHas");
    bool listed = false;
    for (const UpdateEntry &e : g_updateList)
        if (e.present && e.id == clientId) {
            listed = true;
            break;
        }
    zmMutexUnlock(&g_ulMutex, "zmUpdateListHas");
    return listed;
}

std::vector<std::string> zmUpdateListIds()
{
    zmMutexLock(&g_ulMutex, "zmUpdateListIds");
    std::vector<std::string> ids;
    for (const UpdateEntry &e : g_updateList)
        if (e.present)
            ids.push_back(e.id);
    zmMutexUnlock(&g_ulMutex, "zmUpdateListIds");
    return ids;
}
