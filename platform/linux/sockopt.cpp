#include "zm/platform/sockopt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace
{
bool failed()
{
    zmNetSetLastError(errno == EBADF ? ZM_WSAENOTSOCK : zmNetErrorFromErrno(errno));
    return false;
}

bool setTimeout(ZmSocket s, int option, int ms)
{
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) == 0 || failed();
}

int timeout(ZmSocket s, int option)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(s, SOL_SOCKET, option, &tv, &len) != 0) {
        failed();
        return -1;
    }
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    return static_cast<int>(ms > INT_MAX ? INT_MAX : ms);
}

// Copies one option from the listener to an accepted socket.
void inherit(ZmSocket from, ZmSocket to, int option, void *buf, socklen_t len)
{
    if (getsockopt(from, SOL_SOCKET, option, buf, &len) == 0)
        (void)setsockopt(to, SOL_SOCKET, option, buf, len);
}
} // namespace

bool zmNetSetRecvTimeout(ZmSocket s, int ms)
{
    return setTimeout(s, SO_RCVTIMEO, ms);
}

bool zmNetSetSendTimeout(ZmSocket s, int ms)
{
    return setTimeout(s, SO_SNDTIMEO, ms);
}

int zmNetRecvTimeout(ZmSocket s)
{
    return timeout(s, SO_RCVTIMEO);
}

int zmNetSendTimeout(ZmSocket s)
{
    return timeout(s, SO_SNDTIMEO);
}

bool zmNetSetDontLinger(ZmSocket s)
{
    linger l{0, 0};
    return setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 || failed();
}

bool zmNetSetReuseAddr(ZmSocket s)
{
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || failed();
}

bool zmNetBind(ZmSocket s, const char *dottedAddress, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    if (port < 0 || port > 65535) {
        zmNetSetLastError(ZM_WSAEADDRNOTAVAIL);
        return false;
    }
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (!dottedAddress || !*dottedAddress) {
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (inet_pton(AF_INET, dottedAddress, &sa.sin_addr) != 1) {
        zmNetSetLastError(ZM_WSAEADDRNOTAVAIL);
        return false;
    }
    return bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 || failed();
}

bool zmNetListenOn(ZmSocket s, int backlog)
{
    // The kernel caps the backlog at its own largest (somaxconn).
    return listen(s, backlog == ZM_SOMAXCONN ? INT_MAX : backlog) == 0 || failed();
}

ZmSocket zmNetAcceptInheriting(ZmSocket listener, std::string *peer)
{
    ZmSocket s;
    while ((s = zmNetAccept(listener, peer)) < 0 && zmNetLastError() == ZM_WSAEWOULDBLOCK) {
    }
    if (s < 0)
        return s;
    timeval tv{};
    inherit(listener, s, SO_RCVTIMEO, &tv, sizeof tv);
    inherit(listener, s, SO_SNDTIMEO, &tv, sizeof tv);
    linger l{};
    inherit(listener, s, SO_LINGER, &l, sizeof l);
    return s;
}
