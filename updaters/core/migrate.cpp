#include "updaters/core/migrate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "updaters/core/download.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

#define SEP ZM_PATH_SEP_STR

zmDebugRec *zmDbgMigrate = nullptr;

namespace
{

struct zmMigrateRec {
    std::string osId;    // up to 49 characters
    std::string urlPart; // below the migration base, without extension
    std::string path;    // the URL part with '\' for '/', as the 'c' answer names it
    uint32_t pcs = 0;
    uint32_t tcs = 0;
};

constexpr size_t kOsIdLen = 50;
constexpr size_t kPartLen = 100;
// The OS ids that clients' questions may add: any client can name one, so
// the list has a bound, and a pass drops those that no map line names.
constexpr size_t kAskedMax = 1024;

zmMutex listMutex, allowMutex;
// In the order the ids came (the log numbers them so), found through an
// index by OS id.
std::list<zmMigrateRec> records;
std::unordered_map<std::string, std::list<zmMigrateRec>::iterator> byOsId;
// The last map read: an OS id it names is real, and a client's question adds
// it whatever the bound on asked ones.
std::shared_ptr<const zmMigrateMap> lastMap;
std::optional<std::string> allowText;
struct DriverState {
    int started = 0;
    int ran = 0;
    time_t lastRun = 0;
} driver;

// The local file of a URL part below a folder of the home (the URL part's
// '/' are the native separators here).
std::string localPath(const char *folder, const std::string &urlPart, const char *ext)
{
    return zmHomePath(std::string(folder) + SEP + urlPart + ext);
}

// A URL part comes from the web and becomes a local path: nothing that
// could leave the migrate folders.
bool urlPartOk(const std::string &part)
{
    if (part.empty() || part.size() >= kPartLen || part[0] == '/' || part[0] == '\\')
        return false;
    if (part.find("..") != std::string::npos || part.find(':') != std::string::npos ||
        part.find('\\') != std::string::npos)
        return false;
    for (char c : part)
        if (static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

bool idChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

void logRecord(int n, const zmMigrateRec &r)
{
    zmDebugLog(&zmDbgMigrate, "   Migrate Record %d:\n", n);
    zmDebugLog(&zmDbgMigrate, "      OSID: %s\n", r.osId.c_str());
    zmDebugLog(&zmDbgMigrate, "      URL:  %s\n", r.urlPart.c_str());
    zmDebugLog(&zmDbgMigrate, "      Path: %s\n", r.path.c_str());
    zmDebugLog(&zmDbgMigrate, "      PCS:  %lu\n", static_cast<unsigned long>(r.pcs));
    zmDebugLog(&zmDbgMigrate, "      TCS:  %lu\n", static_cast<unsigned long>(r.tcs));
}

void logList(const char *header)
{
    zmDebugLog(&zmDbgMigrate, "%s", header);
    int n = 0;
    for (const zmMigrateRec &r : records)
        logRecord(++n, r);
}

zmMigrateRec *findRec(const std::string &osId)
{
    auto it = byOsId.find(osId);
    return it == byOsId.end() ? nullptr : &*it->second;
}

bool addRec(const std::string &osId)
{
    if (osId.empty() || osId.size() >= kOsIdLen || findRec(osId))
        return false;
    zmMigrateRec r;
    r.osId = osId;
    byOsId.emplace(osId, records.insert(records.end(), r));
    return true;
}

void clearRecs()
{
    records.clear();
    byOsId.clear();
    lastMap.reset();
}

// Whether the last map read names the OS id, under the list's mutex.
bool mapped(const std::string &osId)
{
    return lastMap && !lastMap->lookup(osId).empty();
}

// Sets PCS or TCS of every record of the URL part, under the list's mutex.
void setForPart(const std::string &urlPart, uint32_t zmMigrateRec::*field, uint32_t value)
{
    zmMutexHold lock(&listMutex, "zmMigrateUpdates");
    for (zmMigrateRec &r : records)
        if (r.urlPart == urlPart)
            r.*field = value;
}

// tmp into production through a rename, compared by CRC-32; the checksum of
// every record of the path is set only when the copy is whole.
void copyToProd(const std::string &urlPart, uint32_t expected)
{
    zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copying tmp to production.\n");
    std::string prod = localPath("migrate", urlPart, ".zip");
    zmDirMakePath(zmPathDir(prod).c_str()); // whole: a cut folder is another one
    if (!zmFileCopyChecked(localPath("tmp" SEP "migrate", urlPart, ".zip").c_str(), prod.c_str(), 0)) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copy FAILED.\n");
        return;
    }
    zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copy was a success.\n");
    setForPart(urlPart, &zmMigrateRec::pcs, expected);
}

const int kTimeout = 300, kAttempts = 3, kPause = 1;

} // namespace

zmMigrateMap::zmMigrateMap(const char *text) : text_(text)
{
    // Lines at line feeds, one CR cut, viewed in the one copy of the text.
    // A line serves an id that it begins with when a separator (no id
    // character) and at least one more character follow; only ids shorter
    // than the field are keys, so the index grows with the map's size.
    parts_.reserve(std::count(text_.begin(), text_.end(), '\n') + 1);
    for (std::string_view rest(text_); !rest.empty();) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        for (size_t at = 1; at + 1 < line.size() && at < kOsIdLen; ++at)
            if (!idChar(line[at]))
                parts_.emplace(line.substr(0, at), line.substr(at + 1));
    }
}

