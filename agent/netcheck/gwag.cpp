// The two Internet checks of a gateway agent: their runs, alarms, clears,
// trend parts and threads (their keys: gwagcfg.cpp).
#include "agent/netcheck/gwag.h"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "agent/collect/collectcfg.h"
#include "agent/collect/collection.h"
#include "agent/collect/icmp.h"
#include "agent/collect/packets.h"
#include "agent/collect/trend.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/runflags.h"
#include "agent/core/startup.h"
#include "agent/netcheck/url.h"
#include "common/calc.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "zm/platform/clock.h"
#include "zm/platform/curlcore.h"
#include "zm/platform/icmp.h"

zmDebugRec *zmDbgGwAgPing = nullptr, *zmDbgGwAgUrl = nullptr;
zmGwAgCheckCfg g_zmGwAgPingCfg{}, g_zmGwAgUrlCfg{};
zmGwAgAlarmState g_zmGwAgPingAlarm{}, g_zmGwAgUrlAlarm{};
zmList g_zmGwAgPingList{}, g_zmGwAgUrlList{};
zmNameIndex<zmGwAgPingRec> g_zmGwAgPingByName;
zmNameIndex<zmUrlRec> g_zmGwAgUrlByName;

namespace
{

zmMutex gPingMutex, gUrlMutex;
zmCalcRec gPingStats, gUrlStats;
std::function<int(const char *, int, int, zmIcmpReply *)> gEchoFn;
std::function<void(zmUrlRec *)> gFetchFn;
uint32_t gPingCrc = 0, gUrlCrc = 0;

// What tells the two checks apart where they share their logic.
struct Check {
    const char *run; // the run's name: its log prefix and lock label
    zmDebugRec **log;
    zmMutex *mutex;
    const zmGwAgCheckCfg *cfg;
    zmGwAgAlarmState *state;
    const char *downName, *slowName;
    zmCalcRec *stats;
    void (*raise)(char *dpId, const char *name);
    const char *disabledText;
};

void raisePing(char *dpId, const char *name)
{
    zmGwAgPingAlarm(dpId, name, nullptr);
}

const Check kPing = {
    "zmGwAgRunPing", &zmDbgGwAgPing,  &gPingMutex, &g_zmGwAgPingCfg, &g_zmGwAgPingAlarm,
    "PING_TIMEOUT",  "PING_RSP_TIME", &gPingStats, raisePing,        "Ping checking is disabled.\n"};
const Check kUrl = {
    "zmGwAgRunUrl", &zmDbgGwAgUrl, &gUrlMutex, &g_zmGwAgUrlCfg, &g_zmGwAgUrlAlarm,
    "FAIL",         "CONN_TIME",   &gUrlStats, zmGwAgUrlAlarm,  "URL checking is disabled.\n"};

// A line of a run's log, behind its name.
__attribute__((format(printf, 2, 3))) void runLog(const Check &c, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const std::string text = zmFormatFitV(1024, format, ap);
    va_end(ap);
    zmDebugLog(c.log, "%s(): %s", c.run, text.c_str());
}

void clearDown(const Check &c)
{
    if (c.state->downOpen) {
        zmGwAgAlarmClear(c.state->dpId, c.downName, c.log);
        c.state->downOpen = 0;
    }
}

void clearSlow(const Check &c)
{
    if (c.state->slowOpen) {
        zmGwAgAlarmClear(c.state->dpId, c.slowName, c.log);
        c.state->slowOpen = 0;
    }
}

// What a run found when no target was within its threshold.
struct Findings {
    bool slow = false;
    long long lowestSlow = LLONG_MAX;
    bool failed = false;
    bool unchecked = false; // a target could not be checked at all (no libcurl)
};

void noteSlow(Findings *f, long long ms)
{
    f->slow = true;
    if (ms < f->lowestSlow)
        f->lowestSlow = ms;
}

// The end of a run that found nothing up: a slow answer outranks failures.
void endRun(const Check &c, const Findings &f)
{
    if (f.unchecked) {
        // No sample of the Internet either way: its alarms stand as they are.
        const char *why = zmCurlUnavailable();
        runLog(c, "FINISHED RUN. NOTHING CHECKED: %s.\n", why ? why : "no transfer could be made");
        return;
    }
    if (f.slow) {
        zmCalcRecAdd(c.stats, static_cast<double>(f.lowestSlow));
        clearDown(c);
        if (c.state->slowOpen) {
            runLog(c, "FINISED RUN. INTERNET SLOW (CONTINUE).\n");
        } else {
            runLog(c, "FINISED RUN. INTERNET SLOW (ALARM).\n");
            c.raise(c.state->dpId, c.slowName);
            c.state->slowOpen = 1;
        }
    } else if (f.failed) {
        clearSlow(c);
        if (c.state->downOpen) {
            runLog(c, "FINISED RUN. INTERNET IS DOWN (CONTINUE).\n");
        } else {
            c.state->downOpen = 1;
            runLog(c, "FINISED RUN. INTERNET IS DOWN (ALARM).\n");
            c.raise(c.state->dpId, c.downName);
        }
    } else {
        clearDown(c);
        clearSlow(c);
        runLog(c, "Finished run. Nothing valid to check.\n");
    }
}

// An answer within the threshold: the Internet is up, the run ends.
void runUp(const Check &c, long long ms)
{
    zmCalcRecAdd(c.stats, static_cast<double>(ms));
    runLog(c, "Finished run. Internet is up.\n");
    clearDown(c);
    clearSlow(c);
}

// A run under the check's mutex: disabled, or the targets walked by body,
// which returns 1 when the run ended up. The seconds to the next run.
template <class Body> int runCheck(const Check &c, Body body)
{
    runLog(c, "Waiting on lock.\n");
    zmMutexLock(c.mutex, c.run);
    runLog(c, "Got lock.\n");
    int next;
    if (!c.cfg->enabled || c.cfg->frequency < 1) {
        runLog(c, "%s", c.disabledText);
        clearDown(c);
        clearSlow(c);
        next = 10;
    } else {
        Findings f;
        if (!body(&f))
            endRun(c, f);
        next = c.cfg->frequency;
    }
    runLog(c, "Released lock.\n");
    runLog(c, "Next run in %d seconds.\n", next);
    zmMutexUnlock(c.mutex, c.run);
    return next;
}

// The alarm DP of a check over its target entries, and its diagnostic.
void writeAlarm(char *dpId, const char *name, const std::vector<std::string> &entries, const char *diag,
                const char *failure)
{
    if (entries.empty())
        return;
    try {
        time_t now = zmPlatNow();
        char stamp[ZM_DP_ID_LEN];
        zmTimeText(now, stamp);
        zmLogIdAlarm(now, stamp, dpId);
        std::string head = zmPacketHead(dpId, stamp, stamp);
        std::string text = head + "g\n" + name + "\n1";
        for (size_t i = 0; i < entries.size(); i++)
            text += entries[i] + (i + 1 < entries.size() ? "*" : "\n");
        text += "\n";
        zmLogDp(dpId, now, 'A', static_cast<int>(text.size()), text.c_str());
        zmDebugLog(&zmDbgAlarm, "NEW ALARM:\n%s", text.c_str());
        std::string diagText = diag ? diag : head + "D\n\n";
        zmLogDp(dpId, now, 'D', static_cast<int>(diagText.size()), diagText.c_str());
        zmDebugLog(&zmDbgAlarm, "INITIAL DIAG:\n%s", diagText.c_str());
    } catch (const std::bad_alloc &) {
        zmDebugLogText(&zmDbgAgent, failure);
    }
}

char *trendPart(zmMutex *mutex, const char *label, const int *trendSwitch, zmCalcRec *stats, const char *item,
                const char *startLabel, const char *endLabel)
{
    zmCheckHeapAndAbort(startLabel);
    zmMutexLock(mutex, label);
    char *out = nullptr;
    if ((g_zmCollect.trendOverride || *trendSwitch) && stats->samples > 0) {
        std::string text = zmTrendSection("g", item, *stats);
        zmCalcRecReset(stats);
        zmCheckHeapAndAbort("Before GwAg Trend Malloc");
        out = zmStrDup(text.c_str());
        if (!out)
            zmDebugLogText(&zmDbgTrend, "zmGwAgTrendPkt(): Failed to allocate space for it's buffer.\n");
    }
    zmMutexUnlock(mutex, label);
    zmCheckHeapAndAbort(endLabel);
    return out;
}

template <class Rec, class Fn> void eachRec(zmList *list, Fn fn)
{
    for (zmListNode *n = list->head; n; n = n->next)
        if (n->data)
            fn(static_cast<Rec *>(n->data));
}

// A check's log with its first line.
void openLog(const char *name, zmDebugRec **log, const char *first)
{
    zmDebugRecAllocate(name, log);
    zmDebugOpen(log, 1);
    zmDebugLogText(log, first);
}

// A run waits on a target without its check's mutex: the collection thread's
// trend builder takes it. Only the run's own thread changes the targets.
template <class Call> void unlocked(const Check &c, Call call)
{
    zmMutexUnlock(c.mutex, c.run);
    call();
    zmMutexLock(c.mutex, c.run);
}

int echo(const char *address, int timeoutSec, zmIcmpReply *reply)
{
    int sent = 0;
    unlocked(kPing, [&] {
        sent =
            gEchoFn ? gEchoFn(address, timeoutSec, 128, reply) : zmIcmpEcho(address, timeoutSec, 128, reply);
    });
    return sent;
}

void fetch(zmUrlRec *rec)
{
    unlocked(kUrl, [&] {
        if (gFetchFn)
            gFetchFn(rec);
        else // the page itself is of no interest; its time and status are
            zmFreeMemory(zmUrlFetch(rec, 1, 1));
    });
}

// The tries of one ping target. 1 when the run ended up.
bool pingTarget(zmGwAgPingRec *t, Findings *f)
{
    runLog(kPing, "Checking '%s (%s)'.\n", t->name ? t->name : "", t->address);
    auto excluded = [&](const char *alarm) {
        return zmExcludeListMatch('g', alarm, t->address, nullptr, nullptr, nullptr);
    };
    for (int attempt = 1; attempt <= t->retries; attempt++) {
        t->lastResponse = -1;
        zmIcmpReply r{};
        if (!echo(t->address, t->timeout, &r)) {
            if (excluded("FAIL")) {
                runLog(kPing, "Ping Failed for unknown reason. (try %d of %d) (excluded).\n", attempt,
                       t->retries);
                return false;
            }
            f->failed = true;
            runLog(kPing, "Ping Failed for unknown reason. (try %d of %d).\n", attempt, t->retries);
            continue;
        }
        unsigned long status = static_cast<unsigned long>(r.status);
        if (r.status != ZM_IP_SUCCESS) {
            if (excluded("FAIL")) {
                runLog(kPing, "UNDESIRED PING STATUS to addr '%s'. Status = %lu (try %d of %d) (excluded).\n",
                       t->address, status, attempt, t->retries);
                return false;
            }
            f->failed = true;
            runLog(kPing, "UNDESIRED PING STATUS to addr '%s'. Status = %lu (try %d of %d).\n", t->address,
                   status, attempt, t->retries);
            continue;
        }
        t->lastResponse = static_cast<int>(r.rtt > INT_MAX ? INT_MAX : r.rtt);
        if (static_cast<long long>(r.rtt) <= t->threshold) {
            runLog(kPing, "Retrieved in %lu (ms).\n", static_cast<unsigned long>(r.rtt));
            runUp(kPing, r.rtt);
            return true;
        }
        if (excluded("PING_RSP_TIME")) {
            runLog(kPing, "UNDESIRED PING STATUS to addr '%s'. Status = %lu (try %d of %d) (excluded).\n",
                   t->address, status, attempt, t->retries);
            return false;
        }
        noteSlow(f, r.rtt);
        runLog(kPing, "SLOW: Retrieval. %lu > %d (ms). (try %d of %d).\n", static_cast<unsigned long>(r.rtt),
               t->threshold, attempt, t->retries);
    }
    return false;
}

// The fetch of one URL target. 1 when the run ended up.
bool urlTarget(zmUrlRec *t, Findings *f)
{
    const char *url = t->url ? t->url : "";
    runLog(kUrl, "Checking '%s'.\n", url);
    fetch(t);
    if (t->unchecked) {
        f->unchecked = true;
        return false;
    }
    auto excluded = [&](const char *alarm) {
        return zmExcludeListMatch('g', alarm, url, nullptr, nullptr, nullptr);
    };
    if (t->alarms[ZM_URL_DNS_FAIL].failing) {
        if (excluded("FAIL")) {
            runLog(kUrl, "DNS ISSUE (excluded).\n");
        } else {
            f->failed = true;
            runLog(kUrl, "DNS ISSUE.\n");
        }
        return false;
    }
    if (t->elapsedMs < 0 || t->responseCode != 200) {
        if (excluded("FAIL")) {
            runLog(kUrl, "FAILED (excluded).\n");
        } else {
            f->failed = true;
            runLog(kUrl, "FAILED.\n");
        }
        return false;
    }
    if (t->elapsedMs <= t->threshold) {
        runLog(kUrl, "Retrieved in %d (ms).\n", t->elapsedMs);
        runUp(kUrl, t->elapsedMs);
        return true;
    }
    if (excluded("CONN_TIME")) {
        runLog(kUrl, "SLOW: Retrieval (excluded). %d > %d (ms).\n", t->elapsedMs, t->threshold);
    } else {
        noteSlow(f, t->elapsedMs);
        runLog(kUrl, "SLOW: Retrieval. %d > %d (ms).\n", t->elapsedMs, t->threshold);
    }
    return false;
}

// Empties a target list; freeRec frees what a record owns.
template <class Rec, class FreeRec> void listFree(zmList *list, FreeRec freeRec)
{
    while (zmListNode *n = list->head) {
        auto *t = static_cast<Rec *>(n->data);
        zmListRemove(list, n);
        if (t) {
            freeRec(t);
            zmFreeMemory(t);
        }
    }
}

void waitForWarmup()
{
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
}

} // namespace

