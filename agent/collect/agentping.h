// The data of agent ping, the response times of peer agents on the LAN:
// the peers with their statistics, the settings, the slow-response alarm
// and its clear, the trend section 'i' and the configuration print. No
// configuration key feeds them yet, so agent ping stays disabled.
//   zmAgentPingInit                      the "ap" mutex
//   zmAgentPingHooksSet                  what the client thread asks of them
//   zmAgentPingResponse                  the alarm rule for one response
//   zmAgentPingAlarm / AlarmClear        queue the alarm / its clear
//   doAgentPingTrend, buildTrendAgentPingPkt   the trend section
//   zmAgentPingClearAll, zmAgentPingAlarming   for the hourly all-clear
//   zmAgentPingCfgPrint                  console print
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "common/calc.h"
#include "common/list.h"

struct zmAgentPingRec {
    char *name;
    char *address; // dotted IPv4
    int port;      // 29080 by default
    int alarmed;
    int64_t firstExceedDue; // tick seconds at which the overtime has passed; 0 none
    char *alarmId;          // NULL none
    int active;             // 1 default
    zmCalcRec stats;        // response ms
};

struct zmAgentPingCfg {
    int enabled;
    int rate;         // seconds
    long overtime;    // seconds
    double threshold; // ms
    int trend;
};

extern zmAgentPingCfg g_zmAgentPingCfg;
// zmAgentPingRec entries, guarded by "agentPing" (zmAgentPingLock).
extern zmList g_zmAgentPingList;

void zmAgentPingInit();
void zmAgentPingLock(const char *caller);
void zmAgentPingUnlock(const char *caller);

// A fresh peer (port 29080, active); NULL when memory ran out.
zmAgentPingRec *zmAgentPingRecAllocate(const char *name, const char *address);
// Applies the alarm rule to one successful response of a peer at now (the
// stamps; the overtime counts on the tick); the caller holds "agentPing".
// 1 when an alarm was raised.
int zmAgentPingResponse(zmAgentPingRec *peer, time_t now, int responseMs);

// Queues the alarm and its diagnostic; a heap copy of the alarm id.
char *zmAgentPingAlarm(time_t t, int responseMs, double threshold, const char *address);
// Queues the clear; nothing for a NULL id.
void zmAgentPingAlarmClear(time_t t, const char *alarmId, const char *address);

// Adds a sample to rec, or to the server-link statistics for NULL.
void doAgentPingTrend(zmCalcRec *rec, int responseMs);
// The server address the server-link statistics are reported under.
void zmAgentPingServerAddrSet(const char *address);
char *buildTrendAgentPingPkt();

void zmAgentPingClearAll();
int zmAgentPingAlarming();
void zmAgentPingCfgPrint(const char *outFile);

// The client thread's view (agent/core/lanping.h): its hooks filled with
// the settings, the peers, a response's statistics and alarm rule, the
// clear of a peer no longer listed and the clear of all.
struct zmAgentPingHooks;
struct zmAgentPingPeer;
void zmAgentPingHooksSet(zmAgentPingHooks *hooks);
std::vector<zmAgentPingPeer> zmAgentPingPeers();
int zmAgentPingSample(const zmAgentPingPeer &peer, int responseMs);
void zmAgentPingInactive(const zmAgentPingPeer &peer);

// Frees the peers and zeroes the settings and statistics (tests).
void zmAgentPingFree();
