#include "agent/netcheck/extthread.h"

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/collect/packets.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/runflags.h"
#include "agent/core/service.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/extin.h"
#include "common/cabundle.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/refused.h"
#include "common/spool.h"
#include "common/strings.h"
#include "sysinfo/killproc.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/winpath.h"
#include "zm/platform/zip.h"

zmExtWorkerRec g_zmExtWorkers[ZM_EXT_MAX_WORKERS];
std::atomic<int> g_zmExtPoolSize{0};

namespace
{

void logBoth(zmDebugRec **a, zmDebugRec **b, const std::string &text)
{
    zmDebugLogText(a, text.c_str());
    zmDebugLogText(b, text.c_str());
}

// A package that cannot be unpacked now (zmPackageWaits): it stays, refused
// nothing; the first time, a line says why.
bool waits(const zmExtRec *ext, const std::string &pkg)
{
    std::string why;
    if (!zmPackageWaits(pkg, &why))
        return false;
    if (!why.empty())
        logBoth(&zmDbgExt, &zmDbgAgent,
                "zmExtInstall(): Package of extension '" + ext->name + "' not unzipped now: " + why +
                    ". The package is kept for a later pass.\n");
    return true;
}

bool stopping()
{
    return g_zmRun.stopping.load() != 0;
}

void workerLogs(int on)
{
    for (int i = 0; i < g_zmExtPoolSize.load(); ++i) {
        if (on)
            zmDebugOpen(&g_zmExtWorkers[i].log, 1);
        else
            zmDebugClose(&g_zmExtWorkers[i].log, 1);
    }
}

// The program of a run and its arguments, each its own word: the manifest's
// command split by the command-line rules, then the cfg (and the client's
// working folder). *shown is the command line as the logs and alarms give it.
bool runArgs(const zmExtCfgRec *cfg, std::vector<std::string> *argv, std::string *shown, std::string *why)
{
    const zmExtClientRec *client = cfg->client;
    const zmExtRec *ext = client->ext;
    std::string base = zmHomePath(zmExtPath({"ext", ext->name}));
    *shown = ext->prependPath ? base + ZM_PATH_SEP_STR + ext->command : ext->command;
    *shown += " -cfg " + cfg->name + ".cfg";
    bool own = client->clientId == zmExtAgentClientId();
    if (!own)
        *shown += " -workdir \"" + zmExtPath({"clientids", client->clientId}) + "\"";
    *argv = zmLaunchSplitCommandLine(ext->command);
    if (argv->empty() || (*argv)[0].empty()) {
        *why = "The manifest names no program.";
        return false;
    }
    if (ext->prependPath) {
        // The manifest's Windows form made native by the one rule for such
        // paths; a program is a file, so "." is no name for one either.
        std::string prog, refused;
        if (!zmWinRelPath((*argv)[0], &prog, &refused) ||
            std::filesystem::path(prog).lexically_normal() == ".") {
            *why = "The command leaves the extension folder.";
            return false;
        }
        (*argv)[0] = base + ZM_PATH_SEP_STR + prog;
    }
    argv->push_back("-cfg");
    argv->push_back(cfg->name + ".cfg");
    if (!own) {
        argv->push_back("-workdir");
        argv->push_back(zmExtPath({"clientids", client->clientId}));
    }
    return true;
}

bool readText(const std::string &path, std::string *out)
{
    std::vector<char> buf(256);
    if (!zmPathExists(path.c_str()) || !zmFileReadInto(path.c_str(), buf.data(), buf.size()))
        return false;
    *out = buf.data();
    return true;
}

// The agent's own cfg under the name older extensions read.
void copyToDefault(const zmExtCfgRec *cfg)
{
    const std::string &ext = cfg->client->ext->name;
    std::string text;
    char err[ZM_ERR_LEN];
    char *data = zmFileReadAlloc(zmHomePath(zmExtPath({"ext", ext, cfg->name + ".cfg"})).c_str(), err);
    if (data)
        text = data;
    zmFreeMemory(data);
    zmFileWriteText(zmHomePath(zmExtPath({"ext", ext, "Default.cfg"})).c_str(), text.c_str(), 0);
}

std::string timeText(time_t t)
{
    char out[ZM_DP_ID_LEN];
    return zmTimeText(t, out);
}

} // namespace

