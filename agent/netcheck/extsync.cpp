// The synchronisation step of the extensions (working list to production),
// the manifest, the extension list state file and the meta data point.
#include <cctype>
#include <cstdio>
#include <sstream>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/netcheck/ext.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/override.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wholefile.h"
#include "zm/platform/clock.h"

namespace
{

constexpr size_t kManifestLineMax = 2047;

void logBoth(const char *text)
{
    zmDebugLogText(&zmDbgExt, text);
    zmDebugLogText(&zmDbgAgent, text);
}

// A copy written whole: the program never reads half a cfg file.
void copyWhole(const std::string &from, const std::string &to)
{
    std::string text;
    if (!zmWholeFileRead(from, &text))
        return;
    zmDirMakePath(zmPathDir(to).c_str());
    zmFileWriteText(to.c_str(), text.c_str(), 0);
}

void deleteIfThere(const std::string &path)
{
    if (zmPathExists(path.c_str()))
        zmFileDelete(path.c_str());
}

std::string trimmed(const std::string &t)
{
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return t.substr(b, t.find_last_not_of(" \t\r\n") + 1 - b);
}

bool keyIs(const std::string &lower, const char *key, std::string *value, const std::string &line)
{
    size_t n = std::char_traits<char>::length(key);
    if (lower.compare(0, n, key) != 0)
        return false;
    *value = line.substr(n);
    return true;
}

void logNotSpecified(const char *label, const std::string &value)
{
    std::string line = std::string("zmExtLog(): ") + label;
    line += value.empty() ? "<not specified>\n" : "'" + value + "'\n";
    logBoth(line.c_str());
}

} // namespace

int zmExtManifestRead(zmExtRec *ext)
{
    std::string path = zmHomePath(zmExtPath({"ext", ext->name, "manifest.ini"}));
    time_t m = zmFileMTime(path.c_str());
    if (m == -1 || m == ext->manifestTime)
        return 0;
    ext->manifestValid = 0;
    std::string text;
    if (!zmWholeFileRead(path, &text)) {
        zmDebugLog(&zmDbgExt, "zmExtManifestRead(): Could not open manifest.ini of '%s'.\n",
                   ext->name.c_str());
        return 0;
    }
    // The manifest is the whole truth: what it no longer says is the default.
    ext->prependPath = 1;
    ext->multiCfg = 0;
    bool version = false, cmd = false;
    for (const std::string &whole : zmLines(text, zmLineEnd::OneCr)) {
        // A line holds 2047 characters; a longer one is left out whole,
        // never cut into a command or into a key of its own.
        if (whole.size() > kManifestLineMax) {
            zmDebugLog(
                &zmDbgExt,
                "zmExtManifestRead(): A line of manifest.ini of '%s' is longer than %zu characters; it "
                "is left out.\n",
                ext->name.c_str(), kManifestLineMax);
            continue;
        }
        std::string line = trimmed(whole), lower = line, value;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (keyIs(lower, "version=", &value, line)) {
            version = true;
            if (value.size() < 30)
                ext->version = value;
        } else if (keyIs(lower, "cmd=", &value, line)) {
            ext->command = value;
            cmd = !value.empty();
        } else if (keyIs(lower, "prependpath=", &value, line)) {
            ext->prependPath = zmCfgToBool(value.c_str());
        } else if (keyIs(lower, "multicfg=", &value, line)) {
            ext->multiCfg = zmCfgToBool(value.c_str());
        }
    }
    ext->manifestValid = version && cmd;
    ext->manifestTime = m;
    if (ext->version.empty())
        ext->version = ZM_EXT_NOT_INSTALLED;
    return 1;
}