// --- start and locks -------------------------------------------------------------

void zmGwAgUrlInit()
{
    listFree<zmUrlRec>(&g_zmGwAgUrlList, zmUrlRecFree);
    zmListInit(&g_zmGwAgUrlList);
    g_zmGwAgUrlByName.clear();
    g_zmGwAgUrlCfg = {};
    g_zmGwAgUrlAlarm = {};
    zmMutexInit(&gUrlMutex, "gwagUrl");
    openLog("gwagUrl.dbg", &zmDbgGwAgUrl, "Start of Gateway Agent Url Check Thread.\n");
    zmCalcRecReset(&gUrlStats);
}

void zmGwAgPingInit()
{
    zmGwAgUrlInit();
    listFree<zmGwAgPingRec>(&g_zmGwAgPingList, [](zmGwAgPingRec *t) { zmFreeMemory(t->name); });
    zmListInit(&g_zmGwAgPingList);
    g_zmGwAgPingByName.clear();
    zmMutexInit(&gPingMutex, "gwagPing");
    g_zmGwAgPingCfg = {};
    g_zmGwAgPingAlarm = {};
    openLog("gwagPing.dbg", &zmDbgGwAgPing, "Start of Gateway Agent Ping Check Thread.\n");
    zmCalcRecReset(&gPingStats);
}

