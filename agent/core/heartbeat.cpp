#include "agent/core/heartbeat.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "agent/core/cfgcheck.h"
#include "agent/core/netlink.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/strings.h"
#include "common/wire/frame.h"
#include "zm/platform/clock.h"

namespace
{
std::atomic<time_t> g_nextHeartbeat{-1};
// Previous readings of each schedule (heartbeat thread / communication
// thread), for the clock-went-back test.
time_t g_hbPrev = 0;
time_t g_pingPrev = 0;
int g_hbConnectFailures = 0;

// Whether the heartbeat thread may use the link now: past the first check,
// and usable.
bool heartbeatMayUse(const zmComRec *rec)
{
    return g_zmFirstCheckDone.load() && zmLinkUsable(rec);
}

bool linkUsable(const zmComRec *rec)
{
    return zmLinkUsable(rec);
}

int writeEmpty(ZmSocket sock, char command, std::string *err)
{
    return zmSocketWriteFrame(sock, command, nullptr, 0, err);
}

// Under "hb": the heartbeat when it is due and the link may carry it.
void sendIfDue(zmComRec *rec, time_t now, time_t previous, bool (*mayUse)(const zmComRec *))
{
    // The link may have been dropped, or a heartbeat sent, since the
    // caller's test before the lock.
    if (!mayUse(rec) || rec->hbRate <= 0 || !zmComDue(g_nextHeartbeat, now, previous, rec->hbRate))
        return;
    zmCheckHeapAndAbort("Before Sending Heartbeat");
    g_nextHeartbeat = zmTimeAddSeconds(now, rec->hbRate);
    if (zmSendHB(rec)) {
        zmDebugLog(&zmDbgCommunication, "doHeartbeatWrapper(): Heartbeat sent successfully.\n");
    } else {
        if (rec->errText.empty())
            zmDebugLog(&zmDbgCommunication, "doHeartbeatWrapper(): zmSendHB() failed.\n");
        else
            zmDebugLog(&zmDbgCommunication, "doHeartbeatWrapper(): zmSendHB() failed. %s\n",
                       rec->errText.c_str());
        zmLinkDrop(rec, &g_zmLink);
    }
    zmCheckHeapAndAbort("After Sending Heartbeat");
}
} // namespace

void zmHeartbeatDueSet(time_t dueAt)
{
    g_nextHeartbeat = dueAt;
}

time_t zmHeartbeatDueGet()
{
    return g_nextHeartbeat.load();
}

void zmHeartbeatStateReset()
{
    g_nextHeartbeat = -1;
    g_hbPrev = 0;
    g_pingPrev = 0;
    g_hbConnectFailures = 0;
}

void heartbeatThread()
{
    for (;;) {
        if (!g_zmAgent.transient)
            doHeartbeatWrapper();
        zmPlatSleep(1000);
    }
}

void doHeartbeatWrapper()
{
    zmComRec *rec = &g_zmComRec;
    time_t now = zmTimeAfter(g_hbPrev);
    if (g_zmPacketsToStdout.load()) {
        if (rec->hbRate > 0 && zmComDue(g_nextHeartbeat, now, g_hbPrev, rec->hbRate)) {
            std::fputs("Heartbeat Sent.\n", stdout);
            std::fflush(stdout);
            g_nextHeartbeat = zmTimeAddSeconds(now, rec->hbRate);
        }
        g_hbPrev = now;
        return;
    }
    zmGetConnectionForHB();
    if (heartbeatMayUse(rec) && rec->hbRate > 0 && zmComDue(g_nextHeartbeat, now, g_hbPrev, rec->hbRate)) {
        zmMutexLock(&zmMutexHb, "zmHeartbeatWrapper");
        sendIfDue(rec, now, g_hbPrev, heartbeatMayUse);
        zmMutexUnlock(&zmMutexHb, "zmHeartbeatWrapper");
    }
    g_hbPrev = now;
}

void zmHeartbeatIfDue()
{
    if (g_zmAgent.transient || g_zmPacketsToStdout.load())
        return;
    // The run may be the first check itself, the one the thread waits for.
    sendIfDue(&g_zmComRec, zmPlatNow(), 0, linkUsable);
}

void zmGetConnectionForHB()
{
    zmComRec *rec = &g_zmComRec;
    if (zmServerBusyNow(&g_zmLink) || g_zmPacketsToStdout.load())
        return;
    int pause = 0;
    zmMutexLock(&zmMutexHb, "zmGetConnectionForHB");
    if (!zmNetIsValid(rec->sock)) {
        zmCheckHeapAndAbort("Before Getting Socket Connection HB");
        zmDebugLog(&zmDbgCommunication, "zmGetConnectionForHB(): Attempting to connect to %s:%d.\n",
                   rec->serverAddr.c_str(), rec->port);
        if (zmGetConnection(rec))
            g_hbConnectFailures = 0;
        else
            g_hbConnectFailures++;
        zmCheckHeapAndAbort("After Getting Socket Connection HB");
        if (g_hbConnectFailures > 0) {
            pause = zmBackoffSeconds(g_hbConnectFailures);
            if (pause > 0)
                zmDebugLog(&zmDbgCommunication,
                           "zmGetConnectionForHB(): Too many failed attempts. Adding %d second delay.\n",
                           pause);
        }
    } else {
        g_hbConnectFailures = 0;
    }
    zmMutexUnlock(&zmMutexHb, "zmGetConnectionForHB");
    zmPlatSleep(int64_t(pause) * 1000);
}

