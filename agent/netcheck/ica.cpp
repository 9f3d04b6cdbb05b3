// The ICA keys, the records, the dump, the clears and the ICA trend part.
#include "agent/netcheck/ica.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/collect/collectcfg.h"
#include "agent/collect/packets.h"
#include "agent/collect/trend.h"
#include "agent/core/cfgbuf.h"
#include "agent/netcheck/nameindex.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

zmIcaCfgRec g_zmIcaCfg{0, 0, 0};
zmList g_zmIcaList{};

namespace
{

zmMutex gIcaMutex;
// The records of g_zmIcaList by host, under "ica".
zmNameIndex<zmIcaRec> gByHost;

const char *const kAlarmNames[ZM_ICA_ALARMS] = {"DNS_FAIL", "CONN_TO", "CONN_FAIL", "CONN_TIME"};
// The order in which the clears of a record go out.
const int kClearOrder[] = {ZM_ICA_CONN_TIME, ZM_ICA_DNS_FAIL, ZM_ICA_CONN_FAIL, ZM_ICA_CONN_TO};

template <class Fn> void eachRec(Fn fn)
{
    for (zmListNode *n = g_zmIcaList.head; n; n = n->next)
        if (n->data)
            fn(static_cast<zmIcaRec *>(n->data));
}

// A field read with "%d"; one that does not read keeps the value it had.
void readInt(const std::string &field, int *value)
{
    std::sscanf(field.c_str(), "%d", value);
}

// The value of a setting line; a line of a CR LF text keeps no CR.
std::string valueOf(const std::string &line)
{
    std::string value = line.substr(3);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

std::vector<std::string> dumpLines()
{
    std::vector<std::string> lines;
    auto add = [&](const char *format, auto... args) { lines.push_back(zmFormatFit(1024, format, args...)); };
    lines.emplace_back("ICA Cfg:\n");
    add("   Enabled: %d\n", g_zmIcaCfg.enabled);
    add("   Alarms:  %d\n", g_zmIcaCfg.alarms);
    add("   Trend:   %d\n", g_zmIcaCfg.trend);
    lines.emplace_back("   List:\n");
    int n = 0;
    eachRec([&](zmIcaRec *r) {
        if (!r->enabled)
            return;
        add("      Entry: %d\n", ++n);
        add("         Host:                        %s\n", r->host ? r->host : "");
        add("         Frequency:                   %d (s)\n", r->frequency);
        add("         Timeout:                     %d (s)\n", r->timeout);
        add("         Threshold:                   %d (ms)\n", r->threshold);
    });
    if (n == 0)
        lines.emplace_back("     none\n");
    return lines;
}

void recFree(zmIcaRec *rec)
{
    zmFreeMemory(rec->host);
    zmFreeMemory(rec);
}

} // namespace

const char *zmIcaAlarmName(int alarm)
{
    return alarm >= 0 && alarm < ZM_ICA_ALARMS ? kAlarmNames[alarm] : "";
}

void zmIcaInit()
{
    zmMutexInit(&gIcaMutex, "ica");
    zmListInit(&g_zmIcaList);
    gByHost.clear();
    zmDebugRecAllocate("ica.dbg", &zmDbgIca);
    zmDebugOpen(&zmDbgIca, 1);
}

ZM_MUTEX_LOCK_PAIR(gIcaMutex, zmIcaLock, zmIcaUnlock)

void zmIcaCfgReset()
{
    zmIcaLock("zmIcaCfgReset");
    g_zmIcaCfg = {0, 0, 0};
    // Nothing else holds a record: the pass and the trend builder walk the
    // list under this mutex only.
    while (zmListNode *n = g_zmIcaList.head) {
        zmIcaRec *rec = static_cast<zmIcaRec *>(n->data);
        zmListRemove(&g_zmIcaList, n);
        if (rec)
            recFree(rec);
    }
    gByHost.clear();
    zmIcaUnlock("zmIcaCfgReset");
}

zmIcaRec *zmIcaAllocate()
{
    zmIcaRec *rec = static_cast<zmIcaRec *>(zmAllocateMemory(sizeof(zmIcaRec)));
    if (!rec) {
        zmDebugLogText(&zmDbgAgent,
                       "zmIcaAllocate(): zmAllocateMemory() failed. Unable to allocate memory to "
                       "create a ica record.");
        return nullptr;
    }
    rec->port = 1494;
    rec->threshold = -1;
    rec->timeout = 5;
    zmCalcRecReset(&rec->connTimeStats);
    zmCalcRecReset(&rec->availStats);
    return rec;
}

void zmIcaParseEntry(const char *value)
{
    std::vector<std::string> f = zmCfgSplitFields(value ? value : "");
    if (f.size() != 5)
        return;
    zmIcaRec *rec = gByHost.find(f[0]);
    bool isNew = rec == nullptr;
    bool slowOpen = false;
    int oldThreshold = 0;
    if (rec && rec->slots[ZM_ICA_CONN_TIME].active) {
        slowOpen = true;
        oldThreshold = rec->threshold;
    }
    if (isNew) {
        rec = zmIcaAllocate();
        if (!rec)
            return;
        rec->host = zmStrDup(f[0].c_str());
        if (!rec->host) {
            recFree(rec);
            return;
        }
    }
    rec->enabled = 1;
    readInt(f[1], &rec->port);
    readInt(f[2], &rec->frequency);
    readInt(f[3], &rec->threshold);
    readInt(f[4], &rec->timeout);
    if (rec->timeout < 1)
        rec->timeout = 1;
    if (rec->frequency < 1) {
        zmDebugLog(&zmDbgIca, "zmIcaParse(): Frequency < 1. Disabling ICA '%s'.\n", rec->host);
        rec->enabled = 0;
    }
    // A host seen before keeps its place, statistics and alarms.
    if (isNew) {
        if (!zmListAppend(&g_zmIcaList, rec)) {
            recFree(rec);
            return;
        }
        gByHost.add(rec, rec->host);
    }
    if (slowOpen && oldThreshold != rec->threshold)
        zmIcaClearConnTime(rec);
}

void zmIcaParse(const char *text)
{
    zmIcaLock("zmIcaParse");
    g_zmIcaCfg.trend = 0;
    g_zmIcaCfg.enabled = 0;
    eachRec([](zmIcaRec *rec) { rec->enabled = 0; });
    int toEnabled = 0, toSeconds = 0;
    zmCfgForEachSetting(text ? text : "", [&](const std::string &line) {
        std::string key = line.substr(0, 2), value = valueOf(line);
        if (key == "TO")
            zmCfgTrendOverrideParse(value.c_str(), &toEnabled, &toSeconds);
        else if (key == "I0")
            g_zmIcaCfg.alarms = zmCfgToBool(value.c_str());
        else if (key == "I1")
            g_zmIcaCfg.trend = zmCfgToBool(value.c_str());
        else if (key == "II")
            zmIcaParseEntry(value.c_str());
    });
    // The override wins wherever its line stands.
    if (toEnabled) {
        zmDebugLog(&zmDbgIca, "zmIcaParse(): Trend override enabled and set to %d seconds.\n", toSeconds);
        g_zmIcaCfg.trend = 1;
    }
    g_zmIcaCfg.enabled = toEnabled || g_zmIcaCfg.trend || g_zmIcaCfg.alarms;
    zmIcaCfgLog();
    zmIcaClearAlarms();
    zmIcaUnlock("zmIcaParse");
}

void zmIcaCfgLog()
{
    for (const std::string &line : dumpLines())
        zmDebugLogText(&zmDbgIca, line.c_str());
}

void zmIcaCfgPrint(const char *outFile)
{
    std::string all;
    for (const std::string &line : dumpLines())
        all += line;
    zmConsoleOut(all.c_str(), outFile);
}

void zmIcaClearDp(zmIcaRec *rec, int alarm)
{
    if (alarm < 0 || alarm >= ZM_ICA_ALARMS || !rec->slots[alarm].active)
        return;
    zmIcaAlarmSlot &slot = rec->slots[alarm];
    char stamp[ZM_DP_ID_LEN];
    zmTimeText(zmPlatNow(), stamp);
    std::string text = zmPacketHead(slot.dpId, stamp, stamp) + "b\n" + zmIcaAlarmName(alarm) + "[" +
                       (rec->host ? rec->host : "") + "]\n\n";
    zmLogStatusDp(text.c_str());
    slot.active = 0;
    slot.dpId[0] = '\0';
    rec->sent = 0;
}

void zmIcaClearAlarms()
{
    zmIcaLock("zmIcaClearAlarms");
    eachRec([](zmIcaRec *rec) {
        if (rec->enabled && g_zmIcaCfg.alarms)
            return;
        for (int alarm : kClearOrder)
            zmIcaClearDp(rec, alarm);
    });
    zmIcaUnlock("zmIcaClearAlarms");
}

char *zmIcaTrendPkt()
{
    zmCheckHeapAndAbort("Start of ICA Trend");
    zmIcaLock("zmIcaTrendPkt");
    char *out = nullptr;
    if (!g_zmCollect.trendOverride && !g_zmIcaCfg.trend) {
        eachRec([](zmIcaRec *rec) {
            zmCalcRecReset(&rec->availStats);
            zmCalcRecReset(&rec->connTimeStats);
        });
    } else {
        std::string text;
        eachRec([&](zmIcaRec *rec) {
            if (!rec->enabled)
                return;
            std::string host = rec->host ? rec->host : "";
            if (rec->availStats.samples > 0)
                text += zmTrendSection("b", ("AVAIL[" + host + "]").c_str(), rec->availStats);
            if (rec->connTimeStats.samples > 0)
                text += zmTrendSection("b", ("CONN_TIME[" + host + "]").c_str(), rec->connTimeStats);
            zmCalcRecReset(&rec->availStats);
            zmCalcRecReset(&rec->connTimeStats);
        });
        if (!text.empty()) {
            zmCheckHeapAndAbort("Before ICA Trend Malloc");
            out = zmStrDup(text.c_str());
            if (!out)
                zmDebugLogText(&zmDbgTrend, "zmIcaTrendPkt(): Failed to allocate space for it's buffer.\n");
        }
    }
    zmIcaUnlock("zmIcaTrendPkt");
    zmCheckHeapAndAbort("End of ICA Trend");
    return out;
}
