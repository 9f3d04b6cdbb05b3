#include "robot/addon.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <strings.h>

#include "common/cabundle.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/refused.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"
#include "zm/platform/zip.h"

namespace
{

struct zmAddonRec {
    std::string id, folder;
    int present = 0, previouslyPresent = 0;
};

zmMutex g_mutex;
std::vector<zmAddonRec> g_list; // records are never removed
zmDebugRec *g_log = nullptr;
time_t g_nextSend = 0, g_previousPass = 0;

using Owned = std::unique_ptr<char, decltype(&std::free)>;

// The id field of an add-on record, as a command's Addon value holds it.
constexpr size_t kIdMax = 255;

// The names in a folder, in name order, without those beginning with ".".
std::vector<std::filesystem::directory_entry> entriesOf(const std::string &folder)
{
    std::vector<std::filesystem::directory_entry> out;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string()[0] != '.')
            out.push_back(e);
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.path() < b.path(); });
    return out;
}

} // namespace

void zmAddonInit()
{
    zmMutexInit(&g_mutex, "addon");
    g_list.clear();
    if (!g_log) {
        zmDebugRecAllocate("addon.dbg", &g_log);
        zmDebugOpen(&g_log, 1);
    }
}

void zmAddonReset()
{
    zmMutexLock(&g_mutex, "zmAddonReset");
    g_list.clear();
    g_nextSend = g_previousPass = 0;
    zmMutexUnlock(&g_mutex, "zmAddonReset");
    zmDebugRecFree(&g_log);
}

void zmAddonInstall()
{
    std::string addonDir = zmHomePath("addon");
    std::string production = zmHomePath("production" ZM_PATH_SEP_STR "addon");
    for (const auto &e : entriesOf(addonDir)) {
        std::string file = e.path().filename().string();
        if (!e.is_regular_file() || file.size() <= 4 ||
            strcasecmp(file.c_str() + file.size() - 4, ".zip") != 0)
            continue;
        std::string name = file.substr(0, file.size() - 4);
        std::string package = addonDir + ZM_PATH_SEP_STR + file;
        std::string target = addonDir + ZM_PATH_SEP_STR + name;
        // Nothing lies in the package while the ZIP library cannot be
        // loaded: it stays here, not set aside in production unpacked.
        std::string why;
        if (zmPackageWaits(package, &why)) {
            if (!why.empty())
                zmDebugLog2(&g_log, "zmAddonInstall(): %s not unzipped now: %s. It stays for a later pass.\n",
                            file.c_str(), why.c_str());
            continue;
        }
        zmDebugLog2(&g_log, "zmAddonInstall(): Unzipping %s.\n", file.c_str());
        zmDirMakePath(target.c_str());
        // An argument vector: a package name with blanks stays one argument.
        std::string error;
        if (!zmUnzip({"unzip", "-oq", package, "-d", target}, zmMaxUnpackBytes(), &error))
            zmDebugLog2(&g_log, "zmAddonInstall(): Unzipping %s failed. %s\n", file.c_str(), error.c_str());
        zmDebugLog2(&g_log, "zmAddonInstall(): Copying %s to production addon directory.\n", file.c_str());
        zmDirMakePath(production.c_str());
        std::string copy = production + ZM_PATH_SEP_STR + file;
        if (!zmFileCopyChecked(package.c_str(), copy.c_str())) {
            // Kept for the next pass rather than lost.
            zmDebugLog2(&g_log, "zmAddonInstall(): Copying %s failed; it stays for the next pass.\n",
                        file.c_str());
            continue;
        }
        zmDebugLog2(&g_log, "zmAddonInstall(): Removing %s from addon directory.\n", file.c_str());
        zmFileDelete(package.c_str());
    }
}

int zmAddOnCheck()
{
    int changed = 0;
    for (zmAddonRec &r : g_list) {
        r.previouslyPresent = r.present;
        r.present = 0;
    }
    for (const auto &e : entriesOf(zmHomePath("addon"))) {
        if (!e.is_directory())
            continue;
        std::string folder = e.path().filename().string();
        char err[ZM_ERR_LEN] = "";
        Owned xml(zmFileReadAlloc((e.path() / "addon.xml").c_str(), err), &std::free);
        if (!xml)
            continue;
        // Its value, as a command names it and as the envelope escapes it;
        // read whole (a buffer the file's size), so that no id is cut.
        std::vector<char> element(std::strlen(xml.get()) + 1, '\0');
        zmXmlGetTag(xml.get(), "id", element.data(), static_cast<int>(element.size()));
        zmXmlUnescape(element.data());
        const std::string id = element.data();
        if (id.empty()) {
            // Nothing could name it in a command.
            zmDebugLog2(&g_log, "zmAddOnCheck(): '%s' has no id in its addon.xml.\n", folder.c_str());
            continue;
        }
        if (id.size() > kIdMax) {
            // Cut, two add-ons would be one, under an id neither has.
            zmDebugLog2(&g_log,
                        "zmAddOnCheck(): '%s' has an id of more than %zu characters in its addon.xml.\n",
                        folder.c_str(), kIdMax);
            continue;
        }
        auto at = std::find_if(g_list.begin(), g_list.end(), [&](const zmAddonRec &r) { return r.id == id; });
        if (at == g_list.end()) {
            g_list.push_back({id, folder, 1, 0});
            changed = 1;
        } else if (!at->present) {
            // The first folder found this pass, so a removed folder is never named.
            at->present = 1;
            at->folder = folder;
            // Back after a pass without it: the service has it as missing.
            if (!at->previouslyPresent)
                changed = 1;
        }
    }
    for (const zmAddonRec &r : g_list)
        if (r.previouslyPresent && !r.present)
            changed = 1;
    if (changed) {
        zmDebugLog2(&g_log, "zmAddOnCheck(): Addon List Changed.\n");
        zmAddonLog();
    }
    return changed;
}

