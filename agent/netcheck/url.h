// URL checks: web pages fetched on a schedule and measured (name resolves,
// page in time, status 200, fast enough, wanted pattern present, unwanted
// one absent). Failures of a pass become one combined alarm of class 'V';
// conditions that went away are cleared; availability and retrieval time go
// into the trend.
//   zmUrlRec, zmUrlAlarmBlock, the six codes      one check and its alarms
//   zmUrlInit, zmUrlLock / Unlock                 module start, the "url" mutex
//   zmUrlCfgReset, zmCfgUrlParse, zmUrlParse      the URL section
//   zmUrlAllocate, zmUrlRecFree, zmUrlRetireDisabled   records
//   zmUrlCfgLog, zmUrlCfgPrint                    the configuration dump
//   zmUrlFetch, zmUrlFetchToFile                  one check through libcurl
//   zmUrlAlarmProcess, zmUrlClear...              the combined alarm, clears
//   zmUrlTrendPkt                                 the URL part of the trend
// The list, the switches, every record's alarm state and statistics are
// guarded by "url"; the URL thread holds it for a pass but for its waits on
// the workers (urlthread.h).
#pragma once

#include <cstddef>
#include <ctime>

#include "common/calc.h"
#include "common/list.h"
#include "common/regex.h"
#include "common/spool.h"

// The alarm codes in the order of a record's blocks.
enum zmUrlCode {
    ZM_URL_DNS_FAIL,
    ZM_URL_TIMEOUT,
    ZM_URL_FAIL,
    ZM_URL_CONN_TIME,
    ZM_URL_PATTERN,
    ZM_URL_ANTI_PATTERN,
    ZM_URL_CODES
};
// "DNS_FAIL", "TIMEOUT", ...
const char *zmUrlCodeName(int code);

struct zmUrlAlarmBlock {
    int raised;                 // standing at the server
    int failing;                // the last check found the condition
    char alarmId[ZM_DP_ID_LEN]; // the id it was raised under
};
void zmUrlAlarmBlockReset(zmUrlAlarmBlock *block);

struct zmUrlRec {
    int enabled;
    char *url;
    int patternCase; // the pattern is matched case-sensitively
    char *pattern;
    zmRegEx *patternRegex;
    int antiPatternCase;
    char *antiPattern;
    zmRegEx *antiPatternRegex;
    int timeout;   // seconds, 5
    int threshold; // ms, -1; above 0 the slow-response check is on
    int frequency; // seconds
    char *name;    // the key of the record
    int alarmPending;
    long responseCode; // HTTP status of the last try
    int curlResult;    // transfer result of the last try
    time_t dispatchTime;
    int reusable; // no longer configured; a new check may take it over
    int dispatched;
    int retries;          // tries per check, 3
    int retryPause;       // seconds between tries, 1
    int elapsedMs;        // total time of the last try; -1 until one gets 200
    double downloadSpeed; // bytes per second of the last try
    int busy;             // a worker fetches it
    time_t nextDue;
    time_t lastPass;
    zmUrlAlarmBlock alarms[ZM_URL_CODES];
    zmCalcRec connTimeStats; // elapsedMs of every check that got 200
    zmCalcRec availStats;    // 100 or 0 per check
    int bodyCapped;          // the last try's page passed the body cap
    // The last check made no transfer, for want of libcurl: no sample of the
    // URL (no alarm, no clear, no statistics).
    int unchecked;
};

// The module's switches beside the list.
struct zmUrlCfgRec {
    int enabled;    // U0
    int trend;      // U1, or TO
    int threads;    // UN and the override urlthreads
    int firstParse; // 1 until the first parse ends
};
extern zmUrlCfgRec g_zmUrlCfg;
// zmUrlRec entries; never shrunk, records are reused.
extern zmList g_zmUrlList;

// The "url" mutex and "url.dbg"; libcurl is loaded by the first check's
// transfer, so an agent without URL checks never maps it.
void zmUrlInit();
void zmUrlLock(const char *caller);
void zmUrlUnlock(const char *caller);

// Checks off, 3 threads, trend off, the list emptied (records freed).
void zmUrlCfgReset();
// The URL keys of a configuration text (TO, UN, U0, U1, UU). 1.
int zmCfgUrlParse(const char *text);
// One UU value: name, URL, frequency, timeout, threshold, pattern, pattern
// case, anti-pattern, anti-pattern case (TAB-separated, '+' escapes).
void zmUrlParse(const char *value);

// A record with the defaults, or NULL after a line in agent.dbg.
zmUrlRec *zmUrlAllocate();
// Frees the texts and compiled patterns of a record (not the record).
void zmUrlRecFree(zmUrlRec *rec);
// Records not enabled (all with U0 off) become reusable, their raised
// alarms cleared.
void zmUrlRetireDisabled();

// "URL Cfg:" into url.dbg; the same without the Threads line for a console test.
void zmUrlCfgLog();
void zmUrlCfgPrint(const char *outFile);

// One check: up to retries tries, retryPause seconds apart; the failing
// flags, responseCode, curlResult, elapsedMs and downloadSpeed of the last
// try. Without returnBody the statistics are fed. With timeoutAsFail a
// time-out counts as FAIL. Without libcurl (zmCurlUnavailable) nothing is
// tried: unchecked is set and no flag or statistic changes. The last try's body (heap, NUL-terminated, may
// hold NUL bytes: *length tells its size) or NULL; the caller frees it.
char *zmUrlFetch(zmUrlRec *rec, int returnBody, int timeoutAsFail, size_t *length = nullptr);
// The same tries with the body written into a file (its folder made;
// binary "wb", else "w"); no patterns, no statistics. 0 when the file
// cannot be created, else 1.
int zmUrlFetchToFile(zmUrlRec *rec, int timeoutAsFail, const char *path, int binary);

// After a pass that dispatched a record: new failures into one alarm 'A'
// with its 'D', clears of what ended; the caller holds "url".
void zmUrlAlarmProcess(time_t passTime);
// Queues the clear ('S') of one raised alarm, naming its id, and lowers it.
void zmUrlClearDp(int code, zmUrlAlarmBlock *block, const char *name, const char *url);
// The clear of one code of a record when it is raised, reporting url.
void zmUrlClear(zmUrlRec *rec, int code, const char *url);
inline void zmUrlClearDnsFail(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_DNS_FAIL, url);
}
inline void zmUrlClearTimeout(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_TIMEOUT, url);
}
inline void zmUrlClearFail(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_FAIL, url);
}
inline void zmUrlClearConnTime(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_CONN_TIME, url);
}
inline void zmUrlClearPattern(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_PATTERN, url);
}
inline void zmUrlClearAntiPattern(zmUrlRec *rec, const char *url)
{
    zmUrlClear(rec, ZM_URL_ANTI_PATTERN, url);
}

// The URL part of the trend (heap text) or NULL; it restarts the
// statistics. Takes "url", so it waits for a pass to end.
char *zmUrlTrendPkt();
