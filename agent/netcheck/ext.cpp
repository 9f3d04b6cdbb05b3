#include "agent/netcheck/ext.h"

#include <cctype>
#include <cstdlib>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/core/startup.h"
#include "agent/core/valist.h"
#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/strings.h"

zmExtModule g_zmExt;
zmDebugRec *zmDbgExt = nullptr;

namespace
{

const char *const kBlanks = " \t\r\n";

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(kBlanks) + 1 - b);
}

bool startsWithNoCase(const std::string &line, const char *prefix)
{
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= line.size() || std::tolower(static_cast<unsigned char>(line[i])) != prefix[i])
            return false;
    return true;
}

void logBoth(const std::string &text)
{
    zmDebugLogText(&zmDbgAgent, text.c_str());
    zmDebugLogText(&zmDbgExt, text.c_str());
}

std::string patchListPath()
{
    return zmHomePath(zmExtPath({"ext", "WINUPD", "updatesAllowed.txt"}));
}

// Opens or closes ext.dbg with advanced logging, as the other module logs.
void advancedLog(int on)
{
    if (on)
        zmDebugOpen(&zmDbgExt, 1);
    else
        zmDebugClose(&zmDbgExt, 1);
}

// One block of the section as it is read: its records and its cfg lines,
// written as one file when the block ends.
struct Block {
    zmExtCfgRec *cfg = nullptr;
    std::string path;
    std::string text;
    bool haveLines = false;

    void end()
    {
        if (haveLines)
            zmFileWriteText(path.c_str(), text.c_str(), 0);
        *this = Block();
    }
};

void applyCfgLine(zmExtCfgRec *cfg, const std::string &line)
{
    if (!cfg)
        return;
    if (startsWithNoCase(line, "schedule=")) {
        zmSchedParse(line.c_str() + 9, &cfg->schedule);
    } else if (startsWithNoCase(line, "timeout=")) {
        int t = std::atoi(line.c_str() + 8);
        cfg->timeout = t < 1 ? 1 : t > 18000 ? 18000 : t;
    } else if (startsWithNoCase(line, "alarm_column=")) {
        cfg->alarmColumn = line.substr(13);
    }
}

// The lines after "ZM_PATCH_GUID_SEPARATOR": one GUID a line, no final LF.
void writePatchList(const std::vector<std::string> &lines, size_t from, size_t count)
{
    zmDirMakePath(zmHomePath(zmExtPath({"ext", "WINUPD"})).c_str());
    std::string text;
    bool any = false;
    for (size_t i = from; i < count; ++i) {
        std::string line = trimmed(lines[i]);
        if (line.empty())
            continue;
        text += (any ? "\n" : "") + line;
        any = true;
    }
    std::string path = patchListPath();
    if (any)
        zmFileWriteText(path.c_str(), text.c_str(), 0);
    else if (zmPathExists(path.c_str()))
        zmFileDelete(path.c_str());
}

} // namespace

// --- names and folders ---------------------------------------------------------------

std::string zmExtPath(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty())
            out += ZM_PATH_SEP_STR;
        out += p;
    }
    return out;
}

std::string zmExtAgentClientId()
{
    return g_zmAgent.clientId.empty() ? g_zmComRec.clientId : g_zmAgent.clientId;
}

bool zmExtNameIsPlain(const std::string &name)
{
    return zmVaIdIsPlain(name);
}

std::string zmExtCfgFolder(const std::string &ext, const std::string &clientId)
{
    if (clientId == zmExtAgentClientId())
        return ext;
    return zmExtPath({ext, "clientids", clientId});
}

std::string zmExtVarId()
{
    return g_zmAgent.varId == "NONE" ? "None" : g_zmAgent.varId;
}

std::string zmExtPackagePath(const char *folder, const std::string &ext, const std::string &osId)
{
    std::string name = ext + "-" + osId;
    if (!zmExtNameIsPlain(ext) || !zmExtNameIsPlain(name))
        return "";
    return std::string(folder) + ZM_PATH_SEP_STR + name + ".zip";
}

// --- start-up ---------------------------------------------------------------------------

void zmExtInit()
{
    g_zmExt.tmp.clear();
    g_zmExt.prod.clear();
    g_zmExt.touched = 0;
    {
        std::lock_guard<std::mutex> g(g_zmExt.namesLock);
        g_zmExt.names.clear();
    }
    if (g_zmProc.consolePrint)
        return;
    if (!zmDbgExt) {
        zmDebugRecAllocate("ext.dbg", &zmDbgExt);
        zmAdvLogAddHook(advancedLog);
    }
    zmDebugOpen(&zmDbgExt, 1);
    zmMutexInit(&g_zmExt.prodLock, "extprod");
    zmMutexInit(&g_zmExt.tmpLock, "exttmp");
    zmMutexInit(&g_zmExt.comLock, "extcom");
    zmMutexInit(&g_zmExt.profileLock, "extprofile");
}