std::string zmAddonEnvelope(const std::string &robotId, const std::vector<std::string> &ids)
{
    std::string e = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                    "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\"><soap12:Body>"
                    "<setInstalledAddons xmlns=\"tidewell\"><robotId>" +
                    zmXmlEscaped(robotId) + "</robotId><addons>";
    for (const std::string &id : ids)
        e += "<string>" + zmXmlEscaped(id) + "</string>";
    return e + "</addons></setInstalledAddons></soap12:Body></soap12:Envelope>";
}

int zmAddOnSendList()
{
    std::vector<std::string> ids;
    // The ids only: a worker's lookup must not wait on the service.
    zmMutexLock(&g_mutex, "zmAddOnSendList");
    for (const zmAddonRec &r : g_list)
        if (r.present)
            ids.push_back(r.id);
    zmMutexUnlock(&g_mutex, "zmAddOnSendList");
    std::string envelope = zmAddonEnvelope(g_zmRobot.robotId, ids);
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.timeout = 30;
    request.tries = 2;
    request.pause = 1;
    char err[ZM_ERR_LEN] = "";
    Owned reply(zmSoapPost(&request, envelope.c_str(), err), &std::free);
    char result[64] = "";
    return reply && request.responseCode == 200 &&
           zmXmlGetTag(reply.get(), "setInstalledAddonsResult", result, sizeof result) &&
           std::string(result) == "true";
}

int zmAddonDir(const char *id, std::string *folder)
{
    zmMutexLock(&g_mutex, "zmAddonDir");
    int found = 0;
    for (const zmAddonRec &r : g_list)
        if (r.present && id && r.id == id) {
            *folder = r.folder;
            found = 1;
        }
    zmMutexUnlock(&g_mutex, "zmAddonDir");
    return found;
}

void zmAddonLog()
{
    zmDebugLog2(&g_log, "zmAddonLog(): Addon List:\n");
    if (g_list.empty())
        zmDebugLog2(&g_log, "zmAddonLog():    <none>\n");
    for (const zmAddonRec &r : g_list) {
        zmDebugLog2(&g_log, "zmAddonLog():    Name: '%s'\n", r.id.c_str());
        zmDebugLog2(&g_log, "zmAddonLog():       Dir:    '%s'\n", r.folder.c_str());
        zmDebugLog2(&g_log,
                    r.present ? "zmAddonLog():       Active: TRUE\n" : "zmAddonLog():       Active: FALSE\n");
    }
}

void zmAddonPass()
{
    zmMutexLock(&g_mutex, "addonThread");
    zmAddonInstall();
    int changed = zmAddOnCheck();
    time_t now = zmPlatNow();
    // The send and the times of the next one are the thread's own; only the
    // list is the workers' too, and the send takes it under the lock.
    zmMutexUnlock(&g_mutex, "addonThread");
    if (changed || now >= g_nextSend || now < g_previousPass) {
        zmDebugLog2(&g_log, "addonThread(): Sending Addon List.\n");
        int ok = zmAddOnSendList();
        // Counted from the end of the send, whose tries take their time.
        now = zmPlatNow();
        if (ok) {
            zmDebugLog2(&g_log, "addonThread(): zmAddOnSendList() was successful.\n");
            g_nextSend = now + 86400;
        } else {
            zmDebugLog2(&g_log, "addonThread(): zmAddOnSendList() failed.\n");
            g_nextSend = now + 30;
        }
    }
    g_previousPass = now;
}

void addonThread()
{
    zmAddonInit();
    zmDebugLog2(&g_log, "addonThread(): Start of addon thread.\n");
    zmDebugLog2(&g_log, "addonThread(): Waiting on other threads to come online.\n");
    while (!zmRobotReady())
        zmPlatSleep(1000);
    zmDebugLog2(&g_log, "addonThread(): Entering addon thread main loop.\n");
    for (;;) {
        zmAddonPass();
        zmPlatSleep(5000);
    }
}
