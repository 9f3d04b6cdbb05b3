// ICMP echo, as IcmpCreateFile / IcmpSendEcho / IcmpCloseHandle offer it:
//   zmIcmpCreateFile    an echo handle: a raw ICMP socket, else an
//                       unprivileged datagram ping socket
//   zmIcmpSendEcho      one echo request to an IPv4 address with a TTL, one
//                       wait of up to the timeout for its answer
//   zmIcmpSendEchoAsync an echo that does not wait (as IcmpSendEcho2 with a
//                       completion routine): any number in flight on one
//                       handle, to any addresses, each answered once on the
//                       handle's own thread
//   zmIcmpCloseHandle
//   zmIcmpStatusName    "IP_REQ_TIMED_OUT", ... for logs
// An answer is matched to its request by identifier and sequence number (for
// error messages by the request they quote), so several handles may be used
// from several threads at once. The reply holds the IP status (ZM_IP_*), the
// round-trip time in milliseconds, the replying address and the TTL of the
// reply, for errors such as "TTL expired in transit" too (that is the router
// a traceroute wants). A handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "zm/platform/platform.h"

enum : ZmDword {
    ZM_IP_SUCCESS = 0,
    ZM_IP_BUF_TOO_SMALL = 11001,
    ZM_IP_DEST_NET_UNREACHABLE = 11002,
    ZM_IP_DEST_HOST_UNREACHABLE = 11003,
    ZM_IP_DEST_PROT_UNREACHABLE = 11004,
    ZM_IP_DEST_PORT_UNREACHABLE = 11005,
    ZM_IP_NO_RESOURCES = 11006,
    ZM_IP_BAD_OPTION = 11007,
    ZM_IP_HW_ERROR = 11008,
    ZM_IP_PACKET_TOO_BIG = 11009,
    ZM_IP_REQ_TIMED_OUT = 11010,
    ZM_IP_BAD_REQ = 11011,
    ZM_IP_BAD_ROUTE = 11012,
    ZM_IP_TTL_EXPIRED_TRANSIT = 11013,
    ZM_IP_TTL_EXPIRED_REASSEM = 11014,
    ZM_IP_PARAM_PROBLEM = 11015,
    ZM_IP_SOURCE_QUENCH = 11016,
    ZM_IP_OPTION_TOO_BIG = 11017,
    ZM_IP_BAD_DESTINATION = 11018,
    ZM_IP_GENERAL_FAILURE = 11050,
};

struct ZmIpOptionInfo {
    uint8_t ttl = 128;
    uint8_t tos = 0;
    uint8_t flags = 0;
};

struct ZmIcmpEchoReply {
    uint32_t address = 0; // replying IPv4 address, network byte order
    ZmDword status = ZM_IP_GENERAL_FAILURE;
    ZmDword roundTripTime = 0; // milliseconds
    ZmIpOptionInfo options;    // of the reply (its TTL; 0 when unknown)
    std::vector<uint8_t> data; // the echoed data of a successful reply
};

struct ZmIcmpRec;
using ZmIcmpHandle = ZmIcmpRec *;

// Null with the last error (ZM_ERROR_ACCESS_DENIED when this process may open
// neither kind of ICMP socket) on failure.
ZmIcmpHandle zmIcmpCreateFile();
bool zmIcmpCloseHandle(ZmIcmpHandle handle);
// destination in network byte order; options may be null, and a TTL of 0
// means the default, 128. Returns
// the number of replies: 1 when an answer came, an echo reply (status
// ZM_IP_SUCCESS) or an ICMP error about the request (ZM_IP_TTL_EXPIRED_TRANSIT,
// ZM_IP_DEST_HOST_UNREACHABLE, ...); 0 when none came within timeoutMs
// (ZM_IP_REQ_TIMED_OUT) or the request could not be sent. The status is in
// reply->status in every case, and in the last error when 0 is returned. A
// null handle or reply gives 0 with ZM_ERROR_INVALID_PARAMETER.
ZmDword zmIcmpSendEcho(ZmIcmpHandle handle, uint32_t destination, const void *data, uint16_t size,
                       const ZmIpOptionInfo *options, ZmIcmpEchoReply *reply, ZmDword timeoutMs);
// What zmIcmpSendEcho would have returned for the echo: 1 and its reply, or 0
// and the status in reply.status (ZM_IP_REQ_TIMED_OUT when nothing came
// within the echo's timeout).
using ZmIcmpDone = std::function<void(ZmDword replies, const ZmIcmpEchoReply &reply)>;
// Takes the echo (from any thread) and returns at once; done is called once, on the handle's
// own thread (made by the first such echo), never from within this call.
// Answers are matched to their echo by sequence number, so one handle serves
// every address; sends go out in order, in small batches between reads, so
// that a burst of answers never overruns the socket. False (done is never
// called) with the last error for a null handle or done, or when no thread
// could be made for the handle. A handle used here is used for nothing else;
// closing it (never from within done) answers what is still in flight with
// ZM_IP_GENERAL_FAILURE, on the closing thread.
bool zmIcmpSendEchoAsync(ZmIcmpHandle handle, uint32_t destination, const void *data, uint16_t size,
                         const ZmIpOptionInfo *options, ZmDword timeoutMs, ZmIcmpDone done);
// Whether the handle sends through a raw socket (else a datagram ping socket).
bool zmIcmpIsRaw(ZmIcmpHandle handle);
const char *zmIcmpStatusName(ZmDword status);

// --- for tests -------------------------------------------------------------
// Makes zmIcmpCreateFile skip the raw socket, to exercise the ping socket.
void zmIcmpForceDatagram(bool on);
