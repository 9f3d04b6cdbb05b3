// One ICA pass: the due hosts probed one after the other (under "ica" but for
// the probe's wait), their alarms raised into one alarm DP with its
// diagnostic, and the clears; the ICA thread around it.
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/collect/packets.h"
#include "agent/collect/trend.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/startup.h"
#include "agent/netcheck/ica.h"
#include "common/exclude.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{

std::function<int(zmIcaRec *, char *)> gProbeFn;
time_t gLastPass = 0;
uint32_t gCfgCrc = 0;

// A changed configuration is parsed; the thread's own copy is freed after.
void parseChanged()
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &gCfgCrc) && text)
        zmIcaParse(text->c_str());
}

// The order in which an open alarm is cleared by a good probe, and in which a
// pending one is written.
const int kOrder[] = {ZM_ICA_CONN_TIME, ZM_ICA_DNS_FAIL, ZM_ICA_CONN_FAIL, ZM_ICA_CONN_TO};

const char *alarmLogLine(int alarm)
{
    switch (alarm) {
    case ZM_ICA_DNS_FAIL:
        return "ALARM: DNS!!!\n";
    case ZM_ICA_CONN_TO:
        return "ALARM: TIMEOUT!!!\n";
    case ZM_ICA_CONN_FAIL:
        return "ALARM: FAIL!!!\n";
    default:
        return "ALARM: SLOW!!!\n";
    }
}

int probe(zmIcaRec *rec, char *reason)
{
    if (!gProbeFn)
        return zmIcaProbe(rec, reason);
    reason[0] = '\0';
    return rec->lastResult = gProbeFn(rec, reason);
}

// A finding of this probe: the other alarms of the host end, this one is
// raised unless it is open or excluded (an open one that is now excluded ends).
void handle(zmIcaRec *rec, int alarm)
{
    for (int other = 0; other < ZM_ICA_ALARMS; other++)
        if (other != alarm)
            zmIcaClearDp(rec, other);
    zmIcaAlarmSlot &slot = rec->slots[alarm];
    int excluded = zmExcludeListMatch('b', zmIcaAlarmName(alarm), rec->host, nullptr, nullptr, nullptr);
    if (excluded && slot.active) {
        zmIcaClearDp(rec, alarm);
    } else if (!excluded && !slot.active) {
        zmDebugLogText(&zmDbgIca, alarmLogLine(alarm));
        slot.pending = 1;
        rec->raised = 1;
    }
}

std::string item(const zmIcaRec *rec, int alarm)
{
    std::string head =
        std::string("b\n") + zmIcaAlarmName(alarm) + "[" + (rec->host ? rec->host : "") + "]\n";
    switch (alarm) {
    case ZM_ICA_CONN_TIME:
        return head + "1" + std::to_string(rec->lastResult) + "\n6" + std::to_string(rec->threshold) + "\n\n";
    case ZM_ICA_CONN_TO:
        return head + "1" + std::to_string(rec->timeout) + "\n2" + std::to_string(rec->timeout) + "\n\n";
    default:
        return head + "\n";
    }
}

// The alarm DP of a pass and its diagnostic under one new alarm id.
void writeAlarm(time_t now)
{
    try {
        zmCheckHeapAndAbort("ICA ALARM 4a");
        char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
        zmTimeText(now, stamp);
        zmLogIdAlarm(now, stamp, id);
        std::string head = zmPacketHead(id, stamp, stamp);
        std::string text = head;
        std::vector<std::pair<zmIcaRec *, int>> written;
        zmCheckHeapAndAbort("ICA ALARM 4b");
        for (zmListNode *n = g_zmIcaList.head; n; n = n->next) {
            zmIcaRec *rec = static_cast<zmIcaRec *>(n->data);
            if (!rec || !rec->enabled || !rec->raised)
                continue;
            for (int alarm : kOrder)
                if (rec->slots[alarm].pending) {
                    text += item(rec, alarm);
                    written.emplace_back(rec, alarm);
                    break;
                }
        }
        zmCheckHeapAndAbort("ICA ALARM 5");
        // Open only once the whole text stands: a text that could not be
        // built leaves them to be found again.
        for (auto &[rec, alarm] : written) {
            zmIcaAlarmSlot &slot = rec->slots[alarm];
            slot.active = 1;
            slot.pending = 0;
            zmStrCopyN(slot.dpId, id, sizeof slot.dpId);
            rec->sent = 1;
        }
        zmLogDp(id, now, 'A', static_cast<int>(text.size()), text.c_str());
        zmDebugLog(&zmDbgAlarm, "NEW ALARM:\n%s", text.c_str());
        zmCheckHeapAndAbort("ICA ALARM 6");
        std::string diag = head + "D\n\n";
        zmLogDp(id, now, 'D', static_cast<int>(diag.size()), diag.c_str());
        zmDebugLog(&zmDbgAlarm, "INITIAL DIAG:\n%s", diag.c_str());
        zmCheckHeapAndAbort("ICA ALARM 7");
    } catch (const std::bad_alloc &) {
        zmDebugLogText(&zmDbgAgent, "zmIcaRun(): Failed to allocate space for it's buffer.\n");
    }
}