ZM_MUTEX_LOCK_PAIR(gPingMutex, zmGwAgPingLock, zmGwAgPingUnlock)

ZM_MUTEX_LOCK_PAIR(gUrlMutex, zmGwAgUrlLock, zmGwAgUrlUnlock)

// --- runs ------------------------------------------------------------------------------

int zmGwAgRunPing()
{
    return runCheck(kPing, [](Findings *f) {
        bool up = false;
        for (zmListNode *n = g_zmGwAgPingList.head; n && !up; n = n->next) {
            auto *t = static_cast<zmGwAgPingRec *>(n->data);
            if (t && t->enabled)
                up = pingTarget(t, f);
        }
        return up;
    });
}

int zmGwAgRunUrl()
{
    return runCheck(kUrl, [](Findings *f) {
        bool up = false;
        for (zmListNode *n = g_zmGwAgUrlList.head; n && !up && !f->unchecked; n = n->next) {
            auto *t = static_cast<zmUrlRec *>(n->data);
            if (t && t->enabled)
                up = urlTarget(t, f);
        }
        return up;
    });
}

// --- alarms ----------------------------------------------------------------------------

void zmGwAgPingAlarm(char *dpId, const char *name, const char *diag)
{
    std::vector<std::string> entries;
    eachRec<zmGwAgPingRec>(&g_zmGwAgPingList, [&](zmGwAgPingRec *t) {
        if (t->enabled)
            entries.push_back("p\t" + std::string(t->name ? t->name : "") + "\t" + t->address + "\t" +
                              std::to_string(t->lastResponse) + "\t" + std::to_string(t->threshold) + "\t" +
                              std::to_string(t->retries));
    });
    writeAlarm(dpId, name, entries, diag, "zmGwAgPingAlarm(): Failed to allocate space for it's buffer.\n");
}