// --- the section ------------------------------------------------------------------------

namespace
{
// Finds or makes one record of a block, logging what it makes; nullptr with
// err when it cannot.
template <class T, class K>
T *addRecord(std::vector<std::unique_ptr<T>> &list, zmExtIndex<T> &index, const std::string &key, K T::*field,
             const char *kind, const char *upper, char *err)
{
    bool made = false;
    T *r = zmExtFindOrAdd(list, index, key, field, &made);
    if (!r) {
        zmDebugLog(&zmDbgExt, "zmExtAdd(): FAILED TO ALLOCATE SPACE FOR NEW %s RECORD.\n", upper);
        zmErrSet(err, "FAILED TO ALLOCATE SPACE FOR NEW %s RECORD.", upper);
        return nullptr;
    }
    if (made)
        zmDebugLog(&zmDbgExt, "zmExtAdd(): Allocating a new ext %s record for '%s'\n", kind, key.c_str());
    r->enabled = 1;
    return r;
}

// The records of the blocks of one client's section: each extension by
// name, and in each the client's record and its cfgs by name, indexed once.
class BlockRecords
{
public:
    BlockRecords(zmExtList &list, const std::string &clientId)
        : list_(list), clientId_(clientId), exts_(zmExtIndexOf(list, &zmExtRec::name))
    {
    }
    // As zmExtAdd; the block's cfg record, or nullptr with err.
    zmExtCfgRec *add(const std::string &ext, const std::string &cfg, char *err)
    {
        zmExtRec *e = addRecord(list_, exts_, ext, &zmExtRec::name, "name", "NAME", err);
        if (!e)
            return nullptr;
        auto [at, first] = clients_.try_emplace(e);
        Client &in = at->second;
        if (first)
            in.clients = zmExtIndexOf(e->clients, &zmExtClientRec::clientId);
        zmExtClientRec *c =
            addRecord(e->clients, in.clients, clientId_, &zmExtClientRec::clientId, "client", "CLIENT", err);
        if (!c)
            return nullptr;
        if (c != in.client) {
            in.client = c;
            in.cfgs = zmExtIndexOf(c->cfgs, &zmExtCfgRec::name);
        }
        zmExtCfgRec *r = addRecord(c->cfgs, in.cfgs, cfg, &zmExtCfgRec::name, "cfg", "CFG", err);
        if (!r)
            return nullptr;
        c->ext = e;
        r->client = c;
        return r;
    }

private:
    struct Client {
        zmExtIndex<zmExtClientRec> clients;
        zmExtClientRec *client = nullptr;
        zmExtIndex<zmExtCfgRec> cfgs;
    };
    zmExtList &list_;
    std::string clientId_;
    zmExtIndex<zmExtRec> exts_;
    std::unordered_map<zmExtRec *, Client> clients_;
};
} // namespace

void zmExtCfgParse(const std::string &clientId, const std::string &text)
{
    zmExtClientCfgsReset(clientId);
    std::vector<std::string> lines = zmCfgSplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line.rfind("et", 0) == 0) {
            int n = zmCfgToInt(line.size() > 3 ? line.c_str() + 3 : "");
            g_zmExt.threadCount = n <= 0 ? 1 : n > 10 ? 10 : n;
        }
        if (line == ZM_EXT_SEPARATOR) {
            zmParseExt(clientId, lines, i, lines.size());
            break;
        }
    }
    zmExtEnabledUpdate();
}

