#include "deskagent/comm.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/crc32.h"
#include "common/filelock.h"
#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "deskagent/commlist.h"
#include "deskagent/deskrun.h"
#include "deskagent/deskstate.h"
#include "deskagent/deskweb.h"
#include "deskagent/products.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

zmDebugRec *zmDbgDeskComm = nullptr;

namespace
{
#define SEP ZM_PATH_SEP_STR

struct ComTimers {
    zmTimer update, allowed, version;
    int force = 0;
};
ComTimers g_timers;

using Text = std::unique_ptr<char, decltype(&std::free)>;

zmDebugRec **clog()
{
    return &zmDbgDeskComm;
}

// The records as they stand; the list lock is held only while they are
// collected.
std::vector<zmProductRec *> collect(const char *label)
{
    zmLog(clog(), 0, "%s(): Waiting on product list lock.\n", label);
    zmMutexLock(&zmMutexProductList, label);
    zmLog(clog(), 0, "%s(): Got product list lock.\n", label);
    std::vector<zmProductRec *> recs;
    for (zmListNode *node = g_zmProductList.head; node; node = node->next)
        recs.push_back(static_cast<zmProductRec *>(node->data));
    zmMutexUnlock(&zmMutexProductList, label);
    return recs;
}

// The records by id, the first of an id as zmProductFind finds it: a page
// of many pairs looks each up once, not by a walk of the list.
std::unordered_map<std::string, zmProductRec *> byId()
{
    std::unordered_map<std::string, zmProductRec *> index;
    zmMutexLock(&zmMutexProductList, "zmUpdateAllowedParser");
    for (zmListNode *node = g_zmProductList.head; node; node = node->next) {
        zmProductRec *rec = static_cast<zmProductRec *>(node->data);
        index.emplace(rec->id, rec);
    }
    zmMutexUnlock(&zmMutexProductList, "zmUpdateAllowedParser");
    return index;
}

std::string field(const std::string &value)
{
    return zmFormEncode(value);
}

void webRequest(zmWebRequest *request, int timeout)
{
    zmWebRequestInit(request);
    request->timeout = timeout;
    request->tries = 2;
    request->pause = 2;
}

// A post of the service; 1 when the status is 200 and the client left no
// error. The page, when one came, into *page.
int post(const char *command, const std::string &body, int timeout, std::string *page, zmWebRequest *request,
         char *err)
{
    webRequest(request, timeout);
    err[0] = '\0';
    Text reply(zmDeskPost(request, command, body, "", err), &std::free);
    if (page)
        *page = reply ? reply.get() : "";
    return request->responseCode == 200 && err[0] == '\0' ? 1 : 0;
}

void copyField(char *to, size_t size, const std::string &from)
{
    std::snprintf(to, size, "%s", from.c_str());
}

int isBetaProduct(const char *id)
{
    for (const char *beta : {"A1", "C1", "C3", "C6"})
        if (std::strcmp(id, beta) == 0)
            return 1;
    return 0;
}


// m2: the link base and map file name of a product without one, into *base
// and *map (the record's when it has them). 1 when the product has both now;
// *changed set when either changed.
int mapLocation(zmProductRec *rec, std::string *base, std::string *map, int *changed)
{
    const char *L = "zmUpdateCheck():";
    {
        zmMutexHold lock(&rec->mutex, "zmUpdateCheck");
        *base = rec->linkBase;
        *map = rec->mapName;
    }
    if (!base->empty()) {
        zmLog(clog(), 0, "%s    Already have download location.\n", L);
        return 1;
    }
    zmLog(clog(), 0, "%s    Need to get download location.\n", L);
    zmWebRequest request;
    std::string page;
    char err[ZM_ERR_LEN] = "";
    if (!post("m2", "p1=" + field(rec->id), 10, &page, &request, err)) {
        zmLog(clog(), 0, "%s    Download location request FAILED (%ld, %s)!\n", L, request.responseCode, err);
        return 0;
    }
    std::string link;
    zmLinkResult got = zmMapLinkParse(page.c_str(), &link, base, map);
    if (got == zmLinkResult::TooLong) {
        zmLog(clog(), 0, "%s    Link of %zu characters, more than 255.\n", L, link.size());
        zmLog(clog(), 0, "%s    Link is INVALID!\n", L);
        return 0;
    }
    zmLog(clog(), 0, "%s    Link: '%s'\n", L, link.c_str());
    if (got == zmLinkResult::None)
        return 0;
    if (got == zmLinkResult::Invalid) {
        zmLog(clog(), 0, "%s    Link is INVALID!\n", L);
        return 0;
    }
    zmMutexHold lock(&rec->mutex, "zmUpdateCheck");
    if (*base != rec->linkBase || *map != rec->mapName)
        *changed = 1;
    copyField(rec->linkBase, sizeof rec->linkBase, *base);
    copyField(rec->mapName, sizeof rec->mapName, *map);
    return 1;
}

// The map file check of one product; its mutex is held only while the
// record is read or changed.
void checkProduct(zmProductRec *rec, int beta, const std::string &betaBase, int *changed)
{
    const char *L = "zmUpdateCheck():";
    zmLog(clog(), 0, "%s Product '%s':\n", L, rec->id);
    std::string linkBase, mapName;
    if (!mapLocation(rec, &linkBase, &mapName, changed))
        return;
    std::string url = linkBase + "/" + mapName;
    if (beta && isBetaProduct(rec->id))
        url = betaBase + "/" + mapName;
    zmLog(clog(), 0, "%s    Map File: '%s'\n", L, url.c_str());
    zmLog(clog(), 0, "%s    Downloading map file...\n", L);
    zmWebRequest request;
    webRequest(&request, 300);
    // A file: it may take as long as it keeps coming.
    request.paced = 1;
    request.url = url;
    char err[ZM_ERR_LEN] = "";
    Text body(zmUrlGet(&request, err), &std::free);
    if (!body || request.responseCode != 200 || !*body.get()) {
        zmLog(clog(), 0, "%s    Map file download FAILED!\n", L);
        return;
    }
    zmMapEntry entry;
    zmMapResult result = zmMapFileParse(body.get(), g_zmDesk.osId.c_str(), &entry);
    if (result == zmMapResult::Invalid) {
        zmLog(clog(), 0, "%s    Map file is INVALID!\n", L);
        return;
    }
    zmLog(clog(), 3, "%s    Map file:\n%s\n", L, body.get());
    zmLog(clog(), 0, "%s    Searching for OSID...\n", L);
    if (result == zmMapResult::NotFound) {
        zmLog(clog(), 0, "%s    OSID NOT FOUND IN MAP!\n", L);
        return;
    }
    if (result != zmMapResult::Ok) {
        zmLog(clog(), 0, "%s    Map file entry is INVALID!\n", L);
        return;
    }
    int outOfDate = 0;
    {
        zmMutexHold lock(&rec->mutex, "zmUpdateCheck");
        if (entry.zip != rec->zipName) {
            copyField(rec->zipName, sizeof rec->zipName, entry.zip);
            rec->productionCrc = zmFileCrc32(zmHomePath("production" SEP + entry.zip).c_str());
            *changed = 1;
        }
        zmLog(clog(), 0, "%s    Zip File: '%s'\n", L, rec->zipName);
        if (entry.crc != rec->downloadCrc) {
            rec->downloadCrc = entry.crc;
            *changed = 1;
        }
        zmLog(clog(), 0, "%s    DL Chksum: %lu\n", L, static_cast<unsigned long>(rec->downloadCrc));
        zmLog(clog(), 0, "%s    Comparing chksum with production (%lu)...\n", L,
              static_cast<unsigned long>(rec->productionCrc));
        outOfDate = rec->downloadCrc != rec->productionCrc ? 1 : 0;
        zmLog(clog(), 0, "%s    %s\n", L, outOfDate ? "Product is out-of-date." : "Product is current.");
        if (outOfDate == rec->lastSentOutOfDate)
            return;
    }
    zmLog(clog(), 0, "%s    Sending out-of-date = %d...\n", L, outOfDate);
    if (zmSendOutOfDate(rec, outOfDate)) {
        zmMutexHold lock(&rec->mutex, "zmUpdateCheck");
        rec->lastSentOutOfDate = outOfDate;
        zmLog(clog(), 0, "%s    Send was successful.\n", L);
    } else {
        zmLog(clog(), 0, "%s    Send FAILED!\n", L);
    }
}

// Every 'seconds' of time passed (tick seconds: a wall clock set back or
// forward moves no step), or at once when asked.
int due(zmTimer *timer, int64_t seconds, int now)
{
    int64_t t = zmTickSeconds();
    if (!now && !zmTimeIsDue(timer, t))
        return 0;
    zmNextTimeAdd(timer, t, seconds);
    return 1;
}
} // namespace

