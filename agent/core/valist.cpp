#include "agent/core/valist.h"

#include <atomic>
#include <unordered_map>

#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/registry.h"

zmMutex g_zmVaMutex;

namespace
{
std::vector<std::unique_ptr<zmVaCfgRec>> g_entries;
// The entries by client id, kept with them under the mutex.
std::unordered_map<std::string, zmVaCfgRec *> g_byId;
std::atomic<int> g_changed{0};
std::atomic<time_t> g_checkTime{0};
std::atomic<uint64_t> g_stamp{0};
std::atomic<void (*)(const char *)> g_printHook{nullptr};

std::vector<std::string> split(const std::string &text, const char *delim)
{
    std::vector<std::string> out;
    zmStringArray array = nullptr;
    int count = 0;
    char err[ZM_ERR_LEN] = "";
    if (!text.empty() && zmTokenizeString(text.c_str(), delim, '\\', &array, &count, err)) {
        for (int i = 0; i < count; i++)
            out.emplace_back(array[i]);
    }
    zmStringArrayFree(array);
    return out;
}

zmVaCfgRec *find(const std::string &id)
{
    auto it = g_byId.find(id);
    return it == g_byId.end() ? nullptr : it->second;
}
} // namespace

void zmVaListInit()
{
    zmMutexInit(&g_zmVaMutex, "virtualAgent");
    zmMutexLock(&g_zmVaMutex, "zmVaListInit");
    g_entries.clear();
    g_byId.clear();
    zmMutexUnlock(&g_zmVaMutex, "zmVaListInit");
    g_changed = 0;
    g_checkTime = 0;
    g_stamp = 0;
}

bool zmVaIdIsPlain(const std::string &id)
{
    if (id.empty() || id == "." || id.find("..") != std::string::npos)
        return false;
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

std::string zmVaDefaultCommunity()
{
    std::string community;
    if (zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, "SOFTWARE\\Brightfold\\Zemra", "SnmpCommunity",
                           &community) &&
        !community.empty())
        return community;
    return ZM_VA_DEFAULT_COMMUNITY;
}

int zmVaListParse(const std::string &text)
{
    const std::string defaultCommunity = zmVaDefaultCommunity();
    for (auto &e : g_entries)
        e->removed = 1;
    int taken = 0;
    for (std::string line : split(text, "\n")) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> f = split(line, "\t");
        if (f.size() < 3)
            continue;
        if (!zmVaIdIsPlain(f[0])) {
            zmDebugLog(&zmDbgAgent,
                       "zmVaListParse(): Refusing virtual agent id '%s': it is not a plain name.\n",
                       f[0].c_str());
            continue;
        }
        std::string community = f.size() > 3 ? f[3] : defaultCommunity;
        zmVaCfgRec *e = find(f[0]);
        bool added = false;
        if (!e) {
            g_entries.push_back(std::make_unique<zmVaCfgRec>());
            e = g_entries.back().get();
            e->clientId = f[0];
            g_byId[e->clientId] = e;
            added = true;
        }
        e->removed = 0;
        e->pingHost = f[1];
        e->snmpHost = f[2];
        e->community = community;
        taken++;
        if (auto hook = g_printHook.load(); added && hook)
            hook("zmVaCfgAddWithIps");
    }
    for (auto &e : g_entries)
        if (e->removed)
            e->crc = ZM_VA_CRC_REMOVED;
    return taken;
}

void zmVaListSetPrintHook(void (*hook)(const char *label))
{
    g_printHook = hook;
}

int zmVaMarkAllRemoved()
{
    // As a parse leaves them: a device that comes back asks for its
    // configuration again, whose file the purge removed.
    int present = 0;
    for (auto &e : g_entries) {
        present += !e->removed;
        e->removed = 1;
        e->crc = ZM_VA_CRC_REMOVED;
    }
    return present;
}

std::vector<std::unique_ptr<zmVaCfgRec>> &zmVaListEntries()
{
    return g_entries;
}

void zmVaListSetChanged(int on)
{
    g_changed = on;
}
int zmVaListChanged()
{
    return g_changed.load();
}
void zmVaListSetCheckTime(time_t t)
{
    g_checkTime = t;
    g_stamp++;
}
time_t zmVaListCheckTime()
{
    return g_checkTime.load();
}
uint64_t zmVaListStamp()
{
    return g_stamp.load();
}