void zmGwAgUrlAlarm(char *dpId, const char *name)
{
    std::vector<std::string> entries;
    eachRec<zmUrlRec>(&g_zmGwAgUrlList, [&](zmUrlRec *t) {
        if (!t->enabled)
            return;
        std::string target = std::string(t->name ? t->name : "") + "\t" + (t->url ? t->url : "");
        if (t->alarms[ZM_URL_DNS_FAIL].failing)
            entries.push_back("d\t" + target);
        else
            entries.push_back("u\t" + target + "\t" + std::to_string(t->elapsedMs) + "\t" +
                              std::to_string(t->threshold));
    });
    writeAlarm(dpId, name, entries, nullptr, "zmGwAgUrlAlarm(): Failed to allocate space for it's buffer.\n");
}

void zmGwAgAlarmClear(const char *dpId, const char *name, zmDebugRec **log)
{
    zmDebugLog(log, "zmGwAgAlarmClear(): CLEAR: %s (%s).\n", name, dpId);
    char stamp[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), stamp);
    std::string text = zmPacketHead(dpId, stamp, stamp) + "g\n" + name + "\n";
    zmLogStatusDp(text.c_str());
}

// --- trend parts -------------------------------------------------------------------------

char *zmGwAgTrendPktPing()
{
    return trendPart(&gPingMutex, "zmGwAgTrendPktPing", &g_zmGwAgPingCfg.trend, &gPingStats, "PING_RSP_TIME",
                     "Start of GWAG Trend (ping)", "End of GWAG Trend (ping)");
}