std::string zmComBetaBase()
{
    std::string base;
    if (!zmRegReadString(ZM_SIS_SETTINGS_KEY, "BetaBaseURL", &base) || base.empty())
        base = "https://beta.tidewell.invalid";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/tdwl-beta";
}

void zmcomThreadInit()
{
    zmDebugRecAllocate("communication.dbg", &zmDbgDeskComm);
    zmDebugOpen(&zmDbgDeskComm, 1);
    zmDebugLog2(clog(), "zmcomThreadInit(): Start of com thread.\n");
}

int zmSendOutOfDate(zmProductRec *rec, int outOfDate)
{
    zmWebRequest request;
    char err[ZM_ERR_LEN] = "";
    std::string body =
        "p1=" + field(g_zmDesk.agentId) + "&p2=" + field(rec->id) + "&p3=" + (outOfDate ? "true" : "false");
    int ok = post("m4", body, 10, nullptr, &request, err);
    if (std::strcmp(rec->id, "C1") == 0) {
        // The robot agent's override folder: it updates itself when this is there.
        std::string flag = zmHomePath("products" SEP "C1" SEP "override" SEP "outofdate");
        if (outOfDate) {
            zmDirMakePath(zmHomePath("products" SEP "C1" SEP "override").c_str());
            zmFileWriteText(flag.c_str(), "", 0);
        } else {
            zmFileDelete(flag.c_str());
        }
    }
    return ok;
}

