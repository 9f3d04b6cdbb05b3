#include "agent/netcheck/vatrace.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/icmp.h"

namespace
{

// Tries at one TTL before the trace gives up.
constexpr int kTries = 3;

void addSilentHop(zmTraceRec *rec)
{
    zmTraceHop hop;
    hop.hop = static_cast<int>(rec->hops.size()) + 1;
    hop.name = hop.address = "*";
    rec->hops.push_back(hop);
}

std::string format(const char *fmt, const char *text, unsigned long number)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, text, number);
    return buf;
}

} // namespace

int doTraceRoute(zmTraceRec *rec, std::string *err, const zmEchoFn &echo)
{
    std::string scratch;
    std::string &msg = err ? *err : scratch;
    zmTraceHopListFree(rec);
    char address[16] = "";
    char resolveErr[ZM_ERR_LEN] = "";
    int result = 0;
    // A target without an address: one silent hop.
    auto unreached = [&](std::string why) {
        msg = std::move(why);
        addSilentHop(rec);
        rec->steps = static_cast<int>(rec->hops.size());
        return 0;
    };
    // Its front would name another host.
    if (rec->target.size() > ZM_TRACE_TARGET_MAX)
        return unreached("doTraceRoute(): Target longer than " + std::to_string(ZM_TRACE_TARGET_MAX) +
                         " characters.\n");
    if (zmIsIpAddress(rec->target.c_str()) && rec->target.size() < sizeof address)
        zmStrCopyN(address, rec->target.c_str(), sizeof address);
    else if (!zmResolveHost(rec->target.c_str(), address, resolveErr))
        return unreached("Could not find IP address for " + rec->target + ".\n");
    int ttl = 1, tries = 0;
    // The status of the last reply that came; a failed send brings none.
    int lastStatus = -1;
    bool done = false;
    while (!done) {
        zmIcmpReply reply{};
        int sent =
            echo ? echo(address, rec->timeout, ttl, &reply) : zmIcmpEcho(address, rec->timeout, ttl, &reply);
        if (!sent || (reply.status != ZM_IP_SUCCESS && reply.status != ZM_IP_TTL_EXPIRED_TRANSIT)) {
            if (sent)
                lastStatus = reply.status;
            // The tries belong to this TTL: three failures here end the trace.
            if (++tries < kTries) {
                msg = sent ? format("UNDESIRED PING STATUS to addr '%s'. Status = %lu. Trying again.\n",
                                    reply.address, static_cast<unsigned long>(reply.status))
                           : "FAILED PING ATTEMPT. Trying again.\n";
                continue;
            }
            msg = sent ? format("UNDESIRED PING STATUS to addr '%s'. Status = %lu\n", reply.address,
                                static_cast<unsigned long>(reply.status))
                       : "FAILED PING ATTEMPT.\n";
            result = lastStatus == static_cast<int>(ZM_IP_REQ_TIMED_OUT) ? 2 : 0;
            addSilentHop(rec);
            break;
        }
        zmTraceHop hop;
        hop.hop = static_cast<int>(rec->hops.size()) + 1;
        hop.rtt = static_cast<int>(reply.rtt);
        hop.ttl = reply.ttl;
        reply.address[sizeof reply.address - 1] = '\0';
        hop.name = hop.address = reply.address;
        rec->hops.push_back(hop);
        tries = 0;
        if (std::strncmp(reply.address, address, 16) == 0) {
            result = 1;
            done = true;
        } else if (++ttl > ZM_TRACE_MAX_HOPS) {
            msg = "doTraceRoute(): Max hops reached.\n";
            addSilentHop(rec);
            done = true;
        }
    }
    rec->steps = static_cast<int>(rec->hops.size());
    return result;
}

void zmTraceHopListFree(zmTraceRec *rec)
{
    rec->hops.clear();
    rec->steps = 0;
}

char *zmTraceDiagText(const char *target, const char *deviceName, const zmTraceRec *rec, int result,
                      const char *header)
{
    (void)deviceName;
    const char *word = result == 1 ? "Success" : result == 2 ? "TimedOut" : "Error";
    std::string t = target ? target : "";
    std::string text = std::string(header ? header : "") + "U\n" + t + "\n1" + t + "|" + word;
    for (const zmTraceHop &hop : rec->hops) {
        text += "|" + hop.address + "|";
        text += hop.rtt < 0 ? std::string("-1") : std::to_string(static_cast<unsigned long>(hop.rtt));
    }
    text += "\n\n";
    return zmStrDup(text.c_str());
}