void zmExtSyncFiles()
{
    std::string osId;
    bool haveOsId = false;
    for (auto &e : g_zmExt.tmp) {
        for (auto &c : e->clients)
            for (auto &cfg : c->cfgs) {
                if (!cfg->enabled && !cfg->wasEnabled)
                    continue;
                std::string folder = zmExtCfgFolder(e->name, c->clientId);
                std::string w = zmHomePath(zmExtPath({"tmp", "ext", "cfg", folder, cfg->name + ".cfg"}));
                std::string p = zmHomePath(zmExtPath({"ext", folder, cfg->name + ".cfg"}));
                if (cfg->enabled) {
                    uint32_t crc = 0, prodCrc = 0;
                    char err[ZM_ERR_LEN];
                    if (!zmFileCrc32Ex(w.c_str(), &crc, err))
                        continue;
                    cfg->checksum = crc;
                    if (!zmFileCrc32Ex(p.c_str(), &prodCrc, err) || prodCrc != crc)
                        copyWhole(w, p);
                } else {
                    deleteIfThere(w);
                    deleteIfThere(p);
                }
            }
        if (e->enabled) {
            zmExtManifestRead(e.get());
        } else if (e->wasEnabled) {
            if (!haveOsId)
                zmOsIdRead(&osId);
            haveOsId = true;
            std::string pkg = zmExtPackagePath("production", e->name, osId);
            if (!pkg.empty())
                deleteIfThere(zmHomePath(pkg));
            e->manifestValid = 0;
            e->manifestTime = -1;
        }
        e->wasEnabled = e->enabled;
    }
}

void zmExtCopyTmpToProd()
{
    zmDebugLog(
        &zmDbgExt,
        "zmExtCopyTmpToProd(): Tmp Ext List has been touched. Waiting on locks to copy tmp to prod.\n");
    zmMutexLock(&g_zmExt.tmpLock, "zmExtCopyTmpToProd");
    zmDebugLog(&zmDbgExt, "zmExtCopyTmpToProd(): Got tmp lock.\n");
    zmMutexLock(&g_zmExt.prodLock, "zmExtCopyTmpToProd");
    zmDebugLog(&zmDbgExt, "zmExtCopyTmpToProd(): Got prod lock.\n");
    const char *failed = nullptr;
    bool made = false;
    zmExtIndex<zmExtRec> prodExts = zmExtIndexOf(g_zmExt.prod, &zmExtRec::name);
    for (auto &w : g_zmExt.tmp) {
        zmExtRec *p = zmExtFindOrAdd(g_zmExt.prod, prodExts, w->name, &zmExtRec::name, &made);
        if (!p) {
            failed = "name";
            break;
        }
        p->enabled = w->enabled;
        p->wasEnabled = w->wasEnabled;
        p->command = w->command;
        p->prependPath = w->prependPath;
        p->multiCfg = w->multiCfg;
        p->version = w->version;
        p->manifestTime = w->manifestTime;
        p->manifestValid = w->manifestValid;
        zmExtIndex<zmExtClientRec> prodClients = zmExtIndexOf(p->clients, &zmExtClientRec::clientId);
        for (auto &wc : w->clients) {
            zmExtClientRec *pc =
                zmExtFindOrAdd(p->clients, prodClients, wc->clientId, &zmExtClientRec::clientId, &made);
            if (!pc) {
                failed = "client";
                break;
            }
            pc->ext = p;
            pc->enabled = wc->enabled;
            zmExtIndex<zmExtCfgRec> prodCfgs = zmExtIndexOf(pc->cfgs, &zmExtCfgRec::name);
            for (auto &wcfg : wc->cfgs) {
                zmExtCfgRec *pcfg = zmExtFindOrAdd(pc->cfgs, prodCfgs, wcfg->name, &zmExtCfgRec::name, &made);
                if (!pcfg) {
                    failed = "cfg";
                    break;
                }
                // The run state (pid, running, alarm id, results, due,
                // first run) lives in production only.
                pcfg->checksum = wcfg->checksum;
                pcfg->alarmColumn = wcfg->alarmColumn;
                pcfg->enabled = wcfg->enabled;
                pcfg->wasEnabled = wcfg->wasEnabled;
                if (!wcfg->schedule.text.empty())
                    zmSchedParse(wcfg->schedule.text.c_str(), &pcfg->schedule);
                pcfg->timeout = wcfg->timeout;
                pcfg->client = pc;
            }
            if (failed)
                break;
        }
        if (failed)
            break;
    }
    if (failed) {
        std::string text = std::string("zmExtCopyTmpToProd(): Failed to allocate memory for new ext ") +
                           failed + " record.\n";
        logBoth(text.c_str());
    }
    {
        std::vector<std::string> names;
        for (auto &p : g_zmExt.prod)
            if (p->enabled)
                names.push_back(p->name);
        std::lock_guard<std::mutex> g(g_zmExt.namesLock);
        g_zmExt.names.swap(names);
    }
    g_zmExt.touched = 0;
    zmDebugLog(&zmDbgExt, "zmExtCopyTmpToProd(): Releasing locks.\n");
    zmMutexUnlock(&g_zmExt.prodLock, "zmExtCopyTmpToProd");
    zmMutexUnlock(&g_zmExt.tmpLock, "zmExtCopyTmpToProd");
    zmDebugLog(&zmDbgExt, "zmExtCopyTmpToProd(): Locks released.\n");
}

