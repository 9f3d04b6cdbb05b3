#include "agent/core/valist.h"

#include <atomic>
#include <cstring>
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
std::string g_resumeAfter; // under g_zmVaMutex
std::atomic<void (*)(const char *)> g_printHook{nullptr};

// The fields of a text between separators ('\\' escapes one), as the
// tokenizer hands them out: no copy of each.
class Fields
{
public:
    Fields(const char *text, const char *delim)
    {
        char err[ZM_ERR_LEN] = "";
        if (!text || !*text || !zmTokenizeString(text, delim, '\\', &array_, &count_, err))
            count_ = 0;
    }
    ~Fields() { zmStringArrayFree(array_); }
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;
    int count() const { return count_; }
    char *operator[](int i) const { return array_[i]; }

private:
    zmStringArray array_ = nullptr;
    int count_ = 0;
};
} // namespace

void zmVaListInit()
{
    zmMutexInit(&g_zmVaMutex, "virtualAgent");
    zmMutexLock(&g_zmVaMutex, "zmVaListInit");
    g_entries.clear();
    g_byId.clear();
    g_resumeAfter.clear();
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
    bool added = false;
    Fields lines(text.c_str(), "\n");
    g_byId.reserve(g_byId.size() + static_cast<size_t>(lines.count()));
    for (int i = 0; i < lines.count(); i++) {
        char *line = lines[i];
        if (size_t len = std::strlen(line); len > 0 && line[len - 1] == '\r')
            line[len - 1] = '\0';
        Fields f(line, "\t");
        if (f.count() < 3)
            continue;
        if (!zmVaIdIsPlain(f[0])) {
            zmDebugLog(&zmDbgAgent,
                       "zmVaListParse(): Refusing virtual agent id '%s': it is not a plain name.\n", f[0]);
            continue;
        }
        const char *community = f.count() > 3 ? f[3] : defaultCommunity.c_str();
        // One look-up finds the entry or the place of a new one.
        auto [at, fresh] = g_byId.try_emplace(f[0], nullptr);
        if (fresh) {
            g_entries.push_back(std::make_unique<zmVaCfgRec>());
            at->second = g_entries.back().get();
            at->second->clientId = f[0];
            added = true;
        }
        zmVaCfgRec *e = at->second;
        e->removed = 0;
        e->pingHost = f[1];
        e->snmpHost = f[2];
        e->community = community;
        taken++;
    }
    // The print shows the applied devices, which a parse leaves as they
    // are: once for all the entries added, not once each (a list of N new
    // devices would print N times N lines).
    if (auto hook = g_printHook.load(); added && hook)
        hook("zmVaCfgAddWithIps");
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
void zmVaListSetResumeAfter(const std::string &clientId)
{
    g_resumeAfter = clientId;
}
const std::string &zmVaListResumeAfter()
{
    return g_resumeAfter;
}
