// One ICMP echo for the console ping test, the Internet ping of the gateway
// agent, the virtual-agent ping and the traceroute.
//   zmIcmpReply   what came back: TTL, round trip, IP status, address
//   zmIcmpEcho    one echo to a dotted IPv4 address
// Callers judge the echo by the reply's status (0 success, 11010 timed out,
// 11013 TTL expired in transit, ...), never by the result alone.
#pragma once

#include <cstdint>

struct zmIcmpReply {
    int ttl;
    uint32_t rtt; // milliseconds
    int status;
    char address[16]; // "%d.%d.%d.%d"
};

// 1 when an echo was sent and its reply (or failure status) copied; 0, reply
// untouched, when no echo handle can be opened or the address is not a
// dotted quad (host names are resolved by the callers; 255.255.255.255 is
// refused).
int zmIcmpEcho(const char *address, int timeoutSec, int ttl, zmIcmpReply *reply);
