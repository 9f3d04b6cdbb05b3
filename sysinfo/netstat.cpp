#include "sysinfo/netstat.h"

#include <arpa/inet.h>
#include <vector>

#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "sysinfo/collectlog.h"
#include "zm/platform/nettable.h"
#include "zm/platform/winerror.h"

zmList g_zmNetstatList;

namespace
{
zmMutex g_netstatMutex;

const char kStateNames[12][32] = {"???",        "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                  "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                  "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};

int hostPort(ZmDword port)
{
    return ntohs(static_cast<uint16_t>(port & 0xFFFF));
}
} // namespace

void zmNetstatInit()
{
    zmMutexInit(&g_netstatMutex, "netstat");
    zmNetstatLock("zmNetstatInit");
    while (g_zmNetstatList.head) {
        zmFreeMemory(g_zmNetstatList.head->data);
        zmListRemove(&g_zmNetstatList, g_zmNetstatList.head);
    }
    zmListInit(&g_zmNetstatList);
    zmNetstatUnlock("zmNetstatInit");
}

ZM_MUTEX_LOCK_PAIR(g_netstatMutex, zmNetstatLock, zmNetstatUnlock)

int zmNetstatGet()
{
    zmNetstatLock("zmNetstatGet");
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next)
        static_cast<zmNetstatRec *>(n->data)->inUse = 0;
    zmNetstatRead();
    zmNetstatUnlock("zmNetstatGet");
    return 1;
}

int zmNetstatRead()
{
    doTcp();
    doUdp();
    return 0;
}

int zmTcpStateIndex(ZmDword state)
{
    switch (state) {
    case ZM_MIB_TCP_STATE_CLOSED:
        return 7;
    case ZM_MIB_TCP_STATE_LISTEN:
        return 10;
    case ZM_MIB_TCP_STATE_SYN_SENT:
        return 2;
    case ZM_MIB_TCP_STATE_SYN_RCVD:
        return 3;
    case ZM_MIB_TCP_STATE_ESTAB:
        return 1;
    case ZM_MIB_TCP_STATE_FIN_WAIT1:
        return 4;
    case ZM_MIB_TCP_STATE_FIN_WAIT2:
        return 5;
    case ZM_MIB_TCP_STATE_CLOSE_WAIT:
        return 8;
    case ZM_MIB_TCP_STATE_CLOSING:
        return 11;
    case ZM_MIB_TCP_STATE_LAST_ACK:
        return 9;
    case ZM_MIB_TCP_STATE_TIME_WAIT:
        return 6;
    default:
        return 0;
    }
}

int doTcp()
{
    std::vector<ZmTcpRow> rows;
    ZmDword rc = zmGetTcpTable(&rows, true);
    if (rc != ZM_ERROR_SUCCESS) {
        zmDebugLog(zmCollectLog(), "doTcp(): GetTcpTable failed with %d.\n", static_cast<int>(rc));
        return 1;
    }
    char err[ZM_ERR_LEN];
    for (const ZmTcpRow &r : rows) {
        bool listen = r.state == ZM_MIB_TCP_STATE_LISTEN;
        zmNetstatAdd(ZM_NETSTAT_TCP, r.localAddr, hostPort(r.localPort), r.remoteAddr,
                     listen ? 0 : hostPort(r.remotePort),
                     listen ? ZM_NETSTAT_LISTEN : zmTcpStateIndex(r.state), err);
    }
    return 0;
}

int doUdp()
{
    std::vector<ZmUdpRow> rows;
    ZmDword rc = zmGetUdpTable(&rows, true);
    if (rc != ZM_ERROR_SUCCESS) {
        zmPlatSetLastError(rc);
        char reason[ZM_ERR_LEN];
        zmDebugLog(zmCollectLog(), "doUdp(): GetUdpTable failed with %d. %s\n", static_cast<int>(rc),
                   zmLastErrorText(reason));
        return 1;
    }
    char err[ZM_ERR_LEN];
    for (const ZmUdpRow &r : rows)
        zmNetstatAdd(ZM_NETSTAT_UDP, r.localAddr, hostPort(r.localPort), 0, 0, ZM_NETSTAT_LISTEN, err);
    return 0;
}

zmNetstatRec *zmNetstatFindConn(int protocol, uint32_t localAddr, int localPort, uint32_t remoteAddr,
                                int remotePort)
{
    for (zmListNode *n = g_zmNetstatList.head; n; n = n->next) {
        auto *r = static_cast<zmNetstatRec *>(n->data);
        if (r->inUse && r->protocol == protocol && r->localAddr == localAddr && r->localPort == localPort &&
            r->remoteAddr == remoteAddr && r->remotePort == remotePort)
            return r;
    }
    return nullptr;
}

int zmNetstatAdd(int protocol, uint32_t localAddr, int localPort, uint32_t remoteAddr, int remotePort,
                 int state, char *err)
{
    if (zmNetstatFindConn(protocol, localAddr, localPort, remoteAddr, remotePort))
        return 1;
    zmNetstatRec *row = nullptr;
    for (zmListNode *n = g_zmNetstatList.head; n && !row; n = n->next)
        if (!static_cast<zmNetstatRec *>(n->data)->inUse)
            row = static_cast<zmNetstatRec *>(n->data);
    if (!row) {
        row = static_cast<zmNetstatRec *>(zmAllocateMemory(sizeof(zmNetstatRec)));
        if (!row || !zmListAppend(&g_zmNetstatList, row)) {
            zmFreeMemory(row);
            zmErrSet(err, "Failed to allocate space for new netstat record.");
            return 0;
        }
    }
    row->protocol = protocol;
    row->localAddr = localAddr;
    row->localPort = localPort;
    row->remoteAddr = remoteAddr;
    row->remotePort = remotePort;
    row->state = state;
    row->inUse = 1;
    return 1;
}

const char *zmNetstatStateName(int state)
{
    return state >= 0 && state < 12 ? kStateNames[state] : kStateNames[0];
}
