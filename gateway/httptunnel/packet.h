// The gateway's NetServer frame in memory and its socket calls:
//   Packet            command byte, the two length bytes as read, a payload
//                     of at most 4095 bytes
//   readExact         exactly count bytes from a socket
//   readHeader        a frame's header, read by the wire library's layout
//   FrameReader       the same reads from one socket through a small buffer:
//                     a frame's header and a short payload in one receive
//   writeFrame        a packet as one frame, header and payload in one send;
//                     the length comes from the payload's size
//   scramblePayload   the wire key's XOR in place (its own inverse)
// A failed socket call leaves its Winsock code as the thread's last error,
// where logLastError finds it, as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/wire/frame.h"
#include "zm/platform/net.h"

// The most a gateway frame carries: a chained message's piece. The layout
// is the wire library's; the socket calls here are the gateway's own
// (blocking, with the socket's time-outs, logged to the gateway's log).
constexpr size_t ZM_PACKET_MAX = ZM_FRAME_CHUNK;

struct Packet {
    char command = 0;
    uint8_t lengthHigh = 0, lengthLow = 0;
    std::vector<char> payload;
};

// A frame header as read: its command, its two length bytes and the length
// they say.
struct PacketHeader {
    char command = 0;
    uint8_t lengthHigh = 0, lengthLow = 0;
    size_t length = 0;
};

// False when the peer closed, a receive failed or timed out first.
bool readExact(ZmSocket s, char *buffer, size_t count);
bool readHeader(ZmSocket s, PacketHeader *header);
bool writeFrame(ZmSocket s, const Packet &packet);

// Reads of one socket that take what has arrived in one receive, so that a
// frame's header and a short payload (or several short frames) cost one
// call; a payload longer than the buffer goes straight to its place. Fails
// as readExact and readHeader do.
class FrameReader
{
public:
    explicit FrameReader(ZmSocket s) : socket_(s) {}
    bool readExact(char *buffer, size_t count);
    bool readHeader(PacketHeader *header);

private:
    ZmSocket socket_;
    size_t pos_ = 0, end_ = 0;
    char buf_[512];
};
void scramblePayload(std::vector<char> *payload);
