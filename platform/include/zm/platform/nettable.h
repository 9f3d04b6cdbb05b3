// The IPv4 TCP connection table and UDP listener table, as GetTcpTable and
// GetUdpTable give them, read from <proc>/net/tcp, tcp6, udp and udp6:
//   zmGetTcpTable   rows of state (ZM_MIB_TCP_STATE_*), local and remote
//                   address and port
//   zmGetUdpTable   rows of local address and port
// Addresses are IPv4 in network byte order; ports are in network byte order
// in the low 16 bits, as in the Windows rows (callers convert with ntohs).
// IPv6 sockets are shown as a Windows program sees a dual-stack socket: a
// v4-mapped address (::ffff:a.b.c.d) as a.b.c.d, the unspecified address ::
// as 0.0.0.0; other IPv6 rows belong to no IPv4 table and are left out. A row
// equal to one already listed (0.0.0.0:22 over IPv4 and IPv6) is listed once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

enum : ZmDword {
    ZM_MIB_TCP_STATE_CLOSED = 1,
    ZM_MIB_TCP_STATE_LISTEN = 2,
    ZM_MIB_TCP_STATE_SYN_SENT = 3,
    ZM_MIB_TCP_STATE_SYN_RCVD = 4,
    ZM_MIB_TCP_STATE_ESTAB = 5,
    ZM_MIB_TCP_STATE_FIN_WAIT1 = 6,
    ZM_MIB_TCP_STATE_FIN_WAIT2 = 7,
    ZM_MIB_TCP_STATE_CLOSE_WAIT = 8,
    ZM_MIB_TCP_STATE_CLOSING = 9,
    ZM_MIB_TCP_STATE_LAST_ACK = 10,
    ZM_MIB_TCP_STATE_TIME_WAIT = 11,
    ZM_MIB_TCP_STATE_DELETE_TCB = 12,
};

struct ZmTcpRow {
    ZmDword state = 0;
    uint32_t localAddr = 0;
    ZmDword localPort = 0;
    uint32_t remoteAddr = 0;
    ZmDword remotePort = 0;
};

struct ZmUdpRow {
    uint32_t localAddr = 0;
    ZmDword localPort = 0;
};

// ZM_ERROR_SUCCESS, or ZM_ERROR_FILE_NOT_FOUND when neither the IPv4 nor the
// IPv6 file can be read. With order set, rows are sorted by local address,
// local port, remote address and remote port (each in host order), as the
// order flag of Windows sorts them; otherwise they keep the kernel's order.
ZmDword zmGetTcpTable(std::vector<ZmTcpRow> *rows, bool order,
                      const std::string &procRoot = zmPlatProcRoot());
ZmDword zmGetUdpTable(std::vector<ZmUdpRow> *rows, bool order,
                      const std::string &procRoot = zmPlatProcRoot());
