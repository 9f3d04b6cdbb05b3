// The data-point spool: everything the agent reports travels as a data point
// (DP), one small file in a spool folder below the home, written by the
// thread that produced it and later sent and removed by the communication
// thread.
//
//   zmLogIdInit, zmLogIdAlarm/Meta/Status/StatusForVa   unique DP ids per class
//   zmDpQueueInit, zmDpQueueLock/Unlock                  the 'queue' mutex
//   zmDpQueueSetCap / GetCap / CapFromOverride           files per folder
//   zmLogDp, zmLogDpForExt, zmLogDpForVa                 write one DP
//   zmDpQueueMakeRoom, Count, PruneType                  the spool cap
//   zmDpQueueList, zmDpFileParse                         for the sender
//
// A DP file is "<id><type>.dat": "%ld\n%c\n%d\n" (time, type as given,
// payload length) and the payload, every LF stored as CR LF; the length
// counts the payload before that. DPs with the same id and filed type share
// one file, one after the other.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

// A DP id is a 14-digit local time stamp; buffers hold at least this much.
constexpr size_t ZM_DP_ID_LEN = 15;

// Spool folders, relative to the home.
#define ZM_DP_FOLDER "data"
#define ZM_DP_FOLDER_VA "virtualAgents" ZM_PATH_SEP_STR "data"
#define ZM_DP_FOLDER_GATEWAY "data" ZM_PATH_SEP_STR "gateway"

// Names the 'logid' mutex; the sequences start empty.
void zmLogIdInit();
// Write into id the unique id of the class for time t, whose stamp
// ("%Y%m%d%H%M%S", local) the caller has formed: the stamp itself, or one
// second after the class's last id when the stamp is not later than it. 1.
int zmLogIdAlarm(time_t t, const char *stamp, char *id);
int zmLogIdMeta(time_t t, const char *stamp, char *id);
int zmLogIdStatus(time_t t, const char *stamp, char *id);
int zmLogIdStatusForVa(time_t t, const char *stamp, char *id);

// Names the 'queue' mutex. Every writer, the pruning and the sender's
// reading and deleting of spool files hold it.
void zmDpQueueInit();
void zmDpQueueLock(const char *caller);
void zmDpQueueUnlock(const char *caller);

// The cap on DP files per spool folder (from `maxdps`, 100 by default).
void zmDpQueueSetCap(int cap);
int zmDpQueueGetCap();
// Sets the cap from the override `maxdps` (start-up, before the first DP);
// the first call and every change are logged. The cap in force.
int zmDpQueueCapFromOverride();

// Write one DP into "data" ('g' filed as 'A'); 1, or 0 with a line in
// agent.dbg and, in the forms with err, the same text for the caller when the
// file cannot be written. A file that held DPs before keeps them.
int zmLogDp(const char *id, time_t t, char type, int len, const char *payload);
int zmLogDp(const char *id, time_t t, char type, int len, const char *payload, char *err);
// Into "ext/<name>/data" ('a' and 'H' filed as 'A', 'i' as 'D'), then a
// one-second pause under the mutex; 0 for a name that would leave its folder.
int zmLogDpForExt(const char *id, time_t t, char type, int len, const char *payload, const char *extName);
int zmLogDpForExt(const char *id, time_t t, char type, int len, const char *payload, const char *extName,
                  char *err);
// Into "virtualAgents/data" ('a' filed as 'A', 'i' as 'D').
int zmLogDpForVa(const char *id, time_t t, char type, int len, const char *payload);
int zmLogDpForVa(const char *id, time_t t, char type, int len, const char *payload, char *err);

// Prunes a spool folder (relative to the home) to below the cap, type by type
// in the order "mFTlDSA", oldest first; 1 when it is below the cap afterwards.
// The caller holds the 'queue' mutex.
int zmDpQueueMakeRoom(const char *folder);
// Plain files "*.dat" in the folder.
int zmDpQueueCount(const char *folder);
// Deletes the oldest "*<type>.dat" files until *count is one below the cap;
// *count drops by the files deleted, and agent.dbg gets a line saying how many
// went. 1 when enough went, 0 when the type ran out.
int zmDpQueuePruneType(const char *folder, int *count, char type);

// The "*.dat" file names of a folder (relative to the home) in name order,
// which is id order: the order in which they are sent.
std::vector<std::string> zmDpQueueList(const char *folder);

struct zmDpRecord {
    time_t time;
    char type;           // as the producer passed it (before filing)
    std::string payload; // with its LFs as the producer wrote them
};
// Every DP a file holds, in the order written; 0 and err (ZM_ERR_LEN bytes)
// for content that is not a sequence of whole DPs (what parsed is kept).
int zmDpFileParse(const char *content, size_t len, std::vector<zmDpRecord> &out, char *err);
// Reads and parses "<home>/<folder>/<name>".
int zmDpFileRead(const char *folder, const char *name, std::vector<zmDpRecord> &out, char *err);