// --- the pool ---------------------------------------------------------------------------

void zmExtWorkerRecInit(int index)
{
    zmExtWorkerRec *w = &g_zmExtWorkers[index];
    w->id = index;
    w->busy = 0;
    w->job = nullptr;
    if (!w->log) {
        std::string name = "extThread" + std::to_string(index) + ".dbg";
        zmDebugRecAllocate(name.c_str(), &w->log);
    }
    zmDebugOpen(&w->log, 1);
    zmDebugLog(&w->log, "Start of EXT Thread %d.\n", index);
}

int zmExtTheadPoolCreate(int size, char *err)
{
    static bool hooked = false;
    if (!hooked)
        zmAdvLogAddHook(workerLogs);
    hooked = true;
    if (size > ZM_EXT_MAX_WORKERS)
        size = ZM_EXT_MAX_WORKERS;
    for (int i = g_zmExtPoolSize.load(); i < size; ++i) {
        zmExtWorkerRecInit(i);
        try {
            std::thread(zmExtWorkerThread, i).detach();
        } catch (const std::system_error &e) {
            zmErrSet(err, "CreateThread() failed: %d\n", e.code().value());
            return 0;
        }
        g_zmExtPoolSize = i + 1;
    }
    return 1;
}

int zmExtThreadInit()
{
    char err[ZM_ERR_LEN] = "";
    if (!zmExtTheadPoolCreate(g_zmExt.threadCount.load(), err)) {
        zmDebugLog(&zmDbgExt, "zmExtThreadInit(): zmExtTheadPoolCreate() failed. Emsg: '%s'\n", err);
        return 0;
    }
    return 1;
}

int zmExtThreadDispatch(int poolSize, zmExtClientRec *client)
{
    if (poolSize < 1 || stopping())
        return 0;
    for (int i = 0; i < poolSize && i < ZM_EXT_MAX_WORKERS; ++i) {
        zmExtWorkerRec *w = &g_zmExtWorkers[i];
        if (w->busy.load(std::memory_order_acquire))
            continue;
        zmDebugLog(&zmDbgExt, "zmExtThreadDispatch(): Dispatching %s (%s) to thread %d.\n",
                   client->ext->name.c_str(), client->clientId.c_str(), i);
        client->busy.store(1, std::memory_order_release);
        w->job.store(client, std::memory_order_relaxed);
        w->busy.store(1, std::memory_order_release);
        return 1;
    }
    return 0;
}

// --- the synchronisation step ---------------------------------------------------------------

int zmExtSyncGet()
{
    zmDebugLog(&zmDbgCommunication, "zmExtSyncGet(): Waiting on prod extension lock.\n");
    zmMutexLock(&g_zmExt.prodLock, "zmExtSyncGet");
    zmDebugLog(&zmDbgCommunication, "zmExtSyncGet(): Got prod extension lock.\n");
    for (auto &e : g_zmExt.prod)
        for (auto &c : e->clients) {
            for (auto &cfg : c->cfgs) {
                if (!e->enabled || !c->enabled || !cfg->enabled || !cfg->running.load())
                    continue;
                logBoth(&zmDbgCommunication, &zmDbgExt,
                        "zmExtSyncGet(): Waiting on extension '" + e->name + "', clientid '" + c->clientId +
                            "', and cfg '" + cfg->name + "' to finish.\n");
                while (cfg->running.load())
                    zmPlatSleep(1000);
            }
            // A worker reads its client's records between runs as well:
            // nothing may change under it until it has let the client go.
            if (c->busy.load(std::memory_order_acquire)) {
                zmDebugLog(&zmDbgExt,
                           "zmExtSyncGet(): Waiting on extension '%s', clientid '%s' to be released.\n",
                           e->name.c_str(), c->clientId.c_str());
                while (c->busy.load(std::memory_order_acquire))
                    zmPlatSleep(1000);
            }
        }
    return 1;
}

void zmExtSyncRelease()
{
    zmDebugLog(&zmDbgCommunication, "zmExtSyncGet(): Releasing prod extension lock (before).\n");
    zmMutexUnlock(&g_zmExt.prodLock, "zmExtSyncGet");
    zmDebugLog(&zmDbgCommunication, "zmExtSyncGet(): Releasing prod extension lock (after).\n");
}

