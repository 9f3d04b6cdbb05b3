#include "gateway/httptunnel/traceroute.h"

#include <arpa/inet.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/logger.h"

namespace
{
constexpr char kModule[] = "zmwin32Tracert";
constexpr char kLoadModule[] = "tunnelclient";
constexpr ZmDword kProbeTimeoutMs = 3000;
constexpr int kMaxTtl = 30, kTries = 3;

const GatewayIcmp kPlatformIcmp = {
    [] { return zmIcmpCreateFile(); },
    [](ZmIcmpHandle h, uint32_t destination, const void *data, uint16_t size, const ZmIpOptionInfo *options,
       ZmIcmpEchoReply *reply,
       ZmDword timeoutMs) { return zmIcmpSendEcho(h, destination, data, size, options, reply, timeoutMs); },
    [](ZmIcmpHandle h) { return zmIcmpCloseHandle(h); },
    [](ZmIcmpHandle h, uint32_t destination, const void *data, uint16_t size, const ZmIpOptionInfo *options,
       ZmDword timeoutMs, ZmIcmpDone done) {
        return zmIcmpSendEchoAsync(h, destination, data, size, options, timeoutMs, std::move(done));
    },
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

bool isPlatformIcmp(const GatewayIcmp *icmp)
{
    return icmp == &kPlatformIcmp;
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

namespace
{
// Before a probe's echo: the handle and the target checked, as traceProbe
// logs them; false when no echo goes out.
bool probeReady(bool open, const std::string &target, uint32_t *destination)
{
    if (!open) {
        ZM_GWLOG(kModule, "Error creating handle for ping");
        return false;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, target.c_str(), &addr) != 1) {
        ZM_GWLOG(kModule, "IP invalid");
        return false;
    }
    ZM_GWDEBUG(kModule, "do trace:before send echo");
    *destination = addr.s_addr;
    return true;
}

// After it: true when a reply came, then with its status in the result.
bool probeRead(const std::string &target, int ttl, ZmDword replies, const ZmIcmpEchoReply &reply,
               ProbeResult *result)
{
    if (replies == 0)
        return false;
    ZM_GWDEBUG(kModule, "Ping performed with ttl %d for address %s found %lu replies.", ttl, target.c_str(),
               static_cast<unsigned long>(replies));
    ZM_GWDEBUG(kModule, "Ping done status:%lu.", static_cast<unsigned long>(reply.status));
    result->status = reply.status;
    result->address = dotted(reply.address);
    result->rtt = static_cast<long>(reply.roundTripTime);
    result->ttl = reply.options.ttl;
    return true;
}

// doTraceRoute's walk, one probe at a time: ttl() is the next probe's, until
// done(); probed() takes its outcome, logs as the trace does and moves on.
class TraceWalk
{
public:
    explicit TraceWalk(TraceRecord &trace) : trace_(trace) { trace_.hops.clear(); }
    bool done() const { return done_; }
    int ttl() const { return ttl_; }
    int result() const { return result_; }

    void probed(bool answered, const ProbeResult &probe)
    {
        if (answered)
            lastStatus_ = probe.status;
        if (answered && (probe.status == ZM_IP_SUCCESS || probe.status == ZM_IP_TTL_EXPIRED_TRANSIT)) {
            TraceHop hop;
            hop.hop = static_cast<int>(trace_.hops.size()) + 1;
            hop.rtt = probe.rtt;
            hop.ttl = probe.ttl;
            hop.address = probe.address;
            trace_.hops.push_back(hop);
            if (probe.address == trace_.target) {
                ZM_GWDEBUG(kModule, "doTraceRoute(): Done.");
                result_ = 1;
                finish(false);
                return;
            }
            ZM_GWDEBUG(kModule, "hop found %s searching for %s", probe.address.c_str(),
                       trace_.target.c_str());
            attempt_ = 1;
            if (++ttl_ > kMaxTtl) {
                ZM_GWLOG(kModule, "doTraceRoute(): Max hops reached.\n");
                finish(true);
            }
            return;
        }
        const bool last = attempt_ == kTries;
        if (answered) {
            if (last)
                ZM_GWLOG(kModule, "UNDESIRED PING STATUS to addr '%s'. Status = %lu\n", probe.address.c_str(),
                         static_cast<unsigned long>(probe.status));
            else
                ZM_GWLOG(kModule, "UNDESIRED PING STATUS to addr '%s'. Status = %lu. Trying again.\n",
                         probe.address.c_str(), static_cast<unsigned long>(probe.status));
        } else {
            ZM_GWLOG(kModule, last ? "FAILED PING ATTEMPT.\n" : "FAILED PING ATTEMPT. Trying again.\n");
        }
        if (last) {
            result_ = lastStatus_ == ZM_IP_REQ_TIMED_OUT ? 2 : 0;
            finish(true);
            return;
        }
        attempt_++;
    }

private:
    void finish(bool closingHop)
    {
        if (closingHop)
            addClosingHop(trace_);
        trace_.hopCount = static_cast<int>(trace_.hops.size());
        done_ = true;
    }

    TraceRecord &trace_;
    int ttl_ = 1, attempt_ = 1, result_ = 0;
    // Only a reply records a status: a path that stays silent has told
    // nothing, so its trace ends as an error, not as a time-out.
    ZmDword lastStatus_ = ZM_IP_GENERAL_FAILURE;
    bool done_ = false;
};

// One trace of traceRouteLater, alive until its last answer.
struct LaterTrace : std::enable_shared_from_this<LaterTrace> {
    LaterEchoes echoes;
    TraceRecord trace;
    TraceWalk walk{trace};
    std::function<void(const TraceRecord &, int)> done;

    void next()
    {
        while (!walk.done()) {
            uint32_t destination = 0;
            if (!probeReady(echoes.open(), trace.target, &destination)) {
                walk.probed(false, {});
                continue;
            }
            ZmIpOptionInfo options;
            const int ttl = walk.ttl();
            options.ttl = static_cast<uint8_t>(ttl);
            auto self = shared_from_this();
            if (echoes.send(destination, &options, kProbeTimeoutMs,
                            [self, ttl](ZmDword replies, const ZmIcmpEchoReply &reply) {
                                ProbeResult probe;
                                const bool answered =
                                    probeRead(self->trace.target, ttl, replies, reply, &probe);
                                self->walk.probed(answered, probe);
                                self->next();
                            }))
                return;
            walk.probed(false, {});
        }
        done(trace, walk.result());
    }
};
} // namespace

bool traceProbe(const std::string &target, int ttl, ProbeResult *result)
{
    const GatewayIcmp &icmp = gatewayIcmp();
    ZmIcmpHandle h = icmp.create();
    uint32_t destination = 0;
    if (!probeReady(h != nullptr, target, &destination)) {
        if (h)
            icmp.close(h);
        return false;
    }
    const std::vector<uint8_t> data(ZM_ECHO_DATA_SIZE, ZM_ECHO_DATA_BYTE);
    ZmIpOptionInfo options;
    options.ttl = static_cast<uint8_t>(ttl);
    ZmIcmpEchoReply reply;
    ZmDword replies =
        icmp.send(h, destination, data.data(), ZM_ECHO_DATA_SIZE, &options, &reply, kProbeTimeoutMs);
    const bool answered = probeRead(target, ttl, replies, reply, result);
    icmp.close(h);
    return answered;
}

int doTraceRoute(TraceRecord &trace)
{
    TraceWalk walk(trace);
    while (!walk.done()) {
        ProbeResult probe;
        const bool answered = traceProbe(trace.target, walk.ttl(), &probe);
        walk.probed(answered, probe);
    }
    return walk.result();
}

void traceRouteLater(const std::string &target, const LaterEchoes &echoes,
                     std::function<void(const TraceRecord &trace, int result)> done)
{
    auto run = std::make_shared<LaterTrace>();
    run->echoes = echoes;
    run->trace.target = target;
    run->done = std::move(done);
    run->next();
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