std::string zmMigrateMap::lookup(const std::string &osId) const
{
    auto it = parts_.find(osId);
    return it == parts_.end() ? std::string() : std::string(it->second);
}

void zmMigrateReset(int keepLog)
{
    {
        zmMutexHold lock(&listMutex, "zmMigrateReset");
        clearRecs();
    }
    {
        zmMutexHold lock(&allowMutex, "zmMigrateReset");
        allowText.reset();
    }
    int started = driver.started;
    driver = DriverState{};
    driver.started = keepLog ? started : 0;
}

void zmMigrateUpdates(const zmDownloadSettings &s)
{
    std::string base = zmDownloadMigrateBase(s), err;
    std::string mapFile = zmHomePath("tmp" SEP "migrate" SEP "migrate.map");
    // Without a map only the look-ups of new URL parts wait for a later
    // pass; the records known already are checked all the same.
    std::shared_ptr<const zmMigrateMap> map;
    if (!zmHttpGetToFile((base + "/migrate.map").c_str(), kTimeout, kAttempts, kPause, mapFile.c_str(), 1,
                         &err, &s.proxy)) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED TO DOWNLOAD MAP.\n");
    } else {
        char rerr[ZM_ERR_LEN] = "";
        char *text = zmFileReadAlloc(mapFile.c_str(), rerr);
        if (!text) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED TO READ MAP.\n");
        } else {
            map = std::make_shared<const zmMigrateMap>(text);
            zmFreeMemory(text);
        }
    }

    std::vector<std::string> agentIds;
    zmBundleListEach([&](const zmBundleEntry &e) {
        if (e.name.compare(0, 6, "agent-") == 0)
            agentIds.push_back(e.name.substr(6));
    });
    // An "agent-" name whose bundle the web does not publish may have left
    // the bundle list before this pass: its OS id is looked up all the same,
    // and kept only when the map names it, as a client's question is.
    const std::vector<std::string> leftIds = zmBundleListTakeLeftAgentIds();

    // What the fetches need is taken under "migrateList", and the fetches run
    // without it: client threads wait for it to answer 'm', and a slow host
    // must not hold them. It is taken only after the bundle names are read:
    // a client thread may hold "bundleList" while it asks for a migration.
    struct Part {
        std::string urlPart;
        uint32_t pcs, tcs;
    };
    std::vector<Part> parts;
    int changed = 0;
    {
        zmMutexHold lock(&listMutex, "zmMigrateUpdates");
        if (map)
            lastMap = map;
        std::unordered_set<std::string> fromBundles(agentIds.begin(), agentIds.end());
        for (const std::string &id : agentIds)
            changed |= addRec(id);
        for (const std::string &id : leftIds)
            if (records.size() < kAskedMax || mapped(id))
                changed |= addRec(id);
        for (auto it = records.begin(); it != records.end();) {
            zmMigrateRec &r = *it;
            std::string part = map && r.urlPart.empty() ? map->lookup(r.osId) : std::string();
            if (map && r.urlPart.empty() && part.empty() && !fromBundles.count(r.osId)) {
                zmDebugLog(&zmDbgMigrate,
                           "zmMigrateUpdates(): No map line for '%s': it leaves the migrate list.\n",
                           r.osId.c_str());
                byOsId.erase(r.osId);
                it = records.erase(it);
                changed = 1;
                continue;
            }
            ++it;
            if (part.empty())
                continue;
            if (!urlPartOk(part)) {
                zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Map line of '%s' refused: bad path.\n",
                           r.osId.c_str());
                continue;
            }
            r.urlPart = part;
            r.path = part;
            zmReplaceChar(r.path.data(), static_cast<int>(r.path.size() + 1), '/', '\\');
            r.pcs = zmFileCrc32(localPath("migrate", part, ".zip").c_str());
            r.tcs = zmFileCrc32(localPath("tmp" SEP "migrate", part, ".zip").c_str());
            changed = 1;
        }
        // Records of one URL part share one check, with the first one's sums.
        std::unordered_set<std::string> seen;
        for (const zmMigrateRec &r : records)
            if (!r.urlPart.empty() && seen.insert(r.urlPart).second)
                parts.push_back({r.urlPart, r.pcs, r.tcs});
    }

    for (const Part &p : parts) {
        const std::string &part = p.urlPart;
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Downloading '%s.sum'.\n", part.c_str());
        std::string sum = localPath("tmp" SEP "migrate", part, ".sum");
        if (!zmHttpGetToFile((base + "/" + part + ".sum").c_str(), kTimeout, kAttempts, kPause, sum.c_str(),
                             1, &err, &s.proxy)) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED to download sum.\n");
            continue;
        }
        uint32_t expected = zmSumFileRead(sum);
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Expected Chksum = %lu.",
                   static_cast<unsigned long>(expected));
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Prod Chksum = %lu.",
                   static_cast<unsigned long>(p.pcs));
        if (expected == 0) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): INVALID CHKSUM.\n");
            continue;
        }
        if (expected == p.pcs) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Migrate Prod is up-to-date.\n");
            continue;
        }
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Tmp Chksum = %lu.", static_cast<unsigned long>(p.tcs));
        if (expected == p.tcs) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Tmp Bundle is up-to-date.\n");
            copyToProd(part, expected);
            continue;
        }
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Downloading '%s.zip'.\n", part.c_str());
        std::string zip = localPath("tmp" SEP "migrate", part, ".zip");
        if (!zmHttpGetToFile((base + "/" + part + ".zip").c_str(), kTimeout, kAttempts, kPause, zip.c_str(),
                             1, &err, &s.proxy)) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED to download zip.\n");
            continue;
        }
        uint32_t crc = zmFileCrc32(zip.c_str());
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): DL Tmp Chksum = %lu.",
                   static_cast<unsigned long>(crc));
        if (crc != expected) {
            zmDebugLog(&zmDbgMigrate,
                       "zmMigrateUpdates(): Downlaoded files did not match expected chksum.\n");
            continue;
        }
        setForPart(part, &zmMigrateRec::tcs, crc);
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Download successful.\n");
        copyToProd(part, expected);
    }
    if (changed) {
        zmMutexHold lock(&listMutex, "zmMigrateUpdates");
        logList("Migrate List Changed:");
    }
}