int zmExtInstall(zmExtRec *ext, const std::string &osId)
{
    std::string rel = zmExtPackagePath("tmp" ZM_PATH_SEP_STR "install", ext->name, osId);
    std::string pkg = rel.empty() ? "" : zmHomePath(rel);
    if (pkg.empty() || !zmPathExists(pkg.c_str()))
        return 0;
    // Read once: the refusal names the bytes that were tried.
    const zmPackageBytes bytes = zmPackageBytesOf(pkg);
    if (zmPackageIsRefused(bytes)) {
        logBoth(&zmDbgExt, &zmDbgAgent,
                "zmExtInstall(): Package of extension '" + ext->name +
                    "' was refused before and has not changed. The package is deleted.\n");
        zmFileDelete(pkg.c_str());
        return 0;
    }
    if (waits(ext, pkg))
        return 0;
    zmDebugLog(&zmDbgExt, "zmExtInstall(): Installing extension '%s'.\n", ext->name.c_str());
    std::string err;
    ZmUnzipRoom room;
    if (!zmUnzip({"unzip", "-oq", pkg, "-d", zmHomePath(zmExtPath({"ext", ext->name}))}, zmMaxUnpackBytes(),
                 &err, &room)) {
        // Without the production copy the updater sees it as not installed;
        // the record of the refusal keeps it from fetching the same bytes.
        zmPackageRefuse(bytes, err, room);
        logBoth(&zmDbgExt, &zmDbgAgent,
                "zmExtInstall(): Package of extension '" + ext->name + "' not installed: " + err +
                    ". The package is deleted.\n");
        zmFileDelete(pkg.c_str());
        return 0;
    }
    zmFileCopyChecked(pkg.c_str(), zmHomePath(zmExtPackagePath("production", ext->name, osId)).c_str());
    zmFileDelete(pkg.c_str());
    ext->manifestTime = -1; // read the new manifest even within the same second
    return 1;
}

// --- the thread ---------------------------------------------------------------------------

int zmExtCfgIfChanged(zmExtThreadState *st, const char *owner)
{
    std::optional<std::string> text;
    if (!zmCfgBufGet(&text, &st->cfgCrc))
        return 0;
    zmExtTmpLock(owner);
    zmExtCfgParse(zmExtAgentClientId(), text ? *text : std::string());
    g_zmExt.touched = 1;
    zmExtTmpUnlock(owner);
    return 1;
}

void zmExtSchedulePass()
{
    zmMutexLock(&g_zmExt.prodLock, "zmExtRun");
    time_t now = zmPlatNow();
    zmSchedTime t{};
    zmSchedTimeSplit(now, &t);
    int poolSize = g_zmExtPoolSize.load();
    for (auto &e : g_zmExt.prod) {
        if (!e->enabled || !e->manifestValid)
            continue;
        for (auto &c : e->clients) {
            if (!c->enabled || stopping())
                continue;
            // A client still served keeps what falls due for its next job;
            // two workers never share one client.
            bool busy = c->busy.load(std::memory_order_acquire);
            if (!busy)
                c->passTime = now;
            const zmExtCfgRec *first = nullptr;
            for (auto &cfg : c->cfgs) {
                if (!cfg->enabled)
                    continue;
                std::string over = "ext-" + e->name + "-" + cfg->name;
                if (zmOverrideExists(over.c_str(), 1) ||
                    zmSchedIsDue(t.second, t.minute, t.hour, t.dayOfMonth, t.month, t.dayOfWeek,
                                 &cfg->schedule))
                    cfg->due = 1;
                if (cfg->due && !first)
                    first = cfg.get();
            }
            if (!first || busy)
                continue;
            zmCheckHeapAndAbort("EXT 1");
            bool told = false;
            while (!zmExtThreadDispatch(poolSize, c.get()) && poolSize > 0 && !stopping()) {
                if (!told)
                    zmDebugLog(
                        &zmDbgExt,
                        "No threads available to service request for '%s', '%s', '%s'. Waiting for one to "
                        "become available.\n",
                        e->name.c_str(), c->clientId.c_str(), first->name.c_str());
                told = true;
                zmPlatSleep(1000);
            }
            zmCheckHeapAndAbort("EXT 2");
        }
    }
    if (g_zmExt.metaRequest.load())
        zmExtMetaInfo(g_zmExt.prod);
    zmMutexUnlock(&g_zmExt.prodLock, "zmExtRun");
}

