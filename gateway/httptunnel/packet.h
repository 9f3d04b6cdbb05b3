// The gateway's NetServer frame in memory and its socket calls, on the wire
// library's blocking frame stream (common/wire/stream.h):
//   Packet            command byte, the two length bytes as read, a payload
//                     of at most 4095 bytes
//   readHeader        a frame's header off a stream, as a packet has it
//   writeFrame        a packet as one frame, header and payload in one send;
//                     the length comes from the payload's size; a failure
//                     is logged
//   scramblePayload   the wire key's XOR in place (its own inverse)
// A failed socket call leaves its Winsock code as the thread's last error,
// where logLastError finds it, as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/wire/frame.h"
#include "common/wire/stream.h"
#include "zm/platform/net.h"

// The most a gateway frame carries: a chained message's piece.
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
bool readHeader(ZmFrameStream &stream, PacketHeader *header);
bool writeFrame(ZmSocket s, const Packet &packet);
void scramblePayload(std::vector<char> *payload);
