// The gateway's traceroute, the diagnostic of its ping and connectivity
// alarms, and the ICMP echo it shares with the monitors:
//   GatewayIcmp, setGatewayIcmp   the echo entry points (the platform's ICMP
//                       echo, or a test's scripted replies), waiting or not
//   LaterEchoes         echoes that answer later, as the monitors send them
//   loadIcmpEntryPoints the start-up probe of ICMP, logged as "LOAD DLL"
//                       lines; true when echoes can be sent
//   TraceHop, TraceRecord   one hop; one trace with its hops
//   traceProbe          one echo with a TTL to a dotted address
//   doTraceRoute        echoes of growing TTL until the target answers: 1
//                       "Success", 2 "TimedOut", 0 "Error"
//   traceRouteLater     the same trace with echoes that answer later, so that
//                       many traces run side by side on one thread
//   formatTrace         the trace text of the D packet
// A trace always ends at the target or with one closing "*" hop, and its hop
// count matches the list. It keeps no shared state; every probe of
// doTraceRoute opens and closes its own handle, those of traceRouteLater go
// through the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zm/platform/icmp.h"

// Every echo carries 64 bytes of 0xAA and has room for a 92-byte reply.
constexpr uint16_t ZM_ECHO_DATA_SIZE = 64;
constexpr uint8_t ZM_ECHO_DATA_BYTE = 0xAA;

struct GatewayIcmp {
    std::function<ZmIcmpHandle()> create;
    std::function<ZmDword(ZmIcmpHandle, uint32_t destination, const void *data, uint16_t size,
                          const ZmIpOptionInfo *options, ZmIcmpEchoReply *reply, ZmDword timeoutMs)>
        send;
    std::function<bool(ZmIcmpHandle)> close;
    // As zmIcmpSendEchoAsync: done is called once, later.
    std::function<bool(ZmIcmpHandle, uint32_t destination, const void *data, uint16_t size,
                       const ZmIpOptionInfo *options, ZmDword timeoutMs, ZmIcmpDone done)>
        sendAsync;
};
// nullptr restores the platform's echo.
void setGatewayIcmp(const GatewayIcmp *icmp);
const GatewayIcmp &gatewayIcmp();
// Whether these are the platform's (which never go away).
bool isPlatformIcmp(const GatewayIcmp *icmp);

bool loadIcmpEntryPoints();

struct TraceHop {
    int hop = 0;
    long rtt = -1; // milliseconds; -1 for the closing hop
    int ttl = 0;   // of the reply
    std::string name;
    std::string address; // dotted; "*" for the closing hop
};

struct TraceRecord {
    std::string target; // dotted IPv4 address
    std::vector<TraceHop> hops;
    int hopCount = 0;
};

struct ProbeResult {
    ZmDword status = ZM_IP_GENERAL_FAILURE;
    long rtt = 0;
    int ttl = 0;
    std::string address;
};

// Echoes that answer later: open says whether an echo handle is open (with
// the last error when not); send sends one echo of the gateway's data and
// calls answer once, later (false: not sent, the last error says why).
struct LaterEchoes {
    std::function<bool()> open;
    std::function<bool(uint32_t destination, const ZmIpOptionInfo *options, ZmDword timeoutMs,
                       ZmIcmpDone answer)>
        send;
};

// True when a reply came; only then does the result hold its status.
bool traceProbe(const std::string &target, int ttl, ProbeResult *result);
int doTraceRoute(TraceRecord &trace);
// done(trace, result) once the trace has ended, with what doTraceRoute would
// have found and logged.
void traceRouteLater(const std::string &target, const LaterEchoes &echoes,
                     std::function<void(const TraceRecord &trace, int result)> done);
std::string formatTrace(const TraceRecord &trace, const std::string &target, int result);
