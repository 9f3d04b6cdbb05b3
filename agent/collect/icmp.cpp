#include "agent/collect/icmp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <vector>

#include "zm/platform/icmp.h"

int zmIcmpEcho(const char *address, int timeoutSec, int ttl, zmIcmpReply *reply)
{
    if (!address || !reply)
        return 0;
    ZmIcmpHandle handle = zmIcmpCreateFile();
    if (!handle)
        return 0;
    in_addr dest{};
    if (inet_pton(AF_INET, address, &dest) != 1 || dest.s_addr == INADDR_NONE) {
        zmIcmpCloseHandle(handle);
        return 0;
    }
    std::vector<uint8_t> data(64, 'a');
    ZmIpOptionInfo options;
    options.ttl = static_cast<uint8_t>(ttl < 0 ? 0 : ttl > 255 ? 255 : ttl);
    ZmIcmpEchoReply echo;
    ZmDword timeoutMs = timeoutSec > 0 ? static_cast<ZmDword>(timeoutSec) * 1000 : 0;
    zmIcmpSendEcho(handle, dest.s_addr, data.data(), static_cast<uint16_t>(data.size()), &options, &echo,
                   timeoutMs);
    reply->status = static_cast<int>(echo.status);
    reply->rtt = echo.roundTripTime;
    const auto *b = reinterpret_cast<const uint8_t *>(&echo.address);
    std::snprintf(reply->address, sizeof reply->address, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    reply->ttl = echo.options.ttl;
    zmIcmpCloseHandle(handle);
    return 1;
}