void zmMigrateAllow(const zmDownloadSettings &s)
{
    std::string name = s.varId + ".allow", err;
    // The VAR ID names a local file: it must stay one name.
    if (s.varId.empty() || s.varId.find_first_of("/\\:") != std::string::npos ||
        s.varId.find("..") != std::string::npos) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateAllow(): FAILED TO DOWNLOAD ALLOW FILE.\n");
        return;
    }
    std::string file = zmHomePath("tmp" SEP "migrate" SEP + name);
    if (!zmHttpGetToFile((zmDownloadMigrateBase(s) + "/" + name).c_str(), kTimeout, kAttempts, kPause,
                         file.c_str(), 1, &err, &s.proxy)) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateAllow(): FAILED TO DOWNLOAD ALLOW FILE.\n");
        return;
    }
    char rerr[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(file.c_str(), rerr);
    zmMutexHold lock(&allowMutex, "zmMigrateAllow");
    if (!text) {
        allowText.reset();
        return;
    }
    allowText = text;
    zmFreeMemory(text);
    zmDebugLog(&zmDbgMigrate, "zmMigrateAllow(): Client ID's Allowed to Migrate:\n");
    zmDebugLog(&zmDbgMigrate, "%s", allowText->c_str());
}

void zmMigrateDriver(const zmDownloadSettings &s)
{
    if (!driver.started) {
        if (!listMutex.name) {
            zmMutexInit(&listMutex, "migrateList");
            zmMutexInit(&allowMutex, "migrateAllow");
        }
        if (!zmDbgMigrate)
            zmDebugRecAllocate("migrate.dbg", &zmDbgMigrate);
        zmDebugOpen(&zmDbgMigrate, 1);
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Start of migrate log.\n");
        {
            zmMutexHold lock(&listMutex, "zmMigrateDriver");
            clearRecs();
        }
        driver.started = 1;
    }
    time_t now = driver.ran ? zmTimeAfter(driver.lastRun) : zmPlatNow();
    if (driver.ran && now < driver.lastRun + ZM_MIGRATE_INTERVAL && now > driver.lastRun)
        return;
    driver.ran = 1;
    driver.lastRun = now;
    zmMigrateUpdates(s);
    zmMigrateAllow(s);
}

