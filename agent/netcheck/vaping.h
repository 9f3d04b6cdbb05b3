// The ping check of a virtual agent: echoes in tries, the TIMEOUT, RSP_TIME
// and PKT_LOSS alarms with a traceroute as their diagnosis, their clears,
// and the ping trend.
//   zmVaPingResult, zmVaPingRun   the echoes of one check
//   zmVaPingCheck                 judges them, raises and clears
//   zmVaAlarmPing                 the alarm of what a check marked
//   zmVaPingAlarmClear            one ping alarm's clear
//   zmVaPingTrendPkt              the 'T' of the three ping statistics
//   zmVaSetEchoFn                 the echo every ping and trace sends
// Packet loss is compared in percent: the loss in percent against `Vh` (50
// by default), as the log lines print them; the packets carry the loss as a
// fraction from 0 to 1.
#pragma once

#include "agent/netcheck/vatrace.h"

struct zmVaWorkerRec;
struct zmVaAlarmSlot;

struct zmVaPingResult {
    int ok = 0;      // some try brought an answer
    double avg = 0;  // milliseconds over the answered echoes
    double loss = 1; // 1 - answered / echoes of the answering try
};

// Up to `Ve` tries `Vf` seconds apart, each `Vc` echoes with timeout `Vb`
// and TTL 255; the first try with an answer ends the run.
zmVaPingResult zmVaPingRun(zmVaWorkerRec *w);
void zmVaPingCheck(zmVaWorkerRec *w, const zmVaPingResult &r);
// Raised: the alarms the check marked, with the figures it measured.
void zmVaAlarmPing(zmVaWorkerRec *w, bool timeout, bool slow, bool loss, const zmVaPingResult &r);
void zmVaPingAlarmClear(zmVaWorkerRec *w, zmVaAlarmSlot *slot, const char *name);
// Sends the sections whose trend switch is on (none: nothing) and sleeps a
// second after sending; 1 when a point was queued.
int zmVaPingTrendPkt(zmVaWorkerRec *w);

// The echo of the virtual agents (empty: zmIcmpEcho).
void zmVaSetEchoFn(zmEchoFn echo);
zmEchoFn zmVaEchoFn();
