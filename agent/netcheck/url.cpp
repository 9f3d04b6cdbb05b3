#include "agent/netcheck/url.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/collect/packets.h"
#include "agent/core/cfgbuf.h"
#include "agent/netcheck/nameindex.h"
#include "common/cabundle.h"
#include "common/http.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/override.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

zmUrlCfgRec g_zmUrlCfg{0, 0, 3, 1};
zmList g_zmUrlList{};

namespace
{

zmMutex gUrlMutex;
// The records of g_zmUrlList by name, under "url".
zmNameIndex<zmUrlRec> gByName;

const char *const kCodeNames[ZM_URL_CODES] = {"DNS_FAIL",  "TIMEOUT", "FAIL",
                                              "CONN_TIME", "PATTERN", "ANTI_PATTERN"};

template <class Fn> void eachRec(Fn fn)
{
    for (zmListNode *n = g_zmUrlList.head; n; n = n->next)
        if (n->data)
            fn(static_cast<zmUrlRec *>(n->data));
}

// Every field to what zmUrlAllocate gives; the texts must be freed already.
void recDefaults(zmUrlRec *rec)
{
    std::memset(rec, 0, sizeof *rec);
    rec->timeout = 5;
    rec->threshold = -1;
    rec->retries = 3;
    rec->retryPause = 1;
    rec->elapsedMs = -1;
    zmCalcRecReset(&rec->connTimeStats);
    zmCalcRecReset(&rec->availStats);
}

bool sameText(const char *a, const char *b)
{
    return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

bool anyRaised(const zmUrlRec *rec)
{
    for (const zmUrlAlarmBlock &b : rec->alarms)
        if (b.raised)
            return true;
    return false;
}

void clearAll(zmUrlRec *rec, const char *url)
{
    for (int code = 0; code < ZM_URL_CODES; code++)
        zmUrlClear(rec, code, url);
}

// A field read with "%d"; one that does not read keeps the old value.
void readInt(const std::string &field, int *value)
{
    std::sscanf(field.c_str(), "%d", value);
}

// The pattern text of a field ("ZM_EMPTY": none) and its compiled form; a
// pattern that does not compile stays without one.
void setPattern(const std::string &field, int caseSensitive, char **text, zmRegEx **compiled)
{
    if (field == "ZM_EMPTY")
        return;
    *text = zmStrDup(field.c_str());
    *compiled = zmRegExCompile(*text, caseSensitive, nullptr);
}

void freePatterns(zmUrlRec *rec)
{
    zmFreeAndNull(&rec->pattern);
    zmFreeAndNull(&rec->antiPattern);
    zmRegExFree(rec->patternRegex);
    zmRegExFree(rec->antiPatternRegex);
    rec->patternRegex = rec->antiPatternRegex = nullptr;
}

// The dump's lines; the console print leaves out the thread count.
std::vector<std::string> dumpLines(bool withThreads)
{
    std::vector<std::string> lines;
    auto add = [&](const char *format, auto... args) { lines.push_back(zmFormatFit(1024, format, args...)); };
    auto text = [](const char *s) { return s ? s : ""; };
    lines.emplace_back("URL Cfg:\n");
    if (withThreads)
        add("   Threads: %d\n", g_zmUrlCfg.threads);
    add("   Enabled: %d\n", g_zmUrlCfg.enabled);
    add("   Trend:   %d\n", g_zmUrlCfg.trend);
    lines.emplace_back("   List:\n");
    int n = 0;
    eachRec([&](zmUrlRec *r) {
        if (!r->enabled)
            return;
        add("      Entry: %d\n", ++n);
        add("         Name:                        %s\n", text(r->name));
        add("         URL:                         %s\n", text(r->url));
        add("         Frequency:                   %d (s)\n", r->frequency);
        add("         Timeout:                     %d (s)\n", r->timeout);
        add("         Threshold:                   %d (ms)\n", r->threshold);
        add("         Pattern:                     %s\n", text(r->pattern));
        add("         Pattern Case Sensitive:      %d\n", r->patternCase);
        add("         Anti-Pattern:                %s\n", text(r->antiPattern));
        add("         Anti-Pattern Case Sensitive: %d\n", r->antiPatternCase);
    });
    if (n == 0)
        lines.emplace_back("     none\n");
    return lines;
}

} // namespace

const char *zmUrlCodeName(int code)
{
    return code >= 0 && code < ZM_URL_CODES ? kCodeNames[code] : "";
}

void zmUrlAlarmBlockReset(zmUrlAlarmBlock *block)
{
    block->raised = 0;
    block->failing = 0;
    block->alarmId[0] = '\0';
}

void zmUrlInit()
{
    zmMutexInit(&gUrlMutex, "url");
    zmListInit(&g_zmUrlList);
    gByName.clear();
    zmDebugRecAllocate("url.dbg", &zmDbgUrl);
    zmDebugOpen(&zmDbgUrl, 1);
    std::string note = zmCaBundleNote();
    if (!note.empty())
        zmDebugLog(&zmDbgAgent, "zmUrlInit(): %s\n", note.c_str());
}

ZM_MUTEX_LOCK_PAIR(gUrlMutex, zmUrlLock, zmUrlUnlock)

void zmUrlCfgReset()
{
    zmUrlLock("zmUrlCfgReset");
    g_zmUrlCfg.enabled = 0;
    g_zmUrlCfg.threads = 3;
    g_zmUrlCfg.trend = 0;
    while (zmListNode *n = g_zmUrlList.head) {
        zmUrlRec *rec = static_cast<zmUrlRec *>(n->data);
        zmListRemove(&g_zmUrlList, n);
        if (rec) {
            zmUrlRecFree(rec);
            zmFreeMemory(rec);
        }
    }
    gByName.clear();
    zmUrlUnlock("zmUrlCfgReset");
}

zmUrlRec *zmUrlAllocate()
{
    zmUrlRec *rec = static_cast<zmUrlRec *>(zmAllocateMemory(sizeof(zmUrlRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgAgent,
                       "zmUrlAllocate(): zmAllocateMemory() failed. Unable to allocate memory to "
                       "create a url record.");
        return nullptr;
    }
    recDefaults(rec);
    return rec;
}

void zmUrlRecFree(zmUrlRec *rec)
{
    freePatterns(rec);
    zmFreeAndNull(&rec->url);
    zmFreeAndNull(&rec->name);
}

void zmUrlParse(const char *value)
{
    std::vector<std::string> f = zmCfgSplitFields(value ? value : "");
    if (f.size() != 9)
        return;
    zmUrlRec *rec = gByName.find(f[0]);
    // What a standing alarm was raised for, to see below whether it changed.
    bool wasRaised = false;
    std::string oldUrl;
    char *oldPattern = nullptr, *oldAnti = nullptr;
    int oldThreshold = 0;
    if (rec && anyRaised(rec)) {
        wasRaised = true;
        oldUrl = rec->url ? rec->url : "";
        oldPattern = zmStrDup(rec->pattern);
        oldAnti = zmStrDup(rec->antiPattern);
        oldThreshold = rec->threshold;
    }
    if (!rec) {
        rec = gByName.firstFree([](zmUrlRec *r) { return r->reusable; });
        if (rec) {
            // A new check owes nothing to the one that had the record before:
            // timing, statistics and results start over.
            if (rec->name)
                gByName.erase(rec->name);
            zmUrlRecFree(rec);
            recDefaults(rec);
        } else {
            rec = zmUrlAllocate();
            if (!rec)
                return;
            if (!zmListAppend(&g_zmUrlList, rec)) {
                zmFreeMemory(rec);
                return;
            }
        }
        rec->name = zmStrDup(f[0].c_str());
        if (rec->name)
            gByName.add(rec, rec->name);
    }

    freePatterns(rec);
    rec->enabled = 1;
    rec->reusable = 0;
    char *url = zmStrDup(f[1].c_str());
    zmTrim(url);
    zmFreeMemory(rec->url);
    rec->url = url;
    readInt(f[2], &rec->frequency);
    readInt(f[3], &rec->timeout);
    readInt(f[4], &rec->threshold);
    readInt(f[6], &rec->patternCase);
    readInt(f[8], &rec->antiPatternCase);
    setPattern(f[5], rec->patternCase, &rec->pattern, &rec->patternRegex);
    setPattern(f[7], rec->antiPatternCase, &rec->antiPattern, &rec->antiPatternRegex);

    if (wasRaised) {
        if (!sameText(oldUrl.c_str(), rec->url))
            clearAll(rec, oldUrl.c_str());
        if (!sameText(oldPattern, rec->pattern))
            zmUrlClearPattern(rec, oldUrl.c_str());
        if (!sameText(oldAnti, rec->antiPattern))
            zmUrlClearAntiPattern(rec, oldUrl.c_str());
        if (oldThreshold != rec->threshold)
            zmUrlClearConnTime(rec, oldUrl.c_str());
    }
    zmFreeMemory(oldPattern);
    zmFreeMemory(oldAnti);

    if (rec->timeout <= 0)
        rec->timeout = 1;
    if (rec->frequency <= 0) {
        zmDebugLog(&zmDbgUrl, "zmUrlParse(): Frequency < 1. Disabling URL '%s'.\n", rec->url);
        rec->enabled = 0;
    }
}

int zmCfgUrlParse(const char *text)
{
    zmUrlLock("zmCfgUrlParse");
    g_zmUrlCfg.trend = 0;
    g_zmUrlCfg.enabled = 0;
    eachRec([](zmUrlRec *rec) { rec->enabled = 0; });
    gByName.freeFromStart(g_zmUrlList);
    int threads = 3, toEnabled = 0, toSeconds = 0;
    zmCfgForEachSetting(text ? text : "", [&](const std::string &line) {
        std::string key = line.substr(0, 2), value = line.substr(3);
        if (key == "TO") {
            zmCfgTrendOverrideParse(value.c_str(), &toEnabled, &toSeconds);
        } else if (key == "UN") {
            threads = zmCfgToInt(value.c_str());
            threads = threads > 100 ? 100 : threads < 1 ? 1 : threads;
        } else if (key == "U0") {
            g_zmUrlCfg.enabled = zmCfgToBool(value.c_str());
        } else if (key == "U1") {
            g_zmUrlCfg.trend = zmCfgToBool(value.c_str());
        } else if (key == "UU") {
            zmUrlParse(value.c_str());
        }
    });
    if (toEnabled) {
        zmDebugLog(&zmDbgUrl, "zmUrlParse(): Trend override enabled and set to %d seconds.\n", toSeconds);
        g_zmUrlCfg.trend = 1;
    }
    zmOverrideUrlThreads(&threads);
    if (!g_zmUrlCfg.firstParse && threads != g_zmUrlCfg.threads) {
        zmDebugLogText(&zmDbgUrl, "zmCfgUrlParse(): URL Thread number has changed. Need to restart agent.\n");
        zmOverrideCreate("restartagent");
    }
    g_zmUrlCfg.threads = threads;
    zmUrlCfgLog();
    zmUrlRetireDisabled();
    g_zmUrlCfg.firstParse = 0;
    zmUrlUnlock("zmCfgUrlParse");
    return 1;
}

void zmUrlRetireDisabled()
{
    zmUrlLock("zmUrlRetireDisabled");
    eachRec([](zmUrlRec *rec) {
        if (!g_zmUrlCfg.enabled)
            rec->enabled = 0;
        if (rec->enabled)
            return;
        rec->reusable = 1;
        clearAll(rec, rec->url);
    });
    zmUrlUnlock("zmUrlRetireDisabled");
}

void zmUrlCfgLog()
{
    for (const std::string &line : dumpLines(true))
        zmDebugLogText(&zmDbgUrl, line.c_str());
}

void zmUrlCfgPrint(const char *outFile)
{
    std::string all;
    for (const std::string &line : dumpLines(false))
        all += line;
    zmConsoleOut(all.c_str(), outFile);
}

void zmUrlClearDp(int code, zmUrlAlarmBlock *block, const char *name, const char *url)
{
    const char *codeName = zmUrlCodeName(code);
    zmDebugLog(&zmDbgUrl, "CLEAR: Alarm ID: %s, Name: %s, URL: %s, Code: %s\n", block->alarmId,
               name ? name : "", url ? url : "", codeName);
    char stamp[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), stamp);
    std::string text = zmPacketHead(block->alarmId, stamp, stamp) + "V\n" + codeName + "[" +
                       (name ? name : "") + " (" + (url ? url : "") + ")]\n\n";
    zmLogStatusDp(text.c_str());
    block->raised = 0;
}

void zmUrlClear(zmUrlRec *rec, int code, const char *url)
{
    if (code >= 0 && code < ZM_URL_CODES && rec->alarms[code].raised)
        zmUrlClearDp(code, &rec->alarms[code], rec->name, url);
}
