// The Internet checks of an agent beside a gateway: a list of outside
// addresses pinged and a list of outside pages fetched, each check on its
// own thread. A run ends at the first target that answers within its
// threshold (up); else it is slow (an answer over the threshold) or down.
// One alarm of class 'g' stands for the whole list until a run ends
// otherwise; the response times feed one trend statistic per check.
//   zmGwAgPingRec, zmGwAgCheckCfg, zmGwAgAlarmState   targets, switches, alarms
//   zmGwAgPingInit (with zmGwAgUrlInit)                module start
//   zmGwAgPing/UrlLock / Unlock                        "gwagPing", "gwagUrl"
//   zmGwAgPingCfgParse, zmGwAgParsePing                the ping keys (cf, U3, ci, cl)
//   zmGwAgUrlCfgParse, zmGwAgParseUrl                  the URL keys (ce, U2, ch, U4)
//   zmGwAgRunPing, zmGwAgRunUrl                        one run each
//   zmGwAgPingAlarm, zmGwAgUrlAlarm, zmGwAgAlarmClear  alarm DPs and clears
//   zmGwAgTrendPktPing, zmGwAgTrendPkt                 trend parts
//   gwagPingThread, gwagUrlThread, ...ThreadPass       the threads
//   zmGwAgConnect                                      bodies, init, trend parts
// A run holds its check's mutex but for its waits on echoes and fetches, so
// the trend builder never waits for a target.
#pragma once

#include <functional>

#include "agent/netcheck/nameindex.h"
#include "common/list.h"
#include "common/spool.h"

struct zmDebugRec;
struct zmIcmpReply;
struct zmUrlRec;

// The two logs, made by zmGwAgPingInit: "gwagPing.dbg", "gwagUrl.dbg".
extern zmDebugRec *zmDbgGwAgPing, *zmDbgGwAgUrl;

struct zmGwAgPingRec {
    int enabled; // in the current configuration
    char *name;  // the key
    char address[16];
    int retries;      // echoes per run, at least 1
    int timeout;      // seconds per echo, at least 1
    int threshold;    // ms up to which the Internet counts as up
    int free;         // may be taken by another name
    int lastResponse; // ms of the last try, -1 when it failed
};

struct zmGwAgCheckCfg {
    int enabled;   // cl / U4: any value but 0
    int frequency; // ci / ch: seconds between runs
    int trend;     // U3 / U2
};
extern zmGwAgCheckCfg g_zmGwAgPingCfg, g_zmGwAgUrlCfg;

// At most one of the two alarms of a check is open; they share one id.
struct zmGwAgAlarmState {
    int downOpen; // PING_TIMEOUT / FAIL
    int slowOpen; // PING_RSP_TIME / CONN_TIME
    char dpId[ZM_DP_ID_LEN];
};
extern zmGwAgAlarmState g_zmGwAgPingAlarm, g_zmGwAgUrlAlarm;

// zmGwAgPingRec and zmUrlRec targets; records are reused, never freed.
extern zmList g_zmGwAgPingList, g_zmGwAgUrlList;
// Their records by name, kept in step with the lists.
extern zmNameIndex<zmGwAgPingRec> g_zmGwAgPingByName;
extern zmNameIndex<zmUrlRec> g_zmGwAgUrlByName;

// Lists emptied (records freed), switches 0, mutexes, logs, statistics.
void zmGwAgPingInit();
void zmGwAgUrlInit();
void zmGwAgPingLock(const char *caller);
void zmGwAgPingUnlock(const char *caller);
void zmGwAgUrlLock(const char *caller);
void zmGwAgUrlUnlock(const char *caller);

// The keys of a configuration text and the dump. Take their check's mutex.
void zmGwAgPingCfgParse(const char *text);
void zmGwAgUrlCfgParse(const char *text);
// One cf value: name, dotted address, retries, timeout, threshold.
void zmGwAgParsePing(const char *value);
// One ce value: name, URL, timeout, threshold.
void zmGwAgParseUrl(const char *value);
// Retries 1, timeout 3, threshold 0, last response -1; NULL after a line in agent.dbg.
zmGwAgPingRec *zmGwAgPingAllocate();

// One run; the seconds until the next (the frequency, or 10 while off).
int zmGwAgRunPing();
int zmGwAgRunUrl();

// The alarm DP over every enabled target and its diagnostic (diag NULL: the
// empty one); the new id into dpId. Nothing without an enabled target.
void zmGwAgPingAlarm(char *dpId, const char *name, const char *diag);
void zmGwAgUrlAlarm(char *dpId, const char *name);
// Queues the clear ('S') of the alarm opened under dpId; log is the check's.
void zmGwAgAlarmClear(const char *dpId, const char *name, zmDebugRec **log);

// The trend parts (heap texts) or NULL; each restarts its statistics.
char *zmGwAgTrendPktPing();
char *zmGwAgTrendPkt();

[[noreturn]] void gwagPingThread();
[[noreturn]] void gwagUrlThread();
// One loop pass without its sleep: a changed configuration parsed, one run.
// The seconds to sleep.
int zmGwAgPingThreadPass();
int zmGwAgUrlThreadPass();

void zmGwAgConnect();

// Tests: the echo and the fetch of a run (empty: zmIcmpEcho, zmUrlFetch),
// and the threads' configuration CRCs forgotten.
void zmGwAgSetEchoFn(
    std::function<int(const char *address, int timeoutSec, int ttl, zmIcmpReply *reply)> echo);
void zmGwAgSetFetchFn(std::function<void(zmUrlRec *rec)> fetch);
void zmGwAgThreadsReset();
