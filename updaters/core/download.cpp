#include "updaters/core/download.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/statefile.h"
#include "common/strings.h"
#include "updaters/core/migrate.h"
#include "updaters/core/runtime.h"
#include "updaters/core/support.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/registry.h"
#include "zm/platform/winerror.h"

#define SEP ZM_PATH_SEP_STR

std::atomic<int> zmWebDownloadFlag{0};
zmDebugRec *zmDbgDownload = nullptr;

void zmDownloadSettingsReadHosts(zmDownloadSettings *s)
{
    const char *key = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
    struct Setting {
        const char *name;
        std::string *into;
    } settings[] = {{"UpdateWebHost", &s->updateHost},
                    {"SupportWebHost", &s->supportHost},
                    {"SupportFtpHost", &s->ftpHost},
                    {"SupportFtpUser", &s->ftpUser},
                    {"SupportFtpPassword", &s->ftpPassword}};
    for (const Setting &set : settings) {
        std::string text;
        if (zmRegGetText(key, set.name, &text) != ZM_ERROR_SUCCESS)
            continue;
        if (!text.empty())
            *set.into = text;
    }
}

uint32_t zmSumFileRead(const std::string &path)
{
    char buf[50];
    zmFileReadInto(path.c_str(), buf, sizeof buf);
    unsigned long value = 0;
    if (std::sscanf(buf, "%lu", &value) != 1 || value > 0xFFFFFFFFul)
        return 0;
    return static_cast<uint32_t>(value);
}

std::string zmDownloadUpdateBase(const zmDownloadSettings &s)
{
    return zmWebBaseUrl(s.updateHost) + "/update16";
}
std::string zmDownloadMigrateBase(const zmDownloadSettings &s)
{
    return zmWebBaseUrl(s.updateHost) + "/migrate";
}
std::string zmDownloadSupportBase(const zmDownloadSettings &s)
{
    return zmWebBaseUrl(s.supportHost) + "/support";
}

// --- the bundle list ---------------------------------------------------------------

namespace
{

zmMutex bundleMutex;
// A std::list: entries keep their place while client threads walk it. Each
// pair of an update check is looked up twice, so by name through an index,
// and the names each client id and each source address added are counted as
// they come and go.
std::list<zmBundleEntry> bundles;
std::unordered_map<std::string, zmBundleEntry *> byName;
std::unordered_map<std::string, int> addedBy, bySource;
// The OS ids of "agent-" names that left the list, until the migration pass
// takes them (at most one list's worth).
std::vector<std::string> leftAgentIds;
zmDebugRec **bundleLog = nullptr;

std::string prodPath(const std::string &name)
{
    return zmHomePath("bundle" SEP + name + ".zip");
}
std::string tmpPath(const std::string &name, const char *ext)
{
    return zmHomePath("tmp" SEP "bundle" SEP + name + ext);
}

// Two '-'-separated parts, both present; nothing that could leave the
// bundle folder or split a line of the cache file.
bool nameOk(const char *name)
{
    if (!name || !*name || std::strlen(name) >= ZM_BUNDLE_NAME_LEN)
        return false;
    if (std::strstr(name, ".."))
        return false;
    for (const char *c = name; *c; c++)
        if (*c == ':' || *c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20)
            return false;
    std::vector<std::string> parts = zmTokenizeFields(name, "-", '\\');
    return parts.size() == 2 && !parts[0].empty() && !parts[1].empty() && name[std::strlen(name) - 1] != '-';
}

zmBundleEntry *findEntry(const char *name)
{
    auto at = byName.find(name);
    return at == byName.end() ? nullptr : at->second;
}

// A name counts against the client id and the source address that added it.
zmBundleEntry *addEntry(const std::string &name, const std::string &clientId, const std::string &source)
{
    zmBundleEntry &e = bundles.emplace_back();
    e.name = name;
    e.addedBy = clientId;
    e.source = source;
    byName[name] = &e;
    if (!clientId.empty())
        addedBy[clientId]++;
    if (!source.empty())
        bySource[source]++;
    return &e;
}

// The entry no longer counts against its client id and source address: it
// leaves the list, or its bundle is in production and the name is real.
void uncount(zmBundleEntry &e)
{
    for (auto [key, counts] : {std::pair{&e.addedBy, &addedBy}, {&e.source, &bySource}}) {
        if (!key->empty() && --(*counts)[*key] <= 0)
            counts->erase(*key);
        key->clear();
    }
}

// Why a client's new name is not taken ("" when it is): the list is full,
// or its client id or source address holds its share of names whose
// bundles are not in production.
std::string refusalOf(const std::string &clientId, const std::string &source)
{
    if (bundles.size() >= ZM_BUNDLE_LIST_MAX)
        return "the bundle list holds " + std::to_string(bundles.size()) + " names";
    auto at = clientId.empty() ? addedBy.end() : addedBy.find(clientId);
    if (at != addedBy.end() && at->second >= ZM_BUNDLE_NAMES_PER_CLIENT)
        return "the client has added " + std::to_string(at->second) + " names already";
    at = source.empty() ? bySource.end() : bySource.find(source);
    if (at != bySource.end() && at->second >= ZM_BUNDLE_NAMES_PER_SOURCE)
        return "the address " + source + " has added " + std::to_string(at->second) + " names already";
    return "";
}

void clearEntries()
{
    bundles.clear();
    byName.clear();
    addedBy.clear();
    bySource.clear();
    leftAgentIds.clear();
}

// The CRC-32 of a bundle file; ZM_CRC_NONE at once for a missing one (the
// runtime's open would retry it for 3 s, at start-up for every listed name).
uint32_t fileCrc(const std::string &path)
{
    return zmPathExists(path.c_str()) ? zmFileCrc32(path.c_str()) : ZM_CRC_NONE;
}

} // namespace