void zmUpdateCheck()
{
    int beta = zmOverrideExists("usebeta", 0);
    std::string betaBase = zmComBetaBase();
    if (beta)
        zmLog(clog(), 0, "zmUpdateCheck(): USING BETA URL BASE (%s).\n", betaBase.c_str());
    int changed = 0;
    for (zmProductRec *rec : collect("zmUpdateCheck"))
        checkProduct(rec, beta, betaBase, &changed);
    zmLog(clog(), 0, "zmUpdateCheck(): Finish.\n");
    if (changed) {
        zmProductLog(clog(), "zmUpdateCheck");
        zmProductLog(&zmDbgDeskAgent, "zmUpdateCheck");
        zmProductStateWrite(1);
    }
}

void zmProductResetAllowUpdate()
{
    for (zmProductRec *rec : collect("zmProductResetAllowUpdate")) {
        zmMutexLock(&rec->mutex, "zmProductResetAllowUpdate");
        rec->allowedToUpdate = rec->productionCrc == 0xFFFFFFFFu ? 1 : 0;
        zmMutexUnlock(&rec->mutex, "zmProductResetAllowUpdate");
    }
}

int zmUpdateAllowedParser(const char *page, char *err)
{
    const char *L = "zmUpdateAllowedParser():";
    err[0] = '\0';
    std::vector<zmAllowedNV> pairs;
    int tooLong = 0;
    if (!zmAllowedParse(page, &pairs, &tooLong)) {
        // A reply without the list is no answer: nothing changes.
        std::snprintf(err, ZM_ERR_LEN, "No ArrayOfNV element in the reply.");
        zmLog(clog(), 0, "%s %s\n", L, err);
        return 0;
    }
    if (tooLong)
        zmLog(clog(), 0, "%s %d NV element(s) longer than their fields were left out.\n", L, tooLong);
    zmProductResetAllowUpdate();
    std::unordered_map<std::string, zmProductRec *> products = byId();
    for (const zmAllowedNV &nv : pairs) {
        zmLog(clog(), 0, "%s ProductID = '%s', Allowed = '%s'.\n", L, nv.n.c_str(), nv.v.c_str());
        if (nv.v != "1")
            continue;
        auto found = products.find(nv.n);
        if (zmProductRec *rec = found == products.end() ? nullptr : found->second) {
            zmMutexLock(&rec->mutex, "zmUpdateAllowedParser");
            rec->allowedToUpdate = 1;
            zmMutexUnlock(&rec->mutex, "zmUpdateAllowedParser");
        }
    }
    if (zmOverrideExists("updatermr", 1)) {
        if (zmProductRec *rec = zmProductFind("C1")) {
            zmMutexLock(&rec->mutex, "zmUpdateAllowedParser");
            rec->allowedToUpdate = 1;
            zmMutexUnlock(&rec->mutex, "zmUpdateAllowedParser");
        }
    }
    std::string list;
    for (zmProductRec *rec : collect("zmUpdateAllowedParser")) {
        int current = 0;
        {
            zmMutexHold lock(&rec->mutex, "zmUpdateAllowedParser");
            if (!rec->allowedToUpdate || !rec->zipName[0] || !rec->linkBase[0])
                continue;
            current = rec->downloadCrc == rec->productionCrc;
            if (!current) {
                std::string line = zmDownloadListLine(rec->zipName, rec->downloadCrc, rec->linkBase);
                if (line.empty())
                    zmLog(clog(), 0, "%s Product '%s' has a zip name or link base that cannot be listed.\n",
                          L, rec->id);
                else if (list.size() + line.size() > ZM_DOWNLOAD_LIST_MAX)
                    zmLog(clog(), 0, "%s Product '%s' does not fit into the download list now; it waits.\n",
                          L, rec->id);
                else
                    list += line;
            }
        }
        if (current) {
            zmLog(clog(), 0, "%s Product '%s' is already up-to-date. Sending status to backend...\n", L,
                  rec->id);
            zmSendOutOfDate(rec, 0);
        }
    }
    zmFileLock lock;
    zmFileLockInit(&lock, zmHomePath("tmp" SEP "zipdownload.lock").c_str(), clog(), "zmUpdateAllowedParser");
    if (!zmLockFile(&lock))
        return 1; // the lock's reason is logged; the list waits for the next pass
    std::string path = zmHomePath(ZM_DOWNLOAD_LIST);
    if (!list.empty()) {
        zmLog(clog(), 0, "%s Writing download list file...\n", L);
        zmDirMakePath(zmHomePath("tmp" SEP "download").c_str());
        if (!zmFileWriteText(path.c_str(), list.c_str(), 0, err))
            zmLog(clog(), 0, "%s Writing '%s' FAILED (%s)!\n", L, path.c_str(), err);
    } else {
        zmLog(clog(), 0, "%s Removing download list file...\n", L);
        zmFileDelete(path.c_str());
    }
    zmUnlockFile(&lock);
    return 1;
}

