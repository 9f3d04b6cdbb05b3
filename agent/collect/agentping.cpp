#include "agent/collect/agentping.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/collect/packets.h"
#include "agent/collect/poll.h"
#include "agent/collect/trend.h"
#include "agent/core/lanping.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/sishelp.h"
#include "common/spool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

zmAgentPingCfg g_zmAgentPingCfg{};
zmList g_zmAgentPingList{};

namespace
{

// "ap": the statistics. The peers and their alarm state are guarded by
// "agentPing" (zmMutexAgentPing), taken by each of the round's hooks.
zmMutex gApMutex;
zmCalcRec gServerLink{};
std::string gServerAddr;

template <class Fn> void eachPeer(Fn fn)
{
    for (zmListNode *n = g_zmAgentPingList.head; n; n = n->next)
        if (n->data)
            fn(static_cast<zmAgentPingRec *>(n->data));
}

void resetAlarm(zmAgentPingRec *peer)
{
    zmFreeAndNull(&peer->alarmId);
    peer->alarmed = 0;
    peer->firstExceedDue = 0;
}

void clearPeer(zmAgentPingRec *peer, time_t now)
{
    zmAgentPingAlarmClear(now, peer->alarmId, peer->address);
    resetAlarm(peer);
}

} // namespace

void zmAgentPingInit()
{
    zmMutexInit(&gApMutex, "ap");
    zmListInit(&g_zmAgentPingList);
}

ZM_MUTEX_LOCK_PAIR(zmMutexAgentPing, zmAgentPingLock, zmAgentPingUnlock)

zmAgentPingRec *zmAgentPingRecAllocate(const char *name, const char *address)
{
    zmAgentPingRec *peer = static_cast<zmAgentPingRec *>(zmAllocateMemory(sizeof(zmAgentPingRec)));
    if (!peer)
        return nullptr;
    peer->name = zmStrDup(name);
    peer->address = zmStrDup(address);
    peer->port = 29080;
    peer->active = 1;
    zmCalcRecReset(&peer->stats);
    return peer;
}

int zmAgentPingResponse(zmAgentPingRec *peer, time_t now, int responseMs)
{
    if (!peer->active) {
        if (peer->alarmed)
            clearPeer(peer, now);
        return 0;
    }
    if (responseMs > g_zmAgentPingCfg.threshold) {
        if (peer->alarmed)
            return 0;
        // The overtime counts on the tick: a step of the wall clock neither
        // delays the alarm nor brings it early.
        int64_t tick = zmTickSeconds();
        if (peer->firstExceedDue == 0)
            peer->firstExceedDue = zmTimeAddSeconds(tick, g_zmAgentPingCfg.overtime);
        if (tick < peer->firstExceedDue)
            return 0;
        zmFreeAndNull(&peer->alarmId);
        peer->alarmId = zmAgentPingAlarm(now, responseMs, g_zmAgentPingCfg.threshold, peer->address);
        peer->alarmed = 1;
        peer->firstExceedDue = 0;
        return 1;
    }
    if (peer->alarmed)
        clearPeer(peer, now);
    // A response in time ends a running overtime, as for every other check.
    peer->firstExceedDue = 0;
    return 0;
}

char *zmAgentPingAlarm(time_t t, int responseMs, double threshold, const char *address)
{
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(t, stamp);
    zmLogIdAlarm(t, stamp, id);
    char *diag = zmPollWrapper(1, id, stamp, stamp, 0);
    char values[96];
    snprintf(values, sizeof values, "1%d\n6%.2f\n\n", responseMs, threshold);
    std::string text = zmPacketHead(id, stamp, stamp) + "i\n" + (address ? address : "") + "\n" + values;
    zmLogDp(id, t, 'A', static_cast<int>(text.size()), text.c_str());
    zmDebugLog(&zmDbgAlarm, "NEW ALARM:\n%s", text.c_str());
    if (diag) {
        zmLogDp(id, t, 'D', static_cast<int>(strlen(diag)), diag);
        zmDebugLog(&zmDbgAlarm, "INITIAL DIAG:\n%s", diag);
        zmFreeMemory(diag);
    }
    return zmStrDup(id);
}

void zmAgentPingAlarmClear(time_t t, const char *alarmId, const char *address)
{
    if (!alarmId)
        return;
    char stamp[ZM_DP_ID_LEN], id[ZM_DP_ID_LEN];
    zmTimeText(t, stamp);
    std::string text = zmPacketHead(alarmId, stamp, stamp) + "i\n" + (address ? address : "") + "\n\n";
    zmLogIdStatus(t, stamp, id);
    zmLogDp(id, zmPlatNow(), 'S', static_cast<int>(text.size()), text.c_str());
    zmDebugLog(&zmDbgAlarm, "ALARM CLEARED:\n%s", text.c_str());
}

void doAgentPingTrend(zmCalcRec *rec, int responseMs)
{
    if (!g_zmAgentPingCfg.trend)
        return;
    zmMutexLock(&gApMutex, "doAgentPingTrend");
    zmCalcRecAdd(rec ? rec : &gServerLink, responseMs);
    zmMutexUnlock(&gApMutex, "doAgentPingTrend");
}

void zmAgentPingServerAddrSet(const char *address)
{
    zmMutexLock(&gApMutex, "zmAgentPingServerAddrSet");
    gServerAddr = address ? address : "";
    zmMutexUnlock(&gApMutex, "zmAgentPingServerAddrSet");
}