int zmMigrateAvailable(const char *osId, uint32_t *checksum, std::string *path)
{
    if (!osId)
        return 0;
    zmMutexHold lock(&listMutex, "zmMigrateAvailable");
    zmMigrateRec *r = findRec(osId);
    if (!r) {
        if (records.size() >= kAskedMax && !mapped(osId)) {
            zmDebugLog(&zmDbgMigrate,
                       "zmMigrateAvailable(): The migrate list holds %zu OS ids: '%s' is not added.\n",
                       records.size(), osId);
        } else if (addRec(osId)) {
            // The new record alone: the whole list at every question would
            // grow with the square of what clients ask.
            zmDebugLog(&zmDbgMigrate, "%s", "Migrate List Changed (zmMigrateAvailable):");
            logRecord(static_cast<int>(records.size()), records.back());
        }
        return 0;
    }
    if (r->pcs == 0 || r->path.empty())
        return 0;
    *checksum = r->pcs;
    *path = r->path;
    return 1;
}

int zmMigrateAllowed(const char *clientId, const char *customerId)
{
    zmMutexHold lock(&allowMutex, "zmMigrateAllowed");
    if (!allowText || !clientId)
        return 0;
    std::string cust = std::string("KS_CUST_") + (customerId ? customerId : "");
    for (const std::string &line : zmLines(*allowText, zmLineEnd::OneCr))
        if (!line.empty() &&
            (line == clientId || line == "KS_ALL" || (customerId && *customerId && line == cust)))
            return 1;
    return 0;
}
