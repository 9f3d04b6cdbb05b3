#include "updaters/gatewayUpdate/lists.h"

#include <fstream>
#include <unordered_set>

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
// What the list keeps of its file at most: far above the ids of one
// machine's agents, and a bound on what a broken writer can make it hold.
constexpr size_t ZM_UPDATE_LIST_BYTES = 16u * 1024 * 1024;
constexpr int ZM_UPDATE_LIST_CHECK_S = 5;

zmMutex g_tsMutex, g_ulMutex;
std::vector<std::string> g_clientIds, g_ips;

// The ids of the file as it was last read, in its order, and their index.
struct UpdateList {
    std::vector<std::string> ids;
    std::unordered_set<std::string> index;
};
UpdateList g_updateList;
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
    g_updateList = UpdateList();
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
    for (const std::string &id : g_updateList.ids)
        zmDebugLog(log, "  %s\n", id.c_str());
    if (g_updateList.ids.empty())
        zmDebugLog(log, "  None\n");
    if (lock)
        zmMutexUnlock(&g_ulMutex, "zmUpdateListLog");
}

void zmUpdateListLoad(const char *header, zmDebugRec **log)
{
    // Read and indexed without the mutex, which every login waits on; only
    // the finished list is swapped in under it.
    std::vector<std::string> lines = readLines(zmHomePath("state" ZM_PATH_SEP_STR "updatelist.sta"));
    UpdateList next;
    next.index.reserve(lines.size());
    size_t bytes = 0, left = 0;
    for (std::string &line : lines) {
        if (line.size() <= 3)
            continue;
        if (line.size() > ZM_UPDATE_ID_MAX) {
            zmDebugLog(
                log, "zmUpdateListLoad(): A client id of %zu characters is not taken: the longest is %zu.\n",
                line.size(), ZM_UPDATE_ID_MAX);
            continue;
        }
        if (bytes + line.size() > ZM_UPDATE_LIST_BYTES) {
            ++left;
            continue;
        }
        if (next.index.insert(line).second) {
            bytes += line.size();
            next.ids.push_back(std::move(line));
        }
    }
    if (left)
        zmDebugLog(log, "zmUpdateListLoad(): %zu client ids not taken: the list holds %zu bytes.\n", left,
                   ZM_UPDATE_LIST_BYTES);
    zmMutexLock(&g_ulMutex, "zmUpdateListLoad");
    std::swap(g_updateList, next);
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
    bool listed = g_updateList.index.count(clientId) != 0;
    zmMutexUnlock(&g_ulMutex, "zmUpdateListHas");
    return listed;
}

std::vector<std::string> zmUpdateListIds()
{
    zmMutexLock(&g_ulMutex, "zmUpdateListIds");
    std::vector<std::string> ids = g_updateList.ids;
    zmMutexUnlock(&g_ulMutex, "zmUpdateListIds");
    return ids;
}
