// The combined alarm of a pass, its clears, and the URL part of the trend.
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "agent/collect/packets.h"
#include "agent/collect/trend.h"
#include "agent/netcheck/url.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/spool.h"

namespace
{

// The order in which a pass looks at the codes and writes their sections.
const int kPassOrder[] = {ZM_URL_ANTI_PATTERN, ZM_URL_DNS_FAIL,  ZM_URL_FAIL,
                          ZM_URL_PATTERN,      ZM_URL_CONN_TIME, ZM_URL_TIMEOUT};

template <class Fn> void eachRec(Fn fn)
{
    for (zmListNode *n = g_zmUrlList.head; n; n = n->next)
        if (n->data)
            fn(static_cast<zmUrlRec *>(n->data));
}

std::string instanceOf(const zmUrlRec *rec)
{
    return std::string(rec->name ? rec->name : "") + " (" + (rec->url ? rec->url : "") + ")";
}

bool isTransferCode(int code)
{
    return code == ZM_URL_DNS_FAIL || code == ZM_URL_TIMEOUT || code == ZM_URL_FAIL;
}

// A new failure replaces what it contradicts: a failed transfer every other
// alarm, a page's finding a failed transfer.
void prepare(zmUrlRec *rec, int code)
{
    for (int other = 0; other < ZM_URL_CODES; other++)
        if (other != code && (isTransferCode(code) || isTransferCode(other)))
            zmUrlClear(rec, other, rec->url);
}

std::string section(const zmUrlRec *rec, int code)
{
    std::string item = std::string("V\n") + zmUrlCodeName(code) + "[" + instanceOf(rec) + "]\n";
    auto pattern = [](const char *text, int caseSensitive) {
        return "1" + std::string(text ? text : "") + (caseSensitive ? " (case sensitive)" : "") + "\n\n";
    };
    switch (code) {
    case ZM_URL_TIMEOUT:
        return item + "1" + std::to_string(rec->timeout) + "\n2" + std::to_string(rec->timeout) + "\n\n";
    case ZM_URL_CONN_TIME:
        return item + "1" + std::to_string(rec->elapsedMs) + "\n6" + std::to_string(rec->threshold) + "\n\n";
    case ZM_URL_PATTERN:
        return item + pattern(rec->pattern, rec->patternCase);
    case ZM_URL_ANTI_PATTERN:
        return item + pattern(rec->antiPattern, rec->antiPatternCase);
    default:
        return item + "\n";
    }
}

} // namespace

void zmUrlAlarmProcess(time_t passTime)
{
    // The records with new failures, in list order, each with its new codes.
    std::vector<std::pair<zmUrlRec *, unsigned>> fresh;
    eachRec([&](zmUrlRec *rec) {
        // A check that made no transfer leaves its alarms as they stand.
        if (!rec->dispatched || rec->unchecked)
            return;
        rec->alarmPending = 0;
        unsigned codes = 0;
        std::string instance = instanceOf(rec);
        for (int code : kPassOrder) {
            zmUrlAlarmBlock &b = rec->alarms[code];
            int excluded =
                zmExcludeListMatch('V', zmUrlCodeName(code), instance.c_str(), nullptr, nullptr, nullptr);
            if (!b.failing && b.raised) {
                zmUrlClear(rec, code, rec->url);
            } else if (b.failing && !b.raised && !excluded) {
                prepare(rec, code);
                codes |= 1u << code;
                rec->alarmPending = 1;
            } else if (b.failing && b.raised && excluded) {
                zmUrlClear(rec, code, rec->url);
            }
        }
        if (codes)
            fresh.emplace_back(rec, codes);
    });
    if (fresh.empty())
        return;

    try {
        char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
        zmTimeText(passTime, stamp);
        zmLogIdAlarm(passTime, stamp, id);
        zmCheckHeapAndAbort("Before URL Allocate");
        std::string head = zmPacketHead(id, stamp, stamp);
        std::string text = head;
        zmCheckHeapAndAbort("After URL Allocate");
        for (auto &[rec, codes] : fresh)
            for (int code : kPassOrder) {
                if (!(codes & (1u << code)))
                    continue;
                zmCheckHeapAndAbort("Before URL Append");
                text += section(rec, code);
                zmCheckHeapAndAbort("After URL Append");
            }
        // Raised only once the whole text stands: a failure to build it leaves
        // them new for the next pass.
        for (auto &[rec, codes] : fresh)
            for (int code = 0; code < ZM_URL_CODES; code++)
                if (codes & (1u << code)) {
                    rec->alarms[code].raised = 1;
                    std::strcpy(rec->alarms[code].alarmId, id);
                }
        zmLogDp(id, passTime, 'A', static_cast<int>(text.size()), text.c_str());
        zmDebugLog(&zmDbgAlarm, "NEW ALARM:\n%s", text.c_str());
        std::string diag = head + "D\n\n";
        zmLogDp(id, passTime, 'D', static_cast<int>(diag.size()), diag.c_str());
        zmDebugLog(&zmDbgAlarm, "INITIAL DIAG:\n%s", diag.c_str());
    } catch (const std::bad_alloc &) {
        zmDebugLogText(&zmDbgUrl, "zmUrlAlarmProcess(): Failed to allocte space for it's buffer.\n");
    }
}

char *zmUrlTrendPkt()
{
    zmCheckHeapAndAbort("Start of URL Trend");
    zmUrlLock("zmUrlTrendPkt");
    char *out = nullptr;
    if (g_zmUrlCfg.trend && g_zmUrlCfg.enabled) {
        std::string text;
        eachRec([&](zmUrlRec *rec) {
            if (!rec->enabled)
                return;
            std::string url = rec->url ? rec->url : "";
            if (rec->availStats.samples > 0)
                text += zmTrendSection("V", ("AVAIL[" + url + "]").c_str(), rec->availStats);
            if (rec->connTimeStats.samples > 0)
                text += zmTrendSection("V", ("CONN_TIME[" + url + "]").c_str(), rec->connTimeStats);
        });
        eachRec([](zmUrlRec *rec) {
            if (!rec->enabled)
                return;
            zmCalcRecReset(&rec->availStats);
            zmCalcRecReset(&rec->connTimeStats);
        });
        if (!text.empty()) {
            zmCheckHeapAndAbort("Before URL Trend Malloc");
            out = zmStrDup(text.c_str());
            if (!out)
                zmDebugLogText(&zmDbgTrend, "zmUrlTrendPkt(): Failed to allocate space for it's buffer.\n");
        }
    } else {
        eachRec([](zmUrlRec *rec) {
            zmCalcRecReset(&rec->availStats);
            zmCalcRecReset(&rec->connTimeStats);
        });
    }
    zmUrlUnlock("zmUrlTrendPkt");
    zmCheckHeapAndAbort("End of URL Trend");
    return out;
}