void zmExtLog(const zmExtList &list)
{
    char line[512];
    std::snprintf(line, sizeof line, "zmExtLog(): Extension Threads: %d\n", g_zmExt.threadCount.load());
    logBoth(line);
    logBoth("zmExtLog(): Enabled Extensions:\n");
    bool anyExt = false, anyCfg = false;
    for (const auto &e : list) {
        if (!e->enabled)
            continue;
        anyExt = true;
        logBoth(("zmExtLog():   Ext '" + e->name + "':\n").c_str());
        std::snprintf(line, sizeof line, "zmExtLog():     Valid Manifest: %d\n", e->manifestValid);
        logBoth(line);
        logBoth(("zmExtLog():     Version:       '" + e->version + "'\n").c_str());
        logNotSpecified("    Command:       ", e->command);
        std::snprintf(line, sizeof line, "zmExtLog():     Prepend Path:   %d\n", e->prependPath);
        logBoth(line);
        std::snprintf(line, sizeof line, "zmExtLog():     Multi Cfg:      %d\n", e->multiCfg);
        logBoth(line);
        for (const auto &c : e->clients) {
            if (!c->enabled)
                continue;
            logBoth(("zmExtLog():     Client '" + c->clientId + "':\n").c_str());
            for (const auto &cfg : c->cfgs) {
                if (!cfg->enabled)
                    continue;
                anyCfg = true;
                logBoth(("zmExtLog():       Cfg '" + cfg->name + "':\n").c_str());
                std::snprintf(line, sizeof line, "zmExtLog():         Cfg Chksum:   %lu\n",
                              static_cast<unsigned long>(cfg->checksum));
                logBoth(line);
                logNotSpecified("        Schedule:     ", cfg->schedule.text);
                std::snprintf(line, sizeof line, "zmExtLog():         Timeout:      %d\n", cfg->timeout);
                logBoth(line);
                logNotSpecified("        Alarm Column: ", cfg->alarmColumn);
            }
            if (!anyCfg)
                logBoth("zmExtLog():        <none>\n");
        }
    }
    if (!anyExt)
        logBoth("zmExtLog():    <none>\n");
}

void zmExtListStateWrite(const zmExtList &list)
{
    std::string text;
    for (const auto &e : list)
        if (e->enabled)
            text += e->name + "\t" + e->version + "\n";
    zmFileWriteText(zmHomePath(zmExtPath({"state", "exts.sta"})).c_str(), text.c_str(), 0);
    zmSleepSeconds(2);
    zmOverrideSet("sendupdatechk", 1);
    zmSleepSeconds(5);
    g_zmExt.metaRequest = 1;
}

void zmExtMetaInfo(const zmExtList &list)
{
    zmDebugLog(&zmDbgExt, "zmExtMetaInfo(): Creating meta-data for exts.\n");
    std::string payload = zmExtAgentClientId() + "\n" + g_zmAgent.varId + "\nInstalled Extensions\n";
    bool first = true;
    for (const auto &e : list) {
        if (!e->enabled)
            continue;
        payload += (first ? "" : ",") + e->name + " " + e->version;
        first = false;
    }
    payload += "\n";
    time_t now = zmPlatNow();
    char stamp[ZM_DP_ID_LEN] = "", id[ZM_DP_ID_LEN] = "";
    zmEpochToStamp(now, stamp, "zmExtMetaInfo");
    zmLogIdMeta(now, stamp, id);
    zmLogDp(id, now, 'm', static_cast<int>(payload.size()), payload.c_str());
    g_zmExt.metaRequest = 0;
}

void zmExtMetaRequestSet()
{
    g_zmExt.metaRequest = 1;
}

std::vector<std::string> zmExtQueueNames()
{
    std::lock_guard<std::mutex> g(g_zmExt.namesLock);
    return g_zmExt.names;
}
