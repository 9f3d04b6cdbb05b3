// Extensions: outside programs the server assigns to the agent, configured by
// the extension section at the end of the monitoring configuration (and by
// each virtual agent's section, under its client id).
//   zmExtRec, zmExtClientRec, zmExtCfgRec   the records, kept twice: a working
//                        list that parses change ("exttmp") and a production
//                        list that runs use ("extprod")
//   zmExtInit            module start-up
//   zmExtCfgParse, zmParseExt, zmExtAdd     the section, its cfg files and the
//                        patch-GUID list
//   zmExtClientCfgsReset, zmExtEnabledUpdate, zmExtClientCfgsChanged,
//   zmExtDisableCfgsForClientid, zmExtTmpLock/Unlock   what a virtual agent's
//                        parse and removal call
//   zmExtManifestRead    manifest.ini into the record
//   zmExtSyncFiles, zmExtCopyTmpToProd, zmExtLog, zmExtListStateWrite
//                        the synchronisation step (the extension thread)
//   zmExtMetaInfo, zmExtMetaRequestSet   the "Installed Extensions" meta point
//   zmExtQueueNames      the enabled extensions' queues, for the flush
//   zmExtPath, zmExtNameIsPlain, zmExtCfgFolder, zmExtAgentClientId, ...
//                        names and folders
// Paths are below the agent home. A name from the server (extension, cfg,
// client id) becomes a folder or file name only when it cannot leave its
// folder; other names are refused with a logged error.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/mutex.h"
#include "common/schedule.h"
#include "zm/platform/platform.h"

struct zmDebugRec;
struct zmExtRec;
struct zmExtClientRec;

// What input files leave for the end of an input pass (extin.h).
struct zmExtMetaRec {
    std::string column, text, ctime;
};
struct zmExtProfileRec {
    std::string column, text, ctime;
};
struct zmExtProfileExtRec {
    std::string ext;
    std::vector<zmExtProfileRec> entries;
};
struct zmExtProfileCidRec {
    std::string clientId;
    std::vector<zmExtProfileExtRec> exts;
};
struct zmExtTrendRec {
    std::string ctime, column, subsystem, min, max, avg, stddev, samples, current;
    int sent = 0;
};
struct zmExtTrendCidRec {
    std::string clientId;
    std::vector<zmExtTrendRec> trends;
};

struct zmExtCfgRec {
    zmExtCfgRec() { zmSchedInit(&schedule); }
    std::string name;
    uint32_t checksum = 0; // CRC-32 of the working cfg file
    std::string alarmId;   // id of the raised run-error alarm; "" when none
    int pid = -1;
    int enabled = 1;
    int wasEnabled = 1;
    std::atomic<int> running{0};
    zmSchedule schedule;
    int timeout = 300; // seconds, 1..18000
    int result = -1;   // 0 failed to start, 1 ended, 2 killed at its time-out
    int lastResult = -1;
    std::atomic<int> due{0}; // set by the scheduling pass, cleared by the worker
    std::string alarmColumn; // "": no run-error alarms
    zmExtClientRec *client = nullptr;
    int firstRun = 1; // the run state is restored before the first run
};

struct zmExtClientRec {
    std::string clientId;
    int enabled = 1;
    std::vector<zmExtMetaRec> metaList;
    std::vector<zmExtProfileCidRec> profileList;
    std::vector<zmExtTrendCidRec> trendList;
    // Where each client id's record of the two lists stands (extin.cpp).
    std::unordered_map<std::string, size_t> profileAt, trendAt;
    std::vector<std::unique_ptr<zmExtCfgRec>> cfgs;
    zmExtRec *ext = nullptr;
    // From dispatch until the worker releases the client; a new record is
    // free, or it could never be dispatched.
    std::atomic<int> busy{0};
    time_t passTime = -1; // the scheduling pass that last looked at it
};

struct zmExtRec {
    std::string name;
    int enabled = 1;
    int wasEnabled = 1;
    std::string command; // cmd= of the manifest
    int prependPath = 1;
    std::string version = "<not installed>";
    time_t manifestTime = -1;
    int manifestValid = 0; // version= and cmd= seen at the last read
    std::vector<std::unique_ptr<zmExtClientRec>> clients;
    int installPending = 0;
    int multiCfg = 0;
};

// Records are only ever appended: a pointer to one stays valid for the
// process's life (until zmExtInit starts over).
using zmExtList = std::vector<std::unique_ptr<zmExtRec>>;

struct zmExtModule {
    zmExtList tmp;  // guarded by tmpLock ("exttmp")
    zmExtList prod; // guarded by prodLock ("extprod")
    zmMutex tmpLock, prodLock, comLock, profileLock;
    std::atomic<int> touched{0};     // the working list changed: synchronise
    std::atomic<int> threadCount{3}; // `et`
    std::atomic<int> metaRequest{0}; // queue the extensions' meta point
    // Names of the enabled production extensions, with a lock of their own.
    std::mutex namesLock;
    std::vector<std::string> names;
};
extern zmExtModule g_zmExt;
extern zmDebugRec *zmDbgExt;