void zmParseExt(const std::string &clientId, const std::vector<std::string> &lines, size_t index,
                size_t count)
{
    if (!zmExtNameIsPlain(clientId)) {
        logBoth("zmParseExt(): Refusing the extension section of client '" + clientId +
                "': the id is not a plain name.\n");
        return;
    }
    // The patch-GUID list belongs to this machine; a virtual agent's section
    // leaves it alone.
    bool own = clientId == zmExtAgentClientId();
    bool header = true, skip = false;
    Block block;
    BlockRecords records(g_zmExt.tmp, clientId);
    for (size_t i = index; i < count && i < lines.size(); ++i) {
        std::string line = trimmed(lines[i]);
        if (line == ZM_EXT_SEPARATOR) {
            block.end();
            header = true;
            skip = false;
            continue;
        }
        if (line == ZM_PATCH_GUID_SEPARATOR) {
            block.end();
            if (own)
                writePatchList(lines, i + 1, count < lines.size() ? count : lines.size());
            g_zmExt.touched = 1;
            return;
        }
        if (line.empty() || skip)
            continue;
        if (header) {
            header = false;
            std::vector<std::string> f = zmSplitAt(line, '\t');
            if (f.size() < 2) {
                skip = true;
                continue;
            }
            const std::string &ext = f[0], &cfg = f[1];
            if (!zmExtNameIsPlain(ext) || !zmExtNameIsPlain(cfg)) {
                logBoth("zmParseExt(): Refusing extension '" + ext + "', cfg '" + cfg + "' of client '" +
                        clientId + "': not a plain name.\n");
                skip = true;
                continue;
            }
            std::string folder = zmExtCfgFolder(ext, clientId);
            zmDirMakePath(zmHomePath(zmExtPath({"tmp", "ext", "cfg", folder})).c_str());
            zmDirMakePath(zmHomePath(zmExtPath({"ext", folder, "in"})).c_str());
            zmDirMakePath(zmHomePath(zmExtPath({"ext", ext, "data"})).c_str());
            block.path = zmHomePath(zmExtPath({"tmp", "ext", "cfg", folder, cfg + ".cfg"}));
            char err[ZM_ERR_LEN] = "";
            block.cfg = records.add(ext, cfg, err);
            if (!block.cfg)
                logBoth(std::string("zmParseExt(): zmExtAdd() failed. Emsg: ") + err + "\n");
            continue;
        }
        applyCfgLine(block.cfg, line);
        block.text += line + "\n";
        block.haveLines = true;
    }
    block.end();
    if (own) {
        std::string path = patchListPath();
        if (zmPathExists(path.c_str()))
            zmFileDelete(path.c_str());
    }
    g_zmExt.touched = 1;
}

int zmExtAdd(zmExtList *list, const std::string &ext, const std::string &cfg, const std::string &clientId,
             char *err)
{
    return BlockRecords(*list, clientId).add(ext, cfg, err) ? 1 : 0;
}

// --- virtual-agent hooks -------------------------------------------------------------------

void zmExtClientCfgsReset(const std::string &clientId)
{
    for (auto &e : g_zmExt.tmp)
        for (auto &c : e->clients)
            if (c->clientId == clientId)
                for (auto &cfg : c->cfgs) {
                    cfg->wasEnabled = cfg->enabled;
                    cfg->enabled = 0;
                }
}

void zmExtEnabledUpdate()
{
    for (auto &e : g_zmExt.tmp) {
        int extOn = 0;
        for (auto &c : e->clients) {
            int on = 0;
            for (auto &cfg : c->cfgs)
                on = on || cfg->enabled;
            c->enabled = on;
            extOn = extOn || on;
        }
        e->enabled = extOn;
    }
}

int zmExtClientCfgsChanged(const std::string &clientId)
{
    for (auto &e : g_zmExt.tmp)
        for (auto &c : e->clients)
            if (c->clientId == clientId)
                for (auto &cfg : c->cfgs)
                    if (cfg->enabled != cfg->wasEnabled) {
                        g_zmExt.touched = 1;
                        return 1;
                    }
    return 0;
}

void zmExtDisableCfgsForClientid(const std::string &clientId)
{
    zmDebugLog(&zmDbgExt, "zmExtDisableCfgsForClientid(): Waiting on tmp lock.\n");
    zmExtTmpLock("zmExtDisableCfgsForClientid");
    zmDebugLog(&zmDbgExt, "zmExtDisableCfgsForClientid(): Got tmp lock.\n");
    for (auto &e : g_zmExt.tmp) {
        if (!e->enabled)
            continue;
        for (auto &c : e->clients) {
            if (!c->enabled || c->clientId != clientId)
                continue;
            c->enabled = 0;
            g_zmExt.touched = 1;
            for (auto &cfg : c->cfgs)
                cfg->enabled = 0;
        }
    }
    // An extension left without an enabled client is disabled too, so that
    // the next synchronisation drops its package.
    zmExtEnabledUpdate();
    zmDebugLog(&zmDbgExt, "zmExtDisableCfgsForClientid(): Releasing tmp lock.\n");
    zmExtTmpUnlock("zmExtDisableCfgsForClientid");
    zmDebugLog(&zmDbgExt, "zmExtDisableCfgsForClientid(): Locks released.\n");
}

ZM_MUTEX_LOCK_PAIR(g_zmExt.tmpLock, zmExtTmpLock, zmExtTmpUnlock)