void zmBundleListInit(zmDebugRec **log)
{
    zmMutexHold lock(&bundleMutex, "zmBundleListInit");
    if (!bundleMutex.name)
        zmMutexInit(&bundleMutex, "bundleList");
    clearEntries();
    bundleLog = log;
    zmWebDownloadFlag = 0;
}

zmMutex *zmBundleListMutex()
{
    return &bundleMutex;
}

int zmBundleListFlush()
{
    zmMutexHold lock(&bundleMutex, "zmBundleListFlush");
    std::string text;
    for (const zmBundleEntry &e : bundles)
        text += e.name + "\n";
    std::string dir = zmHomePath("state");
    zmDirMake(dir.c_str());
    return zmFileWriteText(zmHomePath("state" SEP "bundle.sta").c_str(), text.c_str(), 0);
}

int zmBundleListAddFor(const char *name, const std::string &clientId, const std::string &source,
                       std::string *why)
{
    if (!nameOk(name))
        return 0;
    {
        zmMutexHold lock(&bundleMutex, "zmBundleListAdd");
        if (findEntry(name))
            return 0;
    }
    // A bundle in production here is real: its name is taken whatever made-up
    // names fill the list, with the CRC-32 of its file (read without the
    // list's lock), so that the client's answer offers it at once.
    const std::string prod = prodPath(name);
    const bool installed = zmPathExists(prod.c_str());
    const uint32_t crc = installed ? zmFileCrc32(prod.c_str()) : 0;
    {
        zmMutexHold lock(&bundleMutex, "zmBundleListAdd");
        if (findEntry(name))
            return 0;
        if (installed) {
            addEntry(name, "", "")->prodChecksum = crc;
        } else {
            std::string refused = refusalOf(clientId, source);
            if (!refused.empty()) {
                if (why)
                    *why = refused;
                return -1;
            }
            addEntry(name, clientId, source);
        }
    }
    zmBundleListFlush();
    return 1;
}

int zmBundleListAdd(const char *name)
{
    return zmBundleListAddFor(name, "", "", nullptr) == 1;
}

void zmBundleListLog(const char *header)
{
    zmMutexHold lock(&bundleMutex, "zmBundleListLog");
    zmDebugLog(bundleLog, "%s", header);
    if (bundles.empty())
        zmDebugLog(bundleLog, "   None");
    for (const zmBundleEntry &e : bundles)
        zmDebugLog(bundleLog, "  %s, %lu\n", e.name.c_str(), static_cast<unsigned long>(e.prodChecksum));
}