int zmSendHB(zmComRec *rec)
{
    rec->errText.clear();
    g_zmLink.lastReply = 0;
    if (!zmNetIsValid(rec->sock)) {
        rec->errText = "Socket is not open";
        return 0;
    }
    if (!zmSendPendingFakeDiagFirst("zmSendHB", rec))
        return 0;
    zmDebugLog(&zmDbgData, "SENDING HB.\n\n");
    return writeEmpty(rec->sock, '.', &rec->errText);
}

void doGwPingWrapper(time_t *dueAt)
{
    zmComRec *rec = &g_zmComRec;
    zmLinkState *link = &g_zmLink;
    // Printing needs no server: packets to stdout never log in, and the ping
    // is printed as the flush and the configuration check print theirs.
    bool print = g_zmPacketsToStdout.load() != 0;
    if (!print && (zmServerBusyNow(link) || link->vcm || !rec->loggedIn))
        return;
    time_t now = zmTimeAfter(g_pingPrev);
    if (print) {
        // Only a ping that would be sent is printed: none with `hb` 0 or
        // under `noprotoh`, which keeps the schedule as it does when sending.
        if (rec->lanRate > 0 && zmComDue(*dueAt, now, g_pingPrev, rec->lanRate)) {
            if (!zmOverrideExists("noprotoh", 0)) {
                std::fputs("Ping Sent.\n", stdout);
                std::fflush(stdout);
            }
            *dueAt = zmTimeAddSeconds(now, rec->lanRate);
        }
    } else if (zmNetIsValid(rec->sock) && g_zmFirstCheckDone.load() && rec->lanRate > 0 &&
               zmComDue(*dueAt, now, g_pingPrev, rec->lanRate)) {
        if (zmOverrideExists("noprotoh", 0)) {
            *dueAt = zmTimeAddSeconds(now, rec->lanRate);
        } else {
            zmMutexLock(&zmMutexHb, "doGwPingWrapper");
            if (!zmServerBusyNow(link) && !link->vcm && rec->loggedIn) {
                if (zmSendPing(rec, 'h')) {
                    zmDebugLog(&zmDbgCommunication, "doGwPingWrapper(): Ping sent successfully.\n");
                    *dueAt = zmTimeAddSeconds(now, rec->lanRate);
                } else {
                    zmDebugLog(&zmDbgCommunication, "doGwPingWrapper(): zmSendPing() failed. %s\n",
                               rec->errText.c_str());
                    zmLinkDrop(rec, link);
                }
            }
            zmMutexUnlock(&zmMutexHb, "doGwPingWrapper");
        }
    }
    g_pingPrev = now;
}

int zmSendPing(zmComRec *rec, char command)
{
    zmLinkState *link = &g_zmLink;
    rec->errText.clear();
    link->lastReply = 0;
    if (zmServerBusyNow(link)) {
        link->lastReply = '*';
        rec->errText = "NetServer Busy";
        return 0;
    }
    if (!zmSendPendingFakeDiagFirst("zmSendPing", rec))
        return 0;
    char reply = 0;
    std::string payload;
    for (int round = 1; round <= 2; round++) {
        if (!writeEmpty(rec->sock, command, &rec->errText))
            return 0;
        zmDebugLog(&zmDbgData, round == 1 ? "SENDING PING PKT1.(%c)\n\n" : "SENDING PING PKT2.(%c)\n\n",
                   command);
        if (!zmSocketRead(rec->sock, &reply, &payload, &rec->errText))
            return 0;
        link->lastReply = reply;
        zmDebugLog(&zmDbgData,
                   round == 1 ? "Ping Pkt 1 Returned:\n   cmd: %c\n   len: %d\n\n"
                              : "Ping Pkt2 Returned:\n   cmd: %c\n   len: %d\n\n",
                   reply, int(payload.size()));
        if (reply != 'O')
            break;
    }
    int ok = 0;
    switch (reply) {
    case 'O':
    case 'w':
        ok = 1;
        break;
    case 'E':
        zmDebugLog(&zmDbgCommunication, "zmSendPing(): ERROR: '\n%s'\n", payload.c_str());
        rec->errText = payload.empty() ? "Ping refused." : payload;
        break;
    case '*':
        zmServerBusy(payload, link);
        rec->errText = "Server Busy.\n";
        break;
    default:
        zmDebugLog(&zmDbgCommunication, "zmSendPing(): UNKNOWN RETURN CMD: '%c'\n", reply);
        rec->errText = "Unknown reply to the ping.";
    }
    zmLinkSetVcm(rec, link, reply == 'w', "zmSendPing");
    return ok;
}
