// The reply to '#' comes from the server: any bytes give a list whose
// fields hold no NUL and together never outgrow the reply, and every
// checksum text reads as a 32-bit value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gateway/httptunnel/agentcfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string buffer(reinterpret_cast<const char *>(data), size);
    AgentListReply reply = parseAgentList(buffer);
    size_t total = reply.serverTime.size();
    for (const AgentListItem &a : reply.agents) {
        for (const std::string *f : {&a.clientId, &a.checksum, &a.address}) {
            if (f->find('\0') != std::string::npos)
                std::abort();
            total += f->size();
        }
        (void)parseChecksum(a.checksum);
        (void)cfgClientIdUsable(a.clientId);
    }
    if (total > size || reply.cut < 0 || reply.cut > 2)
        std::abort();
    return 0;
}