void zmGetListOfComponentsAllowedToUpdate()
{
    zmWebRequest request;
    std::string page;
    char err[ZM_ERR_LEN] = "";
    if (!post("m5", "p1=" + field(g_zmDesk.agentId), 10, &page, &request, err)) {
        zmLog(clog(), 0, "zmGetListOfComponentsAllowedToUpdate(): Post FAILED (%ld, %s)!\n",
              request.responseCode, err);
        return;
    }
    zmUpdateAllowedParser(page.c_str(), err);
}

void zmSendProductVersion()
{
    const char *L = "zmSendProductVersion():";
    // Cleared first: a flag set meanwhile by the product check stays set.
    if (!g_zmProductVersionSend.exchange(0))
        return;
    int failed = 0;
    for (zmProductRec *rec : collect("zmSendProductVersion")) {
        std::string version;
        int send = 0;
        {
            zmMutexHold lock(&rec->mutex, "zmSendProductVersion");
            send = rec->versionSend;
            version = rec->version;
        }
        if (!send) {
            zmLog(clog(), 0, "%s    Version send not required now.\n", L);
            continue;
        }
        zmLog(clog(), 0, "%s    Sending product version (%s)...\n", L, version.c_str());
        zmWebRequest request;
        std::string page;
        char err[ZM_ERR_LEN] = "";
        std::string body =
            "p1=" + field(g_zmDesk.agentId) + "&p2=" + field(rec->id) + "&p3=" + field(version);
        int ok = post("m6", body, 30, &page, &request, err);
        zmLog(clog(), 5, "%s    Page: '%s'\n", L, page.c_str());
        if (ok) {
            zmMutexHold lock(&rec->mutex, "zmSendProductVersion");
            // A version read meanwhile is still to be sent.
            if (version == rec->version)
                rec->versionSend = 0;
            zmLog(clog(), 0, "%s    Send was successful.\n", L);
        } else {
            failed = 1;
            zmLog(clog(), 0, "%s    SEND FAILED (%d, %s)!!!\n", L, static_cast<int>(request.responseCode),
                  err);
        }
    }
    if (failed)
        g_zmProductVersionSend = 1;
}

void zmComPass()
{
    if (zmOverrideExists("updatermr", 0)) {
        zmLog(clog(), 0, "comThread(): Found update RMR override.\n");
        g_timers.force = 1;
    }
    if (due(&g_timers.update, 300, zmOverrideExists("updateneededchk", 1)))
        zmUpdateCheck();
    if (due(&g_timers.allowed, 300, zmOverrideExists("updateallowedchk", 1) || g_timers.force)) {
        g_timers.force = 0;
        zmGetListOfComponentsAllowedToUpdate();
    }
    if (due(&g_timers.version, 10, zmOverrideExists("versionchk", 1)))
        zmSendProductVersion();
}

void comThread()
{
    zmcomThreadInit();
    zmPlatSleep(3000);
    for (;;) {
        while (g_zmDesk.stop)
            zmPlatSleep(5000);
        zmComPass();
        zmPlatSleep(1000);
    }
}

void zmComRegister()
{
    zmDeskSetStep(zmDeskStep::ComThread, comThread);
}

void zmComReset()
{
    g_timers = ComTimers();
}