#define ZM_EXT_NOT_INSTALLED "<not installed>"
#define ZM_EXT_SEPARATOR "ZM_EXT_SEPARATOR"
#define ZM_PATCH_GUID_SEPARATOR "ZM_PATCH_GUID_SEPARATOR"

// --- names and folders ---------------------------------------------------------
// The parts joined with the native separator ("ext", name, "data" ...).
std::string zmExtPath(std::initializer_list<std::string> parts);
// The agent's own client id (connection file `ID`).
std::string zmExtAgentClientId();
// Whether a name from the server can be a file or folder name of its own.
bool zmExtNameIsPlain(const std::string &name);
// "<ext>" for the agent's own client id, else "<ext>/clientids/<id>".
std::string zmExtCfgFolder(const std::string &ext, const std::string &clientId);
// The agent's VarID as extension data points carry it ("NONE" reads "None").
std::string zmExtVarId();
// The production package "production/<ext>-<osid>.zip" or the waiting one
// "tmp/install/<ext>-<osid>.zip" (home-relative); "" when the name would not
// be plain.
std::string zmExtPackagePath(const char *folder, const std::string &ext, const std::string &osId);

// The record whose key field (name or client id) equals key; nullptr when none.
template <class T, class K>
T *zmExtFind(std::vector<std::unique_ptr<T>> &list, const std::string &key, K T::*field)
{
    for (auto &r : list)
        if (r.get()->*field == key)
            return r.get();
    return nullptr;
}
// A list's records by key, for a pass that looks up many keys: a section of
// any length, or a copy of the working list, then costs no scan per key.
template <class T> using zmExtIndex = std::unordered_map<std::string, T *>;
template <class T, class K> zmExtIndex<T> zmExtIndexOf(std::vector<std::unique_ptr<T>> &list, K T::*field)
{
    zmExtIndex<T> index;
    for (auto &r : list)
        index.emplace(r.get()->*field, r.get()); // the first of a key, as zmExtFind
    return index;
}
// The record of a key through the list's index, made and appended when
// missing (*made then set); nullptr when it cannot be made.
template <class T, class K>
T *zmExtFindOrAdd(std::vector<std::unique_ptr<T>> &list, zmExtIndex<T> &index, const std::string &key,
                  K T::*field, bool *made)
{
    auto [at, isNew] = index.emplace(key, nullptr);
    *made = isNew;
    if (!isNew)
        return at->second;
    std::unique_ptr<T> rec(new (std::nothrow) T());
    if (!rec) {
        index.erase(at);
        *made = false;
        return nullptr;
    }
    rec.get()->*field = key;
    at->second = rec.get();
    list.push_back(std::move(rec));
    return at->second;
}

// --- start-up ------------------------------------------------------------------
// Empties both lists; outside the console test modes also opens ext.dbg and
// names the mutexes.
void zmExtInit();

// --- the section -----------------------------------------------------------------
// The agent's configuration text; the caller holds "exttmp".
void zmExtCfgParse(const std::string &clientId, const std::string &text);
// The extension section: lines[index] is the first separator line.
void zmParseExt(const std::string &clientId, const std::vector<std::string> &lines, size_t index,
                size_t count);
// Finds or makes the records of one block, each enabled; 0 with err
// (ZM_ERR_LEN bytes) when one cannot be made.
int zmExtAdd(zmExtList *list, const std::string &ext, const std::string &cfg, const std::string &clientId,
             char *err);
void zmExtClientCfgsReset(const std::string &clientId);
void zmExtEnabledUpdate();
int zmExtClientCfgsChanged(const std::string &clientId);
void zmExtDisableCfgsForClientid(const std::string &clientId);
void zmExtTmpLock(const char *caller);
void zmExtTmpUnlock(const char *caller);

// --- manifest and synchronisation -----------------------------------------------------
// 1 when the manifest's modification time changed and it was read.
int zmExtManifestRead(zmExtRec *ext);
// Working cfg files to production, manifests, packages of dropped extensions.
void zmExtSyncFiles();
void zmExtCopyTmpToProd();
void zmExtLog(const zmExtList &list);
// state/exts.sta, then the update-check request to the agent updater.
void zmExtListStateWrite(const zmExtList &list);

// --- what others read -------------------------------------------------------------------
void zmExtMetaInfo(const zmExtList &list);
// Called once the agent's own meta data point is queued.
void zmExtMetaRequestSet();
// Names of the enabled production extensions, from a copy of their own (the
// communication thread never waits on "extprod").
std::vector<std::string> zmExtQueueNames();