char *buildTrendAgentPingPkt()
{
    if (!g_zmAgentPingCfg.trend)
        return nullptr;
    zmCheckHeapAndAbort("Start of Agent Ping Trend");
    zmMutexLock(&gApMutex, "buildTrendAgentPingPkt");
    std::string text;
    if (gServerLink.samples > 0)
        text += zmTrendSection("i", gServerAddr.c_str(), gServerLink);
    eachPeer([&](zmAgentPingRec *peer) {
        if (peer->active && peer->stats.samples >= 1) {
            text += zmTrendSection("i", peer->address ? peer->address : "", peer->stats);
            zmCalcRecReset(&peer->stats);
        }
    });
    char *out = nullptr;
    if (!text.empty()) {
        zmCheckHeapAndAbort("Before Agent Ping Trend Malloc");
        out = zmStrDup(text.c_str());
        if (!out)
            zmDebugLogText(&zmDbgTrend,
                           "buildTrendAgentPingPkt(): Failed to allocate space for it's buffer.\n");
        zmCalcRecReset(&gServerLink);
    }
    zmMutexUnlock(&gApMutex, "buildTrendAgentPingPkt");
    zmCheckHeapAndAbort("End of Agent Ping Trend");
    return out;
}

void zmAgentPingClearAll()
{
    zmAgentPingLock("zmAgentPingClearAll");
    eachPeer([](zmAgentPingRec *peer) {
        if (peer->alarmed)
            clearPeer(peer, zmPlatNow());
    });
    zmAgentPingUnlock("zmAgentPingClearAll");
}

int zmAgentPingAlarming()
{
    int alarming = 0;
    zmAgentPingLock("zmAgentPingAlarming");
    eachPeer([&](zmAgentPingRec *peer) { alarming = alarming || peer->alarmed; });
    zmAgentPingUnlock("zmAgentPingAlarming");
    return alarming;
}

void zmAgentPingCfgPrint(const char *outFile)
{
    const zmAgentPingCfg &c = g_zmAgentPingCfg;
    char buf[512];
    snprintf(buf, sizeof buf,
             "Agent Ping Cfg:\n  Rate:      %d\n  Enabled:   %d\n  Overtime:  %ld\n  Threshold: %.2f\n"
             "  Trend:     %d\nAgent Ping List:\n",
             c.rate, c.enabled, c.overtime, c.threshold, c.trend);
    std::string text = buf;
    zmAgentPingLock("zmAgentPingCfgPrint");
    eachPeer([&](zmAgentPingRec *peer) {
        text += "   " + std::string(peer->name ? peer->name : "") +
                " (ip: " + (peer->address ? peer->address : "") + ") (port: " + std::to_string(peer->port) +
                ") (active: " + std::to_string(peer->active) + ")\n";
    });
    zmAgentPingUnlock("zmAgentPingCfgPrint");
    if (!g_zmAgentPingList.head)
        text += "   None\n";
    zmConsoleOut(text.c_str(), outFile);
}

namespace
{

zmAgentPingRec *peerOf(const zmAgentPingPeer &peer)
{
    zmAgentPingRec *found = nullptr;
    eachPeer([&](zmAgentPingRec *p) {
        if (!found && p->address && peer.address == p->address && p->port == peer.port)
            found = p;
    });
    return found;
}

} // namespace

std::vector<zmAgentPingPeer> zmAgentPingPeers()
{
    std::vector<zmAgentPingPeer> out;
    zmAgentPingLock("zmAgentPingPeers");
    eachPeer([&](zmAgentPingRec *p) {
        out.push_back({p->name ? p->name : "", p->address ? p->address : "", p->port, p->active});
    });
    zmAgentPingUnlock("zmAgentPingPeers");
    return out;
}

int zmAgentPingSample(const zmAgentPingPeer &peer, int responseMs)
{
    zmAgentPingLock("zmAgentPingSample");
    zmAgentPingRec *rec = peerOf(peer);
    int raised = 0;
    if (rec) {
        doAgentPingTrend(&rec->stats, responseMs);
        raised = zmAgentPingResponse(rec, zmPlatNow(), responseMs);
    }
    zmAgentPingUnlock("zmAgentPingSample");
    return raised;
}

void zmAgentPingInactive(const zmAgentPingPeer &peer)
{
    zmAgentPingLock("zmAgentPingInactive");
    if (zmAgentPingRec *rec = peerOf(peer); rec && rec->alarmed)
        clearPeer(rec, zmPlatNow());
    zmAgentPingUnlock("zmAgentPingInactive");
}

void zmAgentPingHooksSet(zmAgentPingHooks *hooks)
{
    hooks->enabled = [] { return g_zmAgentPingCfg.enabled; };
    hooks->rate = [] { return g_zmAgentPingCfg.rate; };
    hooks->peers = zmAgentPingPeers;
    hooks->sample = zmAgentPingSample;
    hooks->inactive = zmAgentPingInactive;
    hooks->clearAll = zmAgentPingClearAll;
}

void zmAgentPingFree()
{
    zmAgentPingLock("zmAgentPingFree");
    while (zmListNode *n = g_zmAgentPingList.head) {
        zmAgentPingRec *peer = static_cast<zmAgentPingRec *>(n->data);
        zmListRemove(&g_zmAgentPingList, n);
        if (peer) {
            zmFreeMemory(peer->name);
            zmFreeMemory(peer->address);
            zmFreeMemory(peer->alarmId);
            zmFreeMemory(peer);
        }
    }
    zmAgentPingUnlock("zmAgentPingFree");
    g_zmAgentPingCfg = {};
    gServerLink = {};
    gServerAddr.clear();
}