void zmExtThreadPass(zmExtThreadState *st)
{
    zmExtCfgIfChanged(st, "extensionThread 2");
    std::string osId;
    bool haveOsId = false;
    auto os = [&]() -> const std::string & {
        if (!haveOsId)
            zmOsIdRead(&osId);
        haveOsId = true;
        return osId;
    };
    if (!stopping()) {
        zmExtTmpLock("extensionThread 3");
        for (auto &e : g_zmExt.tmp) {
            if (!e->enabled)
                continue;
            std::string pkg = zmExtPackagePath("tmp" ZM_PATH_SEP_STR "install", e->name, os());
            // A package waiting for the ZIP library starts no synchronisation
            // step: each would wait on every running program for nothing.
            if (!pkg.empty() && zmPathExists(zmHomePath(pkg).c_str()) && !waits(e.get(), zmHomePath(pkg))) {
                e->installPending = 1;
                g_zmExt.touched = 1;
            } else if (zmExtManifestRead(e.get())) {
                g_zmExt.touched = 1;
            }
        }
        zmExtTmpUnlock("extensionThread 3");
    }
    if (g_zmExt.touched.load() || st->firstPass) {
        zmExtSyncGet();
        zmExtTmpLock("extensionThread 4");
        for (auto &e : g_zmExt.tmp)
            if (e->installPending) {
                zmExtInstall(e.get(), os());
                e->installPending = 0;
            }
        zmExtSyncFiles();
        zmExtTmpUnlock("extensionThread 4");
        zmExtCopyTmpToProd();
        zmExtLog(g_zmExt.prod);
        zmExtListStateWrite(g_zmExt.prod);
        zmExtSyncRelease();
        st->firstPass = 0;
    }
    if (zmRebootHoldOffUntil() <= zmPlatNow())
        zmExtSchedulePass();
}

void extensionThread()
{
    zmExtThreadState st;
    g_zmExt.threadCount = 3;
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
    zmExtCfgIfChanged(&st, "extensionThread 1");
    if (!zmExtThreadInit()) {
        zmDebugLog(&zmDbgAgent, "main(): zmExtThreadInit() failed. Exiting.\n");
        zmAgentExit(0);
    }
    st.firstPass = 1;
    for (;;) {
        zmExtThreadPass(&st);
        zmPlatSleep(1000);
    }
}

// --- the workers ---------------------------------------------------------------------------

void zmExtWorkerThread(int index)
{
    zmExtWorkerRec *w = &g_zmExtWorkers[index];
    for (;;) {
        if (w->busy.load(std::memory_order_acquire))
            zmExtWorkerServe(w, w->job.load(std::memory_order_relaxed));
        zmPlatSleep(1000);
    }
}

