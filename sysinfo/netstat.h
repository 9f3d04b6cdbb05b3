// The netstat table: the machine's IPv4 TCP connections and UDP listeners as
// rows of one module-global list, refreshed by the poll while a port monitor
// is on. Rows are never freed: a refresh marks them unused and fills them
// again before it allocates new ones.
//   zmNetstatInit              names the "netstat" mutex, empties the table
//   zmNetstatGet               one refresh under the mutex
//   zmNetstatRead              the TCP table, then the UDP table
//   doTcp / doUdp              one system table into rows
//   zmTcpStateIndex            a system TCP state as a state index
//   zmNetstatAdd, zmNetstatFindConn, zmNetstatStateName
//   zmNetstatLock / Unlock, g_zmNetstatList   for the port monitors
#pragma once

#include <cstdint>

#include "common/list.h"
#include "zm/platform/platform.h"

struct zmNetstatRec {
    int32_t state;       // index into the state names (UDP rows: 10, LISTEN)
    uint32_t localAddr;  // network byte order
    int32_t localPort;   // host byte order
    uint32_t remoteAddr; // network byte order; 0 for listeners and UDP
    int32_t remotePort;  // host byte order; 0 for listeners and UDP
    int protocol;        // 0 TCP, 1 UDP
    int inUse;           // belongs to the latest refresh
};

constexpr int ZM_NETSTAT_TCP = 0;
constexpr int ZM_NETSTAT_UDP = 1;
constexpr int ZM_NETSTAT_LISTEN = 10;

extern zmList g_zmNetstatList;

void zmNetstatInit();
void zmNetstatLock(const char *caller);
void zmNetstatUnlock(const char *caller);
// Always 1.
int zmNetstatGet();
// 0, as the callers expect; a table that cannot be read is logged.
int zmNetstatRead();
// 0, or 1 on failure (logged to collection.dbg).
int doTcp();
int doUdp();
int zmTcpStateIndex(ZmDword state);
// 1, or 0 with "Failed to allocate space for new netstat record." in err.
int zmNetstatAdd(int protocol, uint32_t localAddr, int localPort, uint32_t remoteAddr, int remotePort,
                 int state, char *err);
zmNetstatRec *zmNetstatFindConn(int protocol, uint32_t localAddr, int localPort, uint32_t remoteAddr,
                                int remotePort);
// "???" for an index outside the table.
const char *zmNetstatStateName(int state);
