// The keys of the two gateway-agent checks: their targets, switches and dumps.
#include <cstdio>
#include <string>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/netcheck/gwag.h"
#include "agent/netcheck/url.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"

namespace
{

template <class Rec, class Fn> void eachRec(zmList *list, Fn fn)
{
    for (zmListNode *n = list->head; n; n = n->next)
        if (n->data)
            fn(static_cast<Rec *>(n->data));
}

// The record of a name, else the first free one, else NULL.
template <class Rec, class IsFree>
Rec *findOrFree(zmNameIndex<Rec> &index, const std::string &name, IsFree isFree)
{
    Rec *byName = index.find(name);
    return byName ? byName : index.firstFree(isFree);
}

// A field read with "%d"; one that does not read keeps the value it had.
void readInt(const std::string &field, int *value)
{
    std::sscanf(field.c_str(), "%d", value);
}

// The configuration walk of a check: its switches from 0, every target
// disabled, the keys applied, what is still disabled marked free.
template <class Rec, class Apply, class MarkFree>
void parseKeys(const char *text, zmGwAgCheckCfg *cfg, zmList *list, zmNameIndex<Rec> &index,
               const char *trendKey, const char *frequencyKey, const char *enabledKey, const char *targetKey,
               Apply target, MarkFree markFree)
{
    *cfg = {};
    eachRec<Rec>(list, [](Rec *rec) { rec->enabled = 0; });
    index.freeFromStart(*list);
    zmCfgForEachSetting(text ? text : "", [&](const std::string &line) {
        std::string key = line.substr(0, 2), value = line.substr(3);
        if (!value.empty() && value.back() == '\r')
            value.pop_back();
        if (key == trendKey)
            cfg->trend = zmCfgToBool(value.c_str());
        else if (key == frequencyKey)
            cfg->frequency = zmCfgToInt(value.c_str());
        else if (key == enabledKey)
            cfg->enabled = zmCfgToInt(value.c_str()) != 0;
        else if (key == targetKey)
            target(value.c_str());
    });
    eachRec<Rec>(list, [&](Rec *rec) {
        if (!rec->enabled)
            markFree(rec);
    });
}

// The dump of a check: its title and switch lines (formats of the three
// values), its list title, a block per enabled target (entry writes the
// lines after "Entry:"), or "none".
template <class Rec, class Entry>
void dump(zmDebugRec **log, const char *const lines[5], const zmGwAgCheckCfg &cfg, zmList *list, Entry entry)
{
    zmDebugLogText(log, lines[0]);
    for (int i = 0; i < 3; i++)
        zmDebugLog(log, lines[i + 1], i == 0 ? cfg.enabled : i == 1 ? cfg.frequency : cfg.trend);
    zmDebugLogText(log, lines[4]);
    int n = 0;
    eachRec<Rec>(list, [&](Rec *t) {
        if (!t->enabled)
            return;
        zmDebugLog(log, "      Entry: %d\n", ++n);
        entry(t);
    });
    if (n == 0)
        zmDebugLogText(log, "     none\n");
}

const char *const kPingDump[5] = {"Gateway Agent Ping Cfg:\n", "   Ping Check Enabled:   %d\n",
                                  "   Ping Check Frequency: %d\n", "   Trend PING_RSP_TIME:  %d\n",
                                  "   Ping List:\n"};
const char *const kUrlDump[5] = {"Gateway Agent Cfg:\n", "   URL Check Enabled:    %d\n",
                                 "   URL Check Frequency:  %d\n", "   Trend CONN_TIME:      %d\n",
                                 "   URL List:\n"};

void pingDump()
{
    zmDebugRec **log = &zmDbgGwAgPing;
    dump<zmGwAgPingRec>(log, kPingDump, g_zmGwAgPingCfg, &g_zmGwAgPingList, [&](zmGwAgPingRec *t) {
        zmDebugLog(log, "         IP Address: %s\n", t->address);
        zmDebugLog(log, "         Retries:    %d\n", t->retries);
        zmDebugLog(log, "         Timeout:    %d (s)\n", t->timeout);
        zmDebugLog(log, "         Threshold:  %d (ms)\n", t->threshold);
    });
}

void urlDump()
{
    zmDebugRec **log = &zmDbgGwAgUrl;
    dump<zmUrlRec>(log, kUrlDump, g_zmGwAgUrlCfg, &g_zmGwAgUrlList, [&](zmUrlRec *t) {
        zmDebugLog(log, "         Name:      %s\n", t->name ? t->name : "");
        zmDebugLog(log, "         URL:       %s\n", t->url ? t->url : "");
        zmDebugLog(log, "         Timeout:   %d (s)\n", t->timeout);
        zmDebugLog(log, "         Threshold: %d (ms)\n", t->threshold);
    });
}

} // namespace

