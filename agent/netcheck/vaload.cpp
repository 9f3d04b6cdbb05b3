#include "agent/netcheck/vaload.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>

#include "agent/netcheck/ext.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vastate.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
// The list stamp the last complete update (or the load) applied.
uint64_t g_applied = 0;

const char *const kStateSuffixes[] = {".zmp", ".zmp1", ".zmt"};

void deleteIfThere(const std::string &path)
{
    if (!path.empty() && zmPathExists(path.c_str()))
        zmFileDelete(path.c_str());
}

void deleteStateFiles(const std::string &clientId)
{
    for (const char *suffix : kStateSuffixes)
        deleteIfThere(zmVaFilePath(clientId, suffix, true));
}

// The ids of the devices present, taken once: a folder of N files is then
// sorted out in N look-ups, not N walks of the list.
std::unordered_set<std::string> deviceIds()
{
    std::unordered_set<std::string> ids;
    for (auto &rec : zmVaListEntries())
        if (rec->dev.present && !rec->dev.removed)
            ids.insert(rec->clientId);
    return ids;
}
} // namespace

void zmVaInit()
{
    zmVaListInit();
    g_applied = 0;
    if (!zmDbgVirtualAgent)
        zmDebugRecAllocate("virtualAgent.dbg", &zmDbgVirtualAgent);
    zmDebugOpen(&zmDbgVirtualAgent, 1);
    zmDebugLog(&zmDbgVirtualAgent, "Start of Virtual Agent Thread.\n");
    zmVaListSetPrintHook(zmVaCfgPrint);
    // The SNMP library is loaded by the first device's session, not here:
    // an agent without virtual agents never maps it.
}

void zmVaLoadReset()
{
    g_applied = 0;
}

void zmVaLoad()
{
    zmMutexLock(&g_zmVaMutex, "zmVaLoad");
    deleteIfThere(zmHomePath(ZM_VA_FOLDER ZM_PATH_SEP_STR "mapping"));
    std::string listPath = zmHomePath(ZM_VA_LIST_FILE);
    char err[ZM_ERR_LEN] = "";
    char *scrambled = zmFileReadAlloc(listPath.c_str(), err);
    if (!scrambled) {
        zmVaLogBoth("zmVaLoad(): No mapping file available.\n");
    } else {
        char *text = zmTextUnscramble(scrambled);
        if (!text) {
            zmVaLogBoth("zmVaLoad(): The virtual agent list in '%s' is damaged. Waiting for the server's.\n",
                        listPath.c_str());
        } else {
            zmVaListParse(text);
            zmVaGetChksums();
            for (auto &rec : zmVaListEntries())
                if (!rec->removed)
                    zmVaCfgApply(rec.get());
        }
        zmFreeMemory(text);
    }
    zmFreeMemory(scrambled);
    zmVaPurgeOrphanFiles();
    zmVaCfgPrint("zmVaLoad");
    zmVaListSetCheckTime(zmPlatNow());
    g_applied = zmVaListStamp();
    zmMutexUnlock(&g_zmVaMutex, "zmVaLoad");
}

void zmVaGetChksums()
{
    for (auto &rec : zmVaListEntries()) {
        std::string path = zmVaFilePath(rec->clientId, ".va");
        uint32_t crc = 0;
        char err[ZM_ERR_LEN] = "";
        // A missing file is no busy one: no retries for it.
        if (path.empty() || !zmPathExists(path.c_str()) || !zmFileCrc32Ex(path.c_str(), &crc, err)) {
            zmVaLogBoth("zmVaGetChksums(): No cfg file found for '%s'\n", rec->clientId.c_str());
            crc = 0;
        }
        rec->crc = crc;
    }
}

void zmVaPurgeOrphanFiles()
{
    namespace fs = std::filesystem;
    const std::unordered_set<std::string> devices = deviceIds();
    std::error_code ec;
    fs::directory_iterator it(zmHomePath(ZM_VA_FOLDER), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->symlink_status(sec).type() == fs::file_type::directory)
            continue;
        std::string name = it->path().filename().string();
        // The id is the whole name before ".va": ids may hold dots.
        if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".va") != 0)
            continue;
        std::string id = name.substr(0, name.size() - 3);
        if (devices.count(id))
            continue;
        zmDebugLog(&zmDbgVirtualAgent, "zmVaPurgeOrphanFiles(): Removing the files of '%s'.\n", id.c_str());
        zmFileDelete(it->path().string().c_str());
        if (zmVaIdIsPlain(id))
            deleteStateFiles(id);
    }
}

int zmVaCfgApply(zmVaCfgRec *va)
{
    zmVaDevice &d = va->dev;
    int changed = 0;
    bool pingReset = false, snmpReset = false;
    if (!d.present) {
        zmVaDeviceInit(va);
        changed = 1;
    } else {
        d.removed = 0;
        if (d.pingHost != va->pingHost) {
            d.pingHost = va->pingHost;
            pingReset = true;
        }
        if (d.snmpHost != va->snmpHost || d.community != va->community) {
            d.snmpHost = va->snmpHost;
            d.community = va->community;
            snmpReset = true;
            zmVaSnmpChecksRestart(d);
        }
        if (pingReset || snmpReset) {
            // The next SNMP check builds a session for the new peer.
            d.psc.reset();
            changed = 1;
        }
    }
    if (!d.removed && d.crc != va->crc)
        zmVaReadCfg(va);
    if (pingReset)
        zmVaResetStatus(va, zmVaSide::Ping);
    if (snmpReset)
        zmVaResetStatus(va, zmVaSide::Snmp);
    return changed;
}

int zmVaCfgUpdate(int log)
{
    zmMutexLock(&g_zmVaMutex, "vaThread");
    uint64_t stamp = zmVaListStamp();
    if (stamp == g_applied) {
        zmMutexUnlock(&g_zmVaMutex, "vaThread");
        return 0;
    }
    bool busySeen = false, changed = false;
    int marked = 0, applied = 0;
    auto &list = zmVaListEntries();
    for (auto &rec : list) {
        zmVaDevice &d = rec->dev;
        if (!d.present || d.crc == ZM_VA_CRC_REMOVED)
            continue;
        if (d.busy) {
            busySeen = true;
            continue;
        }
        d.removed = 1;
        marked++;
    }
    for (auto &rec : list) {
        if (rec->removed)
            continue;
        if (rec->dev.busy) {
            busySeen = true;
            continue;
        }
        changed = zmVaCfgApply(rec.get()) || changed;
        applied++;
    }
    if (log && (changed || marked != applied)) {
        zmVaLogBoth("zmVaCfgUpdate(): Virtual Agent list has changed.\n");
        zmVaCfgPrint("zmVaCfgUpdate");
    }
    zmVaRecPurgeRemoved();
    // A device a worker held keeps the stamp open: the next update does it.
    if (!busySeen)
        g_applied = stamp;
    zmMutexUnlock(&g_zmVaMutex, "vaThread");
    return busySeen ? 0 : 1;
}

void zmVaRecPurgeRemoved()
{
    for (auto &rec : zmVaListEntries()) {
        zmVaDevice &d = rec->dev;
        if (!d.present || !d.removed || d.crc == ZM_VA_CRC_REMOVED || d.busy)
            continue;
        zmDebugLog(&zmDbgVirtualAgent, "zmVaRecPurgeRemoved(): Purging '%s'.\n", rec->clientId.c_str());
        deleteIfThere(zmVaFilePath(rec->clientId, ".va"));
        deleteStateFiles(rec->clientId);
        d.crc = ZM_VA_CRC_REMOVED;
        zmExtDisableCfgsForClientid(rec->clientId);
    }
}
