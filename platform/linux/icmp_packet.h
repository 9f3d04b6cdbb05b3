// Reading ICMP answers, apart from the sockets so that tests can feed packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <linux/errqueue.h>
#include <vector>

#include "zm/platform/platform.h"

struct ZmIcmpAnswer {
    ZmDword status = 0;
    uint32_t from = 0; // network byte order
    uint8_t ttl = 0;
    std::vector<uint8_t> data; // payload of an echo reply
};

// The IP status of an ICMP error message, 0 for a type that is no answer
// (a redirect, a request, ...).
ZmDword zmIcmpErrorStatus(uint8_t type, uint8_t code);
// An echo request: header with identifier and sequence, the data, checksum.
std::vector<uint8_t> zmIcmpBuildEcho(uint16_t id, uint16_t seq, const void *data, size_t size);
// A packet from a raw socket (IP header first): true when it answers the echo
// (id, seq) sent to `destination`, an echo reply from it or an error message
// quoting that request.
bool zmIcmpParseRaw(const uint8_t *pkt, size_t len, uint32_t destination, uint16_t id, uint16_t seq,
                    ZmIcmpAnswer *out);
// The sequence number an answer is about, before it is matched: an echo
// reply's own, or that of the request an error message quotes (raw: a packet
// with its IP header first; datagram: a message of the socket or of its error
// queue, ICMP header first). -1 when the message names none.
int zmIcmpAnswerSeq(const uint8_t *msg, size_t len, bool raw);
// A message from a datagram ping socket (ICMP header first; the kernel has
// already matched the identifier): true when it is the echo reply of seq.
bool zmIcmpParseDatagram(const uint8_t *msg, size_t len, uint16_t seq, ZmIcmpAnswer *out);
// A message of a datagram ping socket's error queue: true when it is our
// request of seq coming back with an error, from an ICMP message (the
// offender after *ee is the router or host that sent it) or from this host.
bool zmIcmpParseQueuedError(const uint8_t *msg, size_t len, uint16_t seq, const sock_extended_err *ee,
                            ZmIcmpAnswer *out);
