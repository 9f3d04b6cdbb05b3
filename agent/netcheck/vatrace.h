// The traceroute of a virtual agent's ping alarm and the diagnosis section
// built from it.
//   zmTraceHop, zmTraceRec   one hop; one trace with its path
//   zmEchoFn                 one ICMP echo (zmIcmpEcho, or a test's fake)
//   doTraceRoute             echoes of rising TTL until the target answers
//   zmTraceHopListFree       empties a trace's path
//   zmTraceDiagText          header plus the 'U' section of a trace
// A trace never fails hard: its path ends at the target or with one silent
// hop, and its step count matches the path.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/collect/icmp.h"

// The longest target a trace takes (a longer one is refused), and the TTL
// past which it stops.
constexpr size_t ZM_TRACE_TARGET_MAX = 127;
constexpr int ZM_TRACE_MAX_HOPS = 30;

struct zmTraceHop {
    int hop = 0;         // 1 for the first hop
    int rtt = -1;        // milliseconds; -1 for a silent hop
    int ttl = 0;         // TTL of the reply; 0 for a silent hop
    std::string name;    // the replying address; "*" for a silent hop
    std::string address; // dotted decimal; "*" for a silent hop
};

struct zmTraceRec {
    std::string target; // host name or IP address, at most ZM_TRACE_TARGET_MAX characters
    int timeout = 1;    // seconds per echo
    std::vector<zmTraceHop> hops;
    int steps = 0; // hops in the path, set by doTraceRoute
};

// The signature of zmIcmpEcho: 1 when an echo went out and *reply holds its
// answer or failure status, 0 when none could be sent.
using zmEchoFn = std::function<int(const char *address, int timeoutSec, int ttl, zmIcmpReply *reply)>;

// Fills the path and the step count. 1 when the target answered; 2 when it
// gave up after three tries at one TTL and the last reply's status was
// "request timed out"; 0 otherwise. *err gets the last message. echo empty:
// zmIcmpEcho.
int doTraceRoute(zmTraceRec *rec, std::string *err, const zmEchoFn &echo = {});
void zmTraceHopListFree(zmTraceRec *rec);

// The header, then "U\n", the target address, "\n1", the target address,
// "|" and the result word ("Success", "TimedOut", "Error"), "|address|time"
// for every hop ("|*|-1" for a silent one) and "\n\n". A heap text (free with
// zmFreeMemory), or NULL when memory runs out. The device name is not used.
char *zmTraceDiagText(const char *target, const char *deviceName, const zmTraceRec *rec, int result,
                      const char *header);
