// ICMP answers come from the network: whatever arrives must be read or
// refused, never read past its end.
#include <cstring>
#include <netinet/in.h>

#include "platform/linux/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Two bytes of sequence number, then the packet as a socket hands it over.
    if (size < 2)
        return 0;
    uint16_t seq = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const uint8_t *pkt = data + 2;
    size_t len = size - 2;
    ZmIcmpAnswer ans;
    zmIcmpParseRaw(pkt, len, 0x0702000Au, 0x1234, seq, &ans);
    zmIcmpParseDatagram(pkt, len, seq, &ans);
    struct {
        sock_extended_err ee;
        sockaddr_in offender;
    } q{};
    std::memcpy(&q, pkt, len < sizeof q ? len : sizeof q);
    zmIcmpParseQueuedError(pkt, len, seq, &q.ee, &ans);
    return 0;
}