void zmExtWorkerServe(zmExtWorkerRec *w, zmExtClientRec *client)
{
    const std::string extName = client->ext->name, clientId = client->clientId;
    zmDebugLog(&w->log, "zmExtWorkerThread(): Giving thread to '%s' (%s).\n", extName.c_str(),
               clientId.c_str());
    if (!stopping()) {
        zmCheckHeapAndAbort("EXTW 1");
        const zmExtRec *ext = client->ext;
        bool own = clientId == zmExtAgentClientId(), ran = false;
        for (auto &cfgRec : client->cfgs) {
            zmExtCfgRec *cfg = cfgRec.get();
            if (!cfg->due.load())
                continue;
            if (cfg->firstRun)
                zmExtRunStateRead(cfg);
            cfg->lastResult = cfg->result;
            cfg->due = 0;
            if (!cfg->enabled)
                continue;
            if (!ext->multiCfg) {
                if (ran || !own) {
                    zmDebugLog(
                        &w->log,
                        "zmExtWorkerThread(): Ignoring cfg '%s' due to either ext not supporting multi cfgs "
                        "or for different clientid.\n",
                        cfg->name.c_str());
                    continue;
                }
                if (cfg->name != "Default") {
                    zmDebugLog(
                        &w->log,
                        "zmExtWorkerThread(): Copying cfg' %s' to 'Default' to support older exts that do "
                        "not support multi cfgs.\n",
                        cfg->name.c_str());
                    copyToDefault(cfg);
                }
            }
            ran = true;
            std::string command, emsg;
            zmExtWorkerRun(w, cfg, &command, &emsg);
            std::string subsystem = "RUN_ERROR (" + cfg->name + ")";
            if (cfg->result == 1) {
                zmDebugLog(&w->log, "zmExtWorkerThread(): Result = success.\n");
                zmExtWorkerSendClear(w, cfg, subsystem);
            } else if (cfg->result == 0) {
                zmExtWorkerSendAlarm(w, cfg, subsystem, "FAILED",
                                     "Extension run failed. cmd = '" + command + "', cfg = '" + cfg->name +
                                         "', emsg = " + emsg + ".");
            } else {
                zmExtWorkerSendAlarm(w, cfg, subsystem, "TIMEOUT",
                                     "Extension run timed out. cmd = '" + command + "'; cfg: '" + cfg->name +
                                         "'; timeout = " + std::to_string(cfg->timeout) + " seconds");
            }
            cfg->firstRun = 0;
        }
        zmDebugLog(&w->log, "zmExtWorkerThread(): Processing 'in' files.\n");
        zmExtInFilesProcess(client);
        zmCheckHeapAndAbort("EXTW 2");
    }
    client->busy.store(0, std::memory_order_release);
    w->job.store(nullptr, std::memory_order_relaxed);
    w->busy.store(0, std::memory_order_release);
    zmDebugLog(&w->log, "zmExtWorkerThread(): Releasing thread from '%s' (%s).\n", extName.c_str(),
               clientId.c_str());
}

void zmExtWorkerRun(zmExtWorkerRec *w, zmExtCfgRec *cfg, std::string *command, std::string *emsg)
{
    std::vector<std::string> argv;
    std::string why;
    bool ok = runArgs(cfg, &argv, command, &why);
    zmDebugLog(&w->log, "zmExtWorkerThread(): Creating process '%s' with timeout = %d seconds.\n",
               command->c_str(), cfg->timeout);
    if (!ok) {
        zmDebugLog(&w->log, "zmExtWorkerThread(): Not started: %s\n", why.c_str());
        cfg->result = 0;
        *emsg = why;
        return;
    }
    ZmLaunchSpec spec;
    spec.argv = argv;
    spec.workDir = zmHomePath(zmExtPath({"ext", cfg->client->ext->name}));
    ZmLaunchChild child;
    std::string err;
    if (!zmLaunchStart(spec, &child, &err)) {
        char text[ZM_ERR_LEN];
        zmLastErrorText(text);
        zmDebugLog(&w->log, "zmExtWorkerThread(): Not started: %s\n", err.c_str());
        cfg->result = 0;
        *emsg = text;
        return;
    }
    cfg->pid = child.pid;
    w->runningCfg.store(cfg);
    w->runningPid.store(child.pid);
    cfg->running = 1;
    ZmLaunchResult r;
    if (zmLaunchWait(&child, static_cast<int64_t>(cfg->timeout) * 1000, &r)) {
        cfg->result = 1;
    } else {
        zmLaunchKill(&child);
        zmLaunchWait(&child, -1, &r);
        cfg->result = 2;
    }
    w->runningPid.store(0);
    w->runningCfg.store(nullptr);
    cfg->running = 0;
    // After a stop the pid may still be in the stop path's hands; the process
    // ends soon and takes the unreaped program with it.
    if (!stopping())
        zmLaunchClose(&child);
}

std::string zmExtRunStatePath(const zmExtCfgRec *cfg)
{
    return zmExtPath(
        {"state", "ext-" + cfg->client->ext->name + "-" + cfg->client->clientId + "-" + cfg->name + ".sta"});
}

