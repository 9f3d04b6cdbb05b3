#include "updaters/core/migrate.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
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
    int checked = 0;
};

constexpr size_t kOsIdLen = 50;
constexpr size_t kPartLen = 100;

zmMutex listMutex, allowMutex;
std::list<zmMigrateRec> records;
std::optional<std::string> allowText;
struct DriverState {
    int started = 0;
    int ran = 0;
    time_t lastRun = 0;
} driver;

struct Lock {
    Lock(zmMutex *m, const char *caller) : m_(m), caller_(caller) { zmMutexLock(m_, caller_); }
    ~Lock() { zmMutexUnlock(m_, caller_); }
    zmMutex *m_;
    const char *caller_;
};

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

// The URL part of the map line of the OS id: the line must hold the id and
// then a separator, so that "Win32_2008" never takes "Win32_2008R2"'s line.
std::string mapLookup(const std::vector<std::string> &lines, const std::string &osId)
{
    for (const std::string &line : lines) {
        if (line.size() <= osId.size() + 1 || line.compare(0, osId.size(), osId) != 0 ||
            idChar(line[osId.size()]))
            continue;
        return line.substr(osId.size() + 1);
    }
    return "";
}

void logList(const char *header)
{
    zmDebugLog(&zmDbgMigrate, "%s", header);
    int n = 0;
    for (const zmMigrateRec &r : records) {
        zmDebugLog(&zmDbgMigrate, "   Migrate Record %d:\n", ++n);
        zmDebugLog(&zmDbgMigrate, "      OSID: %s\n", r.osId.c_str());
        zmDebugLog(&zmDbgMigrate, "      URL:  %s\n", r.urlPart.c_str());
        zmDebugLog(&zmDbgMigrate, "      Path: %s\n", r.path.c_str());
        zmDebugLog(&zmDbgMigrate, "      PCS:  %lu\n", static_cast<unsigned long>(r.pcs));
        zmDebugLog(&zmDbgMigrate, "      TCS:  %lu\n", static_cast<unsigned long>(r.tcs));
    }
}

zmMigrateRec *findRec(const std::string &osId)
{
    for (zmMigrateRec &r : records)
        if (r.osId == osId)
            return &r;
    return nullptr;
}

bool addRec(const std::string &osId)
{
    if (osId.empty() || osId.size() >= kOsIdLen || findRec(osId))
        return false;
    zmMigrateRec r;
    r.osId = osId;
    records.push_back(r);
    return true;
}

// tmp into production through a rename, compared by CRC-32; the checksum of
// every record of the path is set only when the copy is whole.
void copyToProd(const std::string &urlPart, uint32_t expected)
{
    zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copying tmp to production.\n");
    std::string prod = localPath("migrate", urlPart, ".zip");
    std::vector<char> dir(prod.size() + 1); // whole: a cut folder is another one
    zmPathGetDir(prod.c_str(), dir.data(), dir.size());
    zmDirMakePath(dir.data());
    if (!zmFileCopyChecked(localPath("tmp" SEP "migrate", urlPart, ".zip").c_str(), prod.c_str(), 0)) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copy FAILED.\n");
        return;
    }
    zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Copy was a success.\n");
    for (zmMigrateRec &r : records)
        if (r.urlPart == urlPart)
            r.pcs = expected;
}

const int kTimeout = 300, kAttempts = 3, kPause = 1;

} // namespace

void zmMigrateReset(int keepLog)
{
    {
        Lock lock(&listMutex, "zmMigrateReset");
        records.clear();
    }
    {
        Lock lock(&allowMutex, "zmMigrateReset");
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
    bool haveMap = false;
    std::vector<std::string> lines;
    if (!zmHttpGetToFile((base + "/migrate.map").c_str(), kTimeout, kAttempts, kPause, mapFile.c_str(), 1,
                         &err, &s.proxy)) {
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED TO DOWNLOAD MAP.\n");
    } else {
        char rerr[ZM_ERR_LEN] = "";
        char *text = zmFileReadAlloc(mapFile.c_str(), rerr);
        if (!text) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): FAILED TO READ MAP.\n");
        } else {
            haveMap = true;
            lines = zmLines(text, zmLineEnd::OneCr);
            zmFreeMemory(text);
        }
    }

    std::vector<std::string> agentIds;
    zmBundleListEach([&](const zmBundleEntry &e) {
        if (e.name.compare(0, 6, "agent-") == 0)
            agentIds.push_back(e.name.substr(6));
    });

    // Taken only now: a client thread may hold "bundleList" while it asks
    // for a migration, so this thread never waits for it holding ours.
    Lock lock(&listMutex, "zmMigrateUpdates");
    int changed = 0;
    for (const std::string &id : agentIds)
        changed |= addRec(id);

    for (zmMigrateRec &r : records) {
        if (!haveMap || !r.urlPart.empty())
            continue;
        std::string part = mapLookup(lines, r.osId);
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

    for (zmMigrateRec &r : records)
        r.checked = 0;
    for (zmMigrateRec &r : records) {
        if (r.checked || r.urlPart.empty())
            continue;
        for (zmMigrateRec &o : records)
            if (o.urlPart == r.urlPart)
                o.checked = 1;
        const std::string part = r.urlPart;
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
                   static_cast<unsigned long>(r.pcs));
        if (expected == 0) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): INVALID CHKSUM.\n");
            continue;
        }
        if (expected == r.pcs) {
            zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Migrate Prod is up-to-date.\n");
            continue;
        }
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Tmp Chksum = %lu.", static_cast<unsigned long>(r.tcs));
        if (expected == r.tcs) {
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
        for (zmMigrateRec &o : records)
            if (o.urlPart == part)
                o.tcs = crc;
        zmDebugLog(&zmDbgMigrate, "zmMigrateUpdates(): Download successful.\n");
        copyToProd(part, expected);
    }
    if (changed)
        logList("Migrate List Changed:");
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
    Lock lock(&allowMutex, "zmMigrateAllow");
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
            Lock lock(&listMutex, "zmMigrateDriver");
            records.clear();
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
    Lock lock(&listMutex, "zmMigrateAvailable");
    zmMigrateRec *r = findRec(osId);
    if (!r) {
        if (addRec(osId))
            logList("Migrate List Changed (zmMigrateAvailable):");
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
    Lock lock(&allowMutex, "zmMigrateAllowed");
    if (!allowText || !clientId)
        return 0;
    std::string cust = std::string("KS_CUST_") + (customerId ? customerId : "");
    for (const std::string &line : zmLines(*allowText, zmLineEnd::OneCr))
        if (!line.empty() &&
            (line == clientId || line == "KS_ALL" || (customerId && *customerId && line == cust)))
            return 1;
    return 0;
}
