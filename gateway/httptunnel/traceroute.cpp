#include "gateway/httptunnel/traceroute.h"

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>

#include "common/logger.h"

namespace
{
constexpr char kModule[] = "zmwin32Tracert";
constexpr char kLoadModule[] = "tunnelclient";

const GatewayIcmp kPlatformIcmp = {
    [] { return zmIcmpCreateFile(); },
    [](ZmIcmpHandle h, uint32_t destination, const void *data, uint16_t size, const ZmIpOptionInfo *options,
       ZmIcmpEchoReply *reply,
       ZmDword timeoutMs) { return zmIcmpSendEcho(h, destination, data, size, options, reply, timeoutMs); },
    [](ZmIcmpHandle h) { return zmIcmpCloseHandle(h); },
};

std::mutex g_icmpLock;
const GatewayIcmp *g_icmp = &kPlatformIcmp;

std::string dotted(uint32_t networkOrder)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

void addClosingHop(TraceRecord &trace)
{
    TraceHop hop;
    hop.hop = static_cast<int>(trace.hops.size()) + 1;
    hop.address = "*";
    trace.hops.push_back(hop);
}
} // namespace

void setGatewayIcmp(const GatewayIcmp *icmp)
{
    std::lock_guard<std::mutex> hold(g_icmpLock);
    g_icmp = icmp ? icmp : &kPlatformIcmp;
}

const GatewayIcmp &gatewayIcmp()
{
    std::lock_guard<std::mutex> hold(g_icmpLock);
    return *g_icmp;
}

bool loadIcmpEntryPoints()
{
    // The echo is the platform's own: usable when a handle opens (a raw or a
    // datagram ping socket); the lines keep their meaning for the reader.
    ZM_GWDEBUG(kLoadModule, "LOAD DLL:Using iphlpapi.dll");
    const GatewayIcmp &icmp = gatewayIcmp();
    if (ZmIcmpHandle h = icmp.create()) {
        icmp.close(h);
        return true;
    }
    ZM_GWDEBUG(kLoadModule, "LOAD DLL:try another dll");
    ZM_GWLOG(kLoadModule, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!Cant find icmp.dll or iphlpapi.dll");
    ZM_GWDEBUG(kLoadModule, "LOAD DLL:icmpcreatefile not found");
    ZM_GWDEBUG(kLoadModule, "LOAD DLL:pIcmpCloseHandle not found");
    ZM_GWDEBUG(kLoadModule, "LOAD DLL:pIcmpSendEcho not found");
    return false;
}

bool traceProbe(const std::string &target, int ttl, ProbeResult *result)
{
    constexpr ZmDword kProbeTimeoutMs = 3000;
    const GatewayIcmp &icmp = gatewayIcmp();
    ZmIcmpHandle h = icmp.create();
    if (!h) {
        ZM_GWLOG(kModule, "Error creating handle for ping");
        return false;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, target.c_str(), &addr) != 1) {
        ZM_GWLOG(kModule, "IP invalid");
        icmp.close(h);
        return false;
    }
    ZM_GWDEBUG(kModule, "do trace:before send echo");
    const std::vector<uint8_t> data(ZM_ECHO_DATA_SIZE, ZM_ECHO_DATA_BYTE);
    ZmIpOptionInfo options;
    options.ttl = static_cast<uint8_t>(ttl);
    ZmIcmpEchoReply reply;
    ZmDword replies =
        icmp.send(h, addr.s_addr, data.data(), ZM_ECHO_DATA_SIZE, &options, &reply, kProbeTimeoutMs);
    if (replies == 0) {
        icmp.close(h);
        return false;
    }
    ZM_GWDEBUG(kModule, "Ping performed with ttl %d for address %s found %lu replies.", ttl, target.c_str(),
               static_cast<unsigned long>(replies));
    ZM_GWDEBUG(kModule, "Ping done status:%lu.", static_cast<unsigned long>(reply.status));
    result->status = reply.status;
    result->address = dotted(reply.address);
    result->rtt = static_cast<long>(reply.roundTripTime);
    result->ttl = reply.options.ttl;
    icmp.close(h);
    return true;
}

int doTraceRoute(TraceRecord &trace)
{
    constexpr int kMaxTtl = 30, kTries = 3;
    trace.hops.clear();
    // Only a reply records a status: a path that stays silent has told
    // nothing, so its trace ends as an error, not as a time-out.
    ZmDword lastStatus = ZM_IP_GENERAL_FAILURE;
    int result = 0;
    bool reached = false;
    for (int ttl = 1; ttl <= kMaxTtl && !reached; ttl++) {
        bool hopFound = false;
        for (int attempt = 1; attempt <= kTries && !hopFound; attempt++) {
            ProbeResult probe;
            const bool answered = traceProbe(trace.target, ttl, &probe);
            if (answered)
                lastStatus = probe.status;
            if (answered && (probe.status == ZM_IP_SUCCESS || probe.status == ZM_IP_TTL_EXPIRED_TRANSIT)) {
                TraceHop hop;
                hop.hop = static_cast<int>(trace.hops.size()) + 1;
                hop.rtt = probe.rtt;
                hop.ttl = probe.ttl;
                hop.address = probe.address;
                trace.hops.push_back(hop);
                hopFound = true;
                if (probe.address == trace.target) {
                    ZM_GWDEBUG(kModule, "doTraceRoute(): Done.");
                    reached = true;
                    result = 1;
                } else {
                    ZM_GWDEBUG(kModule, "hop found %s searching for %s", probe.address.c_str(),
                               trace.target.c_str());
                }
                continue;
            }
            const bool last = attempt == kTries;
            if (answered) {
                if (last)
                    ZM_GWLOG(kModule, "UNDESIRED PING STATUS to addr '%s'. Status = %lu\n",
                             probe.address.c_str(), static_cast<unsigned long>(probe.status));
                else
                    ZM_GWLOG(kModule, "UNDESIRED PING STATUS to addr '%s'. Status = %lu. Trying again.\n",
                             probe.address.c_str(), static_cast<unsigned long>(probe.status));
            } else {
                ZM_GWLOG(kModule, last ? "FAILED PING ATTEMPT.\n" : "FAILED PING ATTEMPT. Trying again.\n");
            }
            if (last) {
                result = lastStatus == ZM_IP_REQ_TIMED_OUT ? 2 : 0;
                addClosingHop(trace);
                trace.hopCount = static_cast<int>(trace.hops.size());
                return result;
            }
        }
    }
    if (!reached) {
        ZM_GWLOG(kModule, "doTraceRoute(): Max hops reached.\n");
        addClosingHop(trace);
    }
    trace.hopCount = static_cast<int>(trace.hops.size());
    return result;
}

std::string formatTrace(const TraceRecord &trace, const std::string &target, int result)
{
    const char *word = result == 1 ? "Success" : result == 2 ? "TimedOut" : "Error";
    std::string text = "U\n" + target + "\n1" + target + "|" + word;
    for (const TraceHop &hop : trace.hops)
        text += "|" + hop.address + "|" + (hop.rtt < 0 ? std::string("-1") : std::to_string(hop.rtt));
    text += "\n";
    return text;
}
