#include "gateway/httptunnel/packet.h"

#include <algorithm>
#include <cstring>

#include "common/logger.h"
#include "common/wire/wirekey.h"

namespace
{
constexpr char kModule[] = "workerpool";

// Winsock's code in the thread's one last-error slot, as Windows keeps it.
// A blocking call that would block has run out of its socket time-out.
bool socketFailed()
{
    int code = zmNetLastError();
    if (code == ZM_WSAEWOULDBLOCK)
        code = ZM_WSAETIMEDOUT;
    zmNetSetLastError(code);
    zmPlatSetLastError(static_cast<ZmDword>(code));
    return false;
}

// *sent: how many bytes went before a failure.
bool sendAll(ZmSocket s, const char *data, size_t len, size_t *sent)
{
    long n = zmNetSend(s, data, len, ZM_NET_BLOCK);
    if (n < 0)
        return socketFailed();
    *sent = static_cast<size_t>(n);
    return *sent == len;
}
} // namespace

bool readExact(ZmSocket s, char *buffer, size_t count)
{
    size_t got = 0;
    while (got < count) {
        long n = zmNetRecv(s, buffer + got, count - got, ZM_NET_BLOCK);
        if (n == 0)
            return false;
        if (n < 0)
            return socketFailed();
        got += static_cast<size_t>(n);
    }
    return true;
}

namespace
{
void headerOf(const char *bytes, PacketHeader *header)
{
    header->command = bytes[0];
    header->length = zmFrameHeaderLength(bytes);
    header->lengthHigh = static_cast<uint8_t>(header->length >> 8);
    header->lengthLow = static_cast<uint8_t>(header->length & 0xff);
}
} // namespace

bool readHeader(ZmSocket s, PacketHeader *header)
{
    char bytes[ZM_FRAME_HEADER];
    if (!readExact(s, bytes, sizeof bytes))
        return false;
    headerOf(bytes, header);
    return true;
}

bool FrameReader::readExact(char *buffer, size_t count)
{
    if (count == 0)
        return true; // an empty payload: its buffer may be null
    size_t got = std::min(count, end_ - pos_);
    std::memcpy(buffer, buf_ + pos_, got);
    pos_ += got;
    while (got < count) {
        const size_t left = count - got;
        if (left >= sizeof buf_)
            return ::readExact(socket_, buffer + got, left);
        long n = zmNetRecv(socket_, buf_, sizeof buf_, ZM_NET_BLOCK);
        if (n == 0)
            return false;
        if (n < 0)
            return socketFailed();
        end_ = static_cast<size_t>(n);
        pos_ = std::min(left, end_);
        std::memcpy(buffer + got, buf_, pos_);
        got += pos_;
    }
    return true;
}

bool FrameReader::readHeader(PacketHeader *header)
{
    char bytes[ZM_FRAME_HEADER];
    if (!readExact(bytes, sizeof bytes))
        return false;
    headerOf(bytes, header);
    return true;
}

bool writeFrame(ZmSocket s, const Packet &packet)
{
    const size_t n = packet.payload.size();
    if (n > ZM_PACKET_MAX) {
        ZM_GWLOG(kModule, "packet of %zu bytes does not fit a frame, not sent", n);
        return false;
    }
    // Header and payload in one send: a payload sent on its own waits for
    // the peer's delayed acknowledgement of the header.
    char frame[ZM_FRAME_HEADER + ZM_PACKET_MAX];
    zmFrameHeaderPut(packet.command, n, frame);
    if (n)
        std::memcpy(frame + ZM_FRAME_HEADER, packet.payload.data(), n);
    size_t sent = 0;
    if (sendAll(s, frame, ZM_FRAME_HEADER + n, &sent))
        return true;
    ZM_GWLOG(kModule, sent < ZM_FRAME_HEADER ? "error on send header" : "error on send body");
    logLastError();
    return false;
}

void scramblePayload(std::vector<char> *payload)
{
    zmWireScramble(payload->data(), payload->size());
}