int zmExtRunStateRead(zmExtCfgRec *cfg)
{
    std::string path = zmHomePath(zmExtRunStatePath(cfg)), text;
    if (!readText(path, &text))
        return 0;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t bar = text.find('|');
    if (bar == std::string::npos || bar == 0 || bar >= ZM_DP_ID_LEN ||
        text.find('|', bar + 1) != std::string::npos) {
        zmFileDelete(path.c_str());
        return 0;
    }
    cfg->alarmId = text.substr(0, bar);
    cfg->result = text.substr(bar + 1) == "TIMEOUT" ? 2 : 0;
    return 1;
}

void zmExtWorkerSendClear(zmExtWorkerRec *w, zmExtCfgRec *cfg, const std::string &subsystem)
{
    if (cfg->alarmId.empty())
        return;
    zmDebugLog(&w->log, "zmExtWorkerThread(): SENDING CLEAR FOR PREVIOUS ALARM '%s'!!!\n",
               cfg->alarmId.c_str());
    zmExtClientRec *client = cfg->client;
    zmExtParseClear(client,
                    "C\t" + cfg->alarmId + "\t" + timeText(client->passTime) + "\t" + cfg->alarmColumn +
                        "\t" + subsystem,
                    1);
    cfg->alarmId.clear();
    std::string path = zmHomePath(zmExtRunStatePath(cfg));
    if (zmPathExists(path.c_str()))
        zmFileDelete(path.c_str());
}

void zmExtWorkerSendAlarm(zmExtWorkerRec *w, zmExtCfgRec *cfg, const std::string &subsystem, const char *word,
                          const std::string &message)
{
    zmExtClientRec *client = cfg->client;
    zmDebugLog(&w->log,
               "zmExtWorkerSendAlarm(): Ext = %s, Client = %s, Cfg = %s, Result = %s, Msg = '%s'!!!\n",
               client->ext->name.c_str(), client->clientId.c_str(), cfg->name.c_str(), word, message.c_str());
    if (cfg->alarmColumn.empty())
        return;
    if (cfg->result == cfg->lastResult) {
        zmDebugLog(&w->log,
                   "zmExtWorkerSendAlarm(): Not sending alarm since this is the same as last run.\n");
        return;
    }
    // The other kind of failure is still open at the server: it ends before
    // the new one starts, or it would stay open for good.
    zmExtWorkerSendClear(w, cfg, subsystem);
    std::string stamp = timeText(client->passTime);
    char id[ZM_DP_ID_LEN] = "";
    zmLogIdAlarm(client->passTime, stamp.c_str(), id);
    cfg->alarmId = id;
    zmDebugLog(&w->log, "zmExtWorkerSendAlarm(): SENDING FAILED ALARM TO COLUMN '%s' WITH ID '%s'!!!\n",
               cfg->alarmColumn.c_str(), id);
    std::string text = message;
    for (char &c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    zmExtParseAlarm(client,
                    "A\t" + cfg->alarmId + "\t" + stamp + "\t0\t" + cfg->alarmColumn + "\t" + subsystem +
                        "\tMonitor error.\t" + text,
                    1);
    zmFileWriteText(zmHomePath(zmExtRunStatePath(cfg)).c_str(), (cfg->alarmId + "|" + word).c_str(), 0);
}

void zmExtCleanup()
{
    // No lock: the extension thread may hold "extprod" for a long time, and
    // this runs just before the process ends.
    for (zmExtWorkerRec &w : g_zmExtWorkers) {
        int pid = w.runningPid.load();
        zmExtCfgRec *cfg = w.runningCfg.load();
        if (pid <= 0 || !cfg)
            continue;
        char line[1024];
        std::snprintf(line, sizeof line,
                      "zmExtCleanup(): Cleaning up pid '%d' for extension '%s', '%s', '%s'.\n", pid,
                      cfg->client->ext->name.c_str(), cfg->client->clientId.c_str(), cfg->name.c_str());
        logBoth(&zmDbgExt, &zmDbgAgent, line);
        zmProcessTerminate(static_cast<uint32_t>(pid), 1);
        zmLaunchKillGroup(pid);
        std::snprintf(line, sizeof line, "zmExtCleanup(): Pid '%d' killed!!!\n", pid);
        logBoth(&zmDbgExt, &zmDbgAgent, line);
    }
}
