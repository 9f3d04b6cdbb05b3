#include "gateway/httptunnel/packet.h"

#include "common/logger.h"
#include "common/wire/wirekey.h"

namespace
{
constexpr char kModule[] = "workerpool";
} // namespace

bool readHeader(ZmFrameStream &stream, PacketHeader *header)
{
    if (!stream.readHeader(&header->command, &header->length))
        return false;
    header->lengthHigh = static_cast<uint8_t>(header->length >> 8);
    header->lengthLow = static_cast<uint8_t>(header->length & 0xff);
    return true;
}

bool writeFrame(ZmSocket s, const Packet &packet)
{
    const size_t n = packet.payload.size();
    if (n > ZM_PACKET_MAX) {
        ZM_GWLOG(kModule, "packet of %zu bytes does not fit a frame, not sent", n);
        return false;
    }
    size_t sent = 0;
    if (zmSocketSendFrame(s, packet.command, packet.payload.data(), n, &sent))
        return true;
    ZM_GWLOG(kModule, sent < ZM_FRAME_HEADER ? "error on send header" : "error on send body");
    logLastError();
    return false;
}

void scramblePayload(std::vector<char> *payload)
{
    zmWireScramble(payload->data(), payload->size());
}