int zmBundleListLoad()
{
    char err[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(zmHomePath("state" SEP "bundle.sta").c_str(), err);
    int full = 0;
    {
        zmMutexHold lock(&bundleMutex, "zmBundleListLoad");
        for (char *line = text, *next; line && *line; line = next) {
            next = std::strchr(line, '\n');
            if (next)
                *next++ = '\0';
            else
                next = line + std::strlen(line);
            size_t len = std::strlen(line);
            if (len > 0 && line[len - 1] == '\r')
                line[--len] = '\0';
            if (len <= 9 || !nameOk(line))
                continue;
            zmBundleEntry *e = findEntry(line);
            const std::string prod = prodPath(line);
            const bool installed = zmPathExists(prod.c_str());
            if (!e) {
                // Beyond the bound only a name whose bundle is in production.
                if (bundles.size() >= ZM_BUNDLE_LIST_MAX && !installed) {
                    ++full;
                    continue;
                }
                e = addEntry(line, "", "");
            }
            e->prodChecksum = installed ? zmFileCrc32(prod.c_str()) : ZM_CRC_NONE;
        }
    }
    zmFreeMemory(text);
    if (full)
        zmDebugLog(bundleLog, "zmBundleListLoad(): %d names not taken: the bundle list holds %zu.\n", full,
                   ZM_BUNDLE_LIST_MAX);
    zmBundleListLog("zmBundleListLoad(): Bundle List From Cache:\n");
    return 1;
}

uint32_t zmBundleListChecksum(const char *name)
{
    zmMutexHold lock(&bundleMutex, "zmBundleListChecksum");
    const zmBundleEntry *e = name ? findEntry(name) : nullptr;
    return e ? e->prodChecksum : 0;
}

void zmBundleListEach(const std::function<void(const zmBundleEntry &)> &fn)
{
    zmMutexHold lock(&bundleMutex, "zmBundleListEach");
    for (const zmBundleEntry &e : bundles)
        fn(e);
}

std::vector<std::string> zmBundleListTakeLeftAgentIds()
{
    zmMutexHold lock(&bundleMutex, "zmBundleListTakeLeftAgentIds");
    std::vector<std::string> out;
    out.swap(leftAgentIds);
    return out;
}

// --- the web check -----------------------------------------------------------------

namespace
{

struct WebCheckState {
    int ran = 0;
    time_t lastRun = 0;
    time_t nextRun = 0;
} webCheck;

// The tmp copy into production through a rename (a client reading the old
// file keeps it whole), then its CRC-32 compared; the checksum is only set
// when production really holds the expected file. The list is held, and
// logins are answered busy, for this change alone.
void copyToProd(zmBundleEntry &e)
{
    zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates():    Copying tmp Bundle to prod.\n");
    std::string prod = prodPath(e.name);
    zmMutexHold lock(&bundleMutex, "zmGetBundleUpdates");
    zmWebDownloadFlag = 1;
    if (zmFileCopyToPath(tmpPath(e.name, ".zip").c_str(), prod.c_str(), 0) &&
        zmFileCrc32(prod.c_str()) == e.expectedChecksum) {
        e.prodChecksum = e.expectedChecksum;
        e.failures = 0;
        e.waitUntil = 0;
        uncount(e);
    } else {
        zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates():    FAILED TO COPY BUNDLE TO PROD.\n");
    }
    zmWebDownloadFlag = 0;
}

// The entries listed now. Only this thread removes entries, at the end of a
// comparison, so the pointers stay good after the lock until then; names
// added meanwhile wait for the next check.
std::vector<zmBundleEntry *> listedEntries()
{
    zmMutexHold lock(&bundleMutex, "zmGetBundleUpdates");
    std::vector<zmBundleEntry *> out;
    for (zmBundleEntry &e : bundles)
        out.push_back(&e);
    return out;
}

// Takes the entries out of the list and its cache file.
void removeEntries(const std::vector<zmBundleEntry *> &gone)
{
    {
        zmMutexHold lock(&bundleMutex, "zmCheckForBundleUpdates");
        std::unordered_set<const zmBundleEntry *> out(gone.begin(), gone.end());
        for (zmBundleEntry *e : gone) {
            byName.erase(e->name);
            if (e->name.compare(0, 6, "agent-") == 0 && leftAgentIds.size() < ZM_BUNDLE_LIST_MAX)
                leftAgentIds.push_back(e->name.substr(6));
            uncount(*e);
        }
        bundles.remove_if([&](const zmBundleEntry &e) { return out.count(&e) != 0; });
    }
    zmBundleListFlush();
}

// Sets an entry's web fields under the list's lock (other threads read
// entries under it).
template <typename Fn> void updateEntry(Fn fn)
{
    zmMutexHold lock(&bundleMutex, "zmGetBundleUpdates");
    fn();
}

} // namespace

void zmCheckForBundleUpdates(const zmDownloadSettings &s, const std::string &base, int *found)
{
    *found = 0;
    std::vector<zmBundleEntry *> entries = listedEntries(), gone;
    if (entries.empty()) {
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates(): Bundle List is empty.\n");
        return;
    }
    for (zmBundleEntry *entry : entries) {
        zmBundleEntry &e = *entry;
        updateEntry([&] {
            e.expectedChecksum = 0;
            e.download = e.ready = 0;
        });
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates(): Checking Bundle '%s':\n", e.name.c_str());
        if (e.restUntilMs != -1) {
            if (zmPlatMonoMs() < e.restUntilMs) {
                zmDebugLog(&zmDbgDownload,
                           "zmCheckForBundleUpdates():    Previous 3 attempts to download failed. Wait cycle "
                           "will end %ld.",
                           static_cast<long>(e.waitUntil));
                continue;
            }
            updateEntry([&] {
                e.restUntilMs = -1;
                e.waitUntil = 0;
                e.failures = 0;
            });
        }
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Downloading chksum file.");
        std::string sumPath = tmpPath(e.name, ".sum"), err;
        std::string url = base + "/" + e.name + ".sum";
        long status = 0;
        if (!zmHttpGetToFile(url.c_str(), 30, 3, 1, sumPath.c_str(), 0, &err, &s.proxy, {}, &status)) {
            zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    FAILED TO DOWNLOAD CHKSUM FILE.\n");
            zmFileDeleteRetry(sumPath.c_str());
            // Any client that logs in can name bundles: one that the web
            // answers it does not publish (404 Not Found, 410 Gone) and that
            // was never installed goes, so that made-up names neither fill
            // the list for good nor cost every check their fetches. An outage
            // (no answer, a time-out, any other status) takes nothing out: a
            // client that was never served would wait for its next check to
            // name it again.
            if ((status == 404 || status == 410) && !zmPathExists(prodPath(e.name).c_str())) {
                zmDebugLog(
                    &zmDbgDownload,
                    "zmCheckForBundleUpdates():    Not published and not in production: '%s' leaves the "
                    "bundle list.\n",
                    e.name.c_str());
                gone.push_back(entry);
            }
            continue;
        }
        uint32_t published = zmSumFileRead(sumPath);
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Chksum = %lu.",
                   static_cast<unsigned long>(published));
        if (published == 0) {
            zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    INVALID CHKSUM.\n");
            continue;
        }
        uint32_t prod = fileCrc(prodPath(e.name));
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Prod Chksum = %lu.",
                   static_cast<unsigned long>(prod));
        if (prod == published) {
            zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Prod Bundle is up-to-date.\n");
            continue;
        }
        *found = 1;
        uint32_t tmp = fileCrc(tmpPath(e.name, ".zip"));
        zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Tmp Chksum = %lu.",
                   static_cast<unsigned long>(tmp));
        if (tmp == published)
            zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Tmp Bundle is up-to-date.\n");
        else
            zmDebugLog(&zmDbgDownload, "zmCheckForBundleUpdates():    Bundle update available.\n");
        updateEntry([&] {
            (tmp == published ? e.ready : e.download) = 1;
            e.expectedChecksum = published;
        });
    }
    if (!gone.empty())
        removeEntries(gone);
}