// --- configuration -----------------------------------------------------------------

zmGwAgPingRec *zmGwAgPingAllocate()
{
    auto *t = static_cast<zmGwAgPingRec *>(zmAllocateMemory(sizeof(zmGwAgPingRec)));
    if (!t) {
        zmDebugLogText(&zmDbgAgent,
                       "zmGwAgPingAllocate(): zmAllocateMemory() failed. Unable to allocate memory "
                       "to create a ping record.");
        return nullptr;
    }
    t->enabled = 1;
    t->retries = 1;
    t->timeout = 3;
    t->lastResponse = -1;
    return t;
}

void zmGwAgParsePing(const char *value)
{
    std::vector<std::string> f = zmCfgSplitFields(value ? value : "");
    if (f.size() != 5)
        return;
    // The echo takes dotted quads only, and the record keeps 15 characters.
    if (f[1].size() >= sizeof(zmGwAgPingRec::address) || !zmIsIpAddress(f[1].c_str())) {
        zmDebugLog(&zmDbgAgent, "zmGwAgParsePing(): '%s' is not a valid IP Address.\n", f[1].c_str());
        return;
    }
    auto *t = findOrFree(g_zmGwAgPingByName, f[0], [](zmGwAgPingRec *r) { return r->free; });
    if (!t) {
        t = zmGwAgPingAllocate();
        if (!t)
            return;
        if (!zmListAppend(&g_zmGwAgPingList, t)) {
            zmFreeMemory(t);
            return;
        }
    }
    if (!t->name || f[0] != t->name) {
        // A name taking over a free record owes nothing to the one before.
        if (t->name)
            g_zmGwAgPingByName.erase(t->name);
        zmFreeMemory(t->name);
        t->name = zmStrDup(f[0].c_str());
        if (t->name)
            g_zmGwAgPingByName.add(t, t->name);
        t->retries = 1;
        t->timeout = 3;
        t->threshold = 0;
        t->lastResponse = -1;
    }
    t->enabled = 1;
    t->free = 0;
    zmStrCopyN(t->address, f[1].c_str(), sizeof t->address);
    readInt(f[2], &t->retries);
    readInt(f[3], &t->timeout);
    readInt(f[4], &t->threshold);
    if (t->retries < 1)
        t->retries = 1;
    if (t->timeout < 1)
        t->timeout = 1;
}

void zmGwAgParseUrl(const char *value)
{
    std::vector<std::string> f = zmCfgSplitFields(value ? value : "");
    if (f.size() != 4)
        return;
    auto *t = findOrFree(g_zmGwAgUrlByName, f[0], [](zmUrlRec *r) { return r->reusable; });
    if (t && (!t->name || f[0] != t->name)) {
        // A reused record starts from the defaults of a new one.
        zmUrlRec *fresh = zmUrlAllocate();
        if (!fresh)
            return;
        if (t->name)
            g_zmGwAgUrlByName.erase(t->name);
        zmUrlRecFree(t);
        *t = *fresh;
        zmFreeMemory(fresh);
    }
    if (!t) {
        t = zmUrlAllocate();
        if (!t)
            return;
        if (!zmListAppend(&g_zmGwAgUrlList, t)) {
            zmFreeMemory(t);
            return;
        }
    }
    if (!t->name) {
        t->name = zmStrDup(f[0].c_str());
        if (t->name)
            g_zmGwAgUrlByName.add(t, t->name);
    }
    t->enabled = 1;
    t->reusable = 0;
    char *url = zmStrDup(f[1].c_str());
    if (url)
        zmTrim(url);
    zmFreeMemory(t->url);
    t->url = url;
    readInt(f[2], &t->timeout);
    readInt(f[3], &t->threshold);
    if (t->timeout < 1)
        t->timeout = 1;
}

void zmGwAgPingCfgParse(const char *text)
{
    zmGwAgPingLock("zmGwAgPingCfgParse");
    parseKeys<zmGwAgPingRec>(text, &g_zmGwAgPingCfg, &g_zmGwAgPingList, g_zmGwAgPingByName, "U3", "ci", "cl",
                             "cf", zmGwAgParsePing, [](zmGwAgPingRec *t) { t->free = 1; });
    pingDump();
    zmGwAgPingUnlock("zmGwAgPingCfgParse");
}

void zmGwAgUrlCfgParse(const char *text)
{
    zmGwAgUrlLock("zmGwAgUrlCfgParse");
    parseKeys<zmUrlRec>(text, &g_zmGwAgUrlCfg, &g_zmGwAgUrlList, g_zmGwAgUrlByName, "U2", "ch", "U4", "ce",
                        zmGwAgParseUrl, [](zmUrlRec *t) { t->reusable = 1; });
    urlDump();
    zmGwAgUrlUnlock("zmGwAgUrlCfgParse");
}