// One due host: the probe and what follows from its result.
void probeHost(zmIcaRec *rec, time_t now)
{
    zmDebugLog(&zmDbgIca, "zmIcaRun(): Getting ICA '%s:%d'.\n", rec->host ? rec->host : "", rec->port);
    char reason[ZM_ERR_LEN];
    // The probe waits on the host without "ica": the collection thread's trend
    // builder takes it. Only this thread changes the list and a host's settings.
    zmIcaUnlock("zmIcaRun");
    int result = probe(rec, reason);
    zmIcaLock("zmIcaRun");
    zmCheckHeapAndAbort("ICA ALARM 2");
    int alarms = g_zmIcaCfg.alarms;
    if (result == ZM_ICA_NO_DNS) {
        zmDebugLog(&zmDbgIca, "zmIcaRun(): DNS Issue: %s\n", reason);
        if (alarms)
            handle(rec, ZM_ICA_DNS_FAIL);
    } else if (result == ZM_ICA_TIMEOUT) {
        zmDebugLog(&zmDbgIca, "zmIcaRun(): Timeout: %s\n", reason);
        if (alarms)
            handle(rec, ZM_ICA_CONN_TO);
    } else if (result < 0) {
        zmDebugLog(&zmDbgIca, "zmIcaRun(): Failed: %s.\n", reason);
        if (alarms)
            handle(rec, ZM_ICA_CONN_FAIL);
    } else {
        zmDebugLog(&zmDbgIca, "zmIcaRun(): Retrieved in %d (ms).\n", result);
        zmCalcRecAdd(&rec->connTimeStats, result);
        if (rec->threshold >= 0 && result > rec->threshold) {
            // The text says ">=" for a test of "above"; the server's tools know it so.
            zmDebugLog(&zmDbgIca, "zmIcaRun(): Threshold: %d >= %d\n", result, rec->threshold);
            if (alarms)
                handle(rec, ZM_ICA_CONN_TIME);
        } else if (rec->sent) {
            // One clear per pass, whatever the alarms switch says.
            for (int alarm : kOrder)
                if (rec->slots[alarm].active) {
                    zmIcaClearDp(rec, alarm);
                    break;
                }
            rec->sent = 0;
        }
    }
    zmCheckHeapAndAbort("ICA ALARM 3");
    zmCalcRecAdd(&rec->availStats, result >= 0 ? 100 : 0);
    rec->nextDue = zmTimeAddSeconds(now, rec->frequency);
    rec->lastPass = now;
}

} // namespace

void zmIcaSetProbeFn(std::function<int(zmIcaRec *rec, char *reason)> probeFn)
{
    gProbeFn = std::move(probeFn);
}

void zmIcaRun()
{
    // Waited for outside the lock: the trend builder need not wait with it.
    time_t now = zmTimeAfter(gLastPass);
    zmIcaLock("zmIcaRun");
    zmCheckHeapAndAbort("ICA ALARM 1");
    int anyRaised = 0;
    for (zmListNode *n = g_zmIcaList.head; n; n = n->next) {
        zmIcaRec *rec = static_cast<zmIcaRec *>(n->data);
        if (!rec || !rec->enabled)
            continue;
        for (zmIcaAlarmSlot &slot : rec->slots)
            slot.pending = 0;
        rec->raised = 0;
        // A clock that went back makes every host due.
        if (now < rec->nextDue && now > rec->lastPass) {
            rec->lastPass = now;
            continue;
        }
        probeHost(rec, now);
        anyRaised = anyRaised || rec->raised;
    }
    if (anyRaised)
        writeAlarm(now);
    zmCheckHeapAndAbort("ICA ALARM 8");
    gLastPass = now;
    zmIcaUnlock("zmIcaRun");
}

void zmIcaThreadStart()
{
    zmDebugLogText(&zmDbgIca, "Start of ICA thread.\n");
    zmIcaCfgReset();
    zmDebugLogText(&zmDbgIca, "Waiting all other threads to be ready.\n");
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
    zmDebugLogText(&zmDbgIca, "Getting initial cfg for ICA.\n");
    parseChanged();
    zmDebugLogText(&zmDbgIca, "Entering ICA main loop.\n");
}

void zmIcaThreadPass()
{
    parseChanged();
    if (g_zmIcaCfg.enabled && zmRebootHoldOffUntil() <= zmPlatNow())
        zmIcaRun();
}

void icaThread()
{
    zmIcaThreadStart();
    for (;;) {
        zmIcaThreadPass();
        zmPlatSleep(1000);
    }
}

void zmIcaThreadReset()
{
    gCfgCrc = 0;
    gLastPass = 0;
}

void zmIcaConnect()
{
    zmAgentSetThreadBody(ZM_THR_ICA, icaThread);
    zmAgentAddSubsystemInit([](int typeKnown) {
        if (!typeKnown)
            zmIcaInit();
    });
    g_zmTrendParts.ica = zmIcaTrendPkt;
}