namespace
{
// The support channel's record of the download thread, made at its first pass.
zmSupportRec supportRec;
int supportRecMade = 0;
} // namespace

void zmGetBundleUpdatesReset()
{
    webCheck = WebCheckState{};
    supportRecMade = 0;
}

int zmGetBundleUpdates(const zmDownloadSettings &s)
{
    int asked = zmOverrideExists("updatechk", 1);
    time_t now = webCheck.ran ? zmTimeAfter(webCheck.lastRun) : zmPlatNow();
    if (webCheck.ran && !asked && now < webCheck.nextRun && now > webCheck.lastRun)
        return 0;
    const int64_t startMs = zmPlatMonoMs();

    std::string base, why;
    char value[ZM_OVERRIDE_LEN] = "";
    if (zmOverrideExists("gwupurl", 0) && zmOverrideRead("gwupurl", value, &why) && !why.empty())
        zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Override gwupurl not taken: %s.\n", why.c_str());
    if (*value && zmTrim(value) && *value) {
        base = zmWebBaseUrl(value);
        zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Using GWUP URL overide value of '%s'.\n",
                   base.c_str());
    } else {
        base = zmDownloadUpdateBase(s);
    }

    // The fetches run without the list: client threads answer update checks
    // and logins meanwhile; the list is held only to change an entry.
    zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Locking Bundle List.\n");
    int found = 0;
    zmCheckForBundleUpdates(s, base, &found);
    if (found) {
        zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): UPDATES AVAILABLE.\n");
        for (zmBundleEntry *entry : listedEntries()) {
            zmBundleEntry &e = *entry;
            if (e.download) {
                zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Downloading Bundle '%s'.\n",
                           e.name.c_str());
                std::string zip = tmpPath(e.name, ".zip"), err;
                std::string url = base + "/" + e.name + ".zip";
                if (!zmHttpGetToFile(url.c_str(), 60, 3, 1, zip.c_str(), 1, &err, &s.proxy)) {
                    zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): FAILED TO DOWNLOAD BUNDLE.\n");
                    zmFileDeleteRetry(zip.c_str());
                    continue;
                }
                uint32_t crc = zmFileCrc32(zip.c_str());
                zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates():    Chksum = %lu, Expected = %lu.",
                           static_cast<unsigned long>(crc), static_cast<unsigned long>(e.expectedChecksum));
                if (crc == e.expectedChecksum) {
                    copyToProd(e);
                    continue;
                }
                updateEntry([&] {
                    e.failures++;
                    if (e.failures > 2) {
                        e.restUntilMs = startMs + int64_t{ZM_WEBCHECK_REST} * 1000;
                        e.waitUntil = now + ZM_WEBCHECK_REST;
                    }
                });
                zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates():    FAILED TO DOWNLOAD BUNDLE (%d).\n",
                           e.failures);
                if (e.failures > 2)
                    zmDebugLog(&zmDbgDownload,
                               "zmGetBundleUpdates():    FAILED 3 TIMES IN A ROW. WILL NOT TRY "
                               "AGAIN FOR ANOTHER 12 HOURS!!!\n");
                zmFileDeleteRetry(zip.c_str());
            } else if (e.ready) {
                zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates():    Bundle already downloaded.\n");
                copyToProd(e);
            }
        }
        zmBundleListLog("zmGetBundleUpdates(): Bundle List Changed:");
    } else {
        zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): No updates available.\n");
    }
    zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Unlocking Bundle List.\n");
    zmStateStamp("sentupdatechk");
    webCheck.ran = 1;
    webCheck.lastRun = now;
    webCheck.nextRun = now + ZM_WEBCHECK_INTERVAL;
    zmDebugLog(&zmDbgDownload, "zmGetBundleUpdates(): Next run in %d seconds.\n", ZM_WEBCHECK_INTERVAL);
    return 1;
}

// --- the thread ---------------------------------------------------------------------

void zmDownloadPass(const zmDownloadSettings &s)
{
    zmGetBundleUpdates(s);
    if (!supportRecMade) {
        zmSupportRecGateway(s, &supportRec);
        supportRecMade = 1;
    }
    zmSupportPass(&supportRec);
    zmMigrateDriver(s);
}

void downloadThread(zmDownloadSettings s)
{
    zmDownloadSettingsReadHosts(&s);
    for (;;) {
        zmDownloadPass(s);
        zmPlatSleep(1000);
    }
}

int zmDownloadThreadStart(const zmDownloadSettings &s, std::string *err)
{
    try {
        std::thread(downloadThread, s).detach();
    } catch (const std::exception &e) {
        if (err)
            *err = e.what();
        return 0;
    }
    return 1;
}