char *zmGwAgTrendPkt()
{
    return trendPart(&gUrlMutex, "zmGwAgTrendPkt", &g_zmGwAgUrlCfg.trend, &gUrlStats, "CONN_TIME",
                     "Start of GWAG Trend (url)", "End of GWAG Trend");
}

// --- threads -----------------------------------------------------------------------------

int zmGwAgPingThreadPass()
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &gPingCrc) && text)
        zmGwAgPingCfgParse(text->c_str());
    return zmGwAgRunPing();
}

int zmGwAgUrlThreadPass()
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &gUrlCrc) && text)
        zmGwAgUrlCfgParse(text->c_str());
    return zmGwAgRunUrl();
}

void gwagPingThread()
{
    waitForWarmup();
    for (;;)
        zmPlatSleep(static_cast<int64_t>(zmGwAgPingThreadPass()) * 1000);
}

void gwagUrlThread()
{
    waitForWarmup();
    for (;;)
        zmPlatSleep(static_cast<int64_t>(zmGwAgUrlThreadPass()) * 1000);
}

void zmGwAgConnect()
{
    zmAgentSetThreadBody(ZM_THR_GWAG_PING, gwagPingThread);
    zmAgentSetThreadBody(ZM_THR_GWAG_URL, gwagUrlThread);
    zmAgentAddSubsystemInit([](int typeKnown) {
        if (!typeKnown || !g_zmRun.gateway)
            return;
        zmGwAgPingInit();
        g_zmTrendGatewayAgent = 1;
    });
    g_zmTrendParts.gwAgentUrl = zmGwAgTrendPkt;
    g_zmTrendParts.gwAgentPing = zmGwAgTrendPktPing;
}

void zmGwAgSetEchoFn(std::function<int(const char *address, int timeoutSec, int ttl, zmIcmpReply *reply)> fn)
{
    gEchoFn = std::move(fn);
}

void zmGwAgSetFetchFn(std::function<void(zmUrlRec *rec)> fn)
{
    gFetchFn = std::move(fn);
}

void zmGwAgThreadsReset()
{
    gPingCrc = 0;
    gUrlCrc = 0;
}
