#include "zm/platform/net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
thread_local int t_netError = 0;

int failWithErrno()
{
    t_netError = zmNetErrorFromErrno(errno);
    return -1;
}

// A send or receive on a descriptor that is no socket (or none at all):
// Winsock's answer there is "not a socket", never a file error.
long failSocketCall()
{
    t_netError = errno == EBADF ? ZM_WSAENOTSOCK : zmNetErrorFromErrno(errno);
    return -1;
}

bool fillAddress(const char *dotted, int port, sockaddr_in *sa)
{
    *sa = {};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(port));
    uint32_t addr = 0;
    if (!dotted || !*dotted) {
        sa->sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (!zmNetParseIpv4(dotted, &addr))
        return false;
    sa->sin_addr.s_addr = addr;
    return true;
}

bool setBlocking(ZmSocket s, bool blocking)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

// poll() rather than select(): a descriptor above FD_SETSIZE must not
// overrun an fd_set in a busy process. The time-out is the kernel's real
// time, as select()'s is, so it is measured on the real monotonic clock (a
// faked or sped-up program clock cannot make a socket answer sooner).
int waitFor(ZmSocket s, short events, int timeoutMs)
{
    if (s < 0) {
        t_netError = ZM_WSAENOTSOCK;
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        pollfd p{s, events, 0};
        int left = -1;
        if (timeoutMs >= 0) {
            auto rest =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            left = rest > 0 ? static_cast<int>(rest) : 0;
        }
        int rc = poll(&p, 1, left);
        if (rc > 0) {
            if (p.revents & POLLNVAL) {
                t_netError = ZM_WSAENOTSOCK;
                return -1;
            }
            // Errors and hang-ups count as ready: the next call reports them.
            return 1;
        }
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return failWithErrno();
    }
}
} // namespace

int zmNetLastError()
{
    return t_netError;
}
void zmNetSetLastError(int code)
{
    t_netError = code;
}

int zmNetErrorFromErrno(int err)
{
    static const std::unordered_map<int, int> codes = {
        {EINTR, ZM_WSAEINTR},
        {EBADF, ZM_WSAEBADF},
        {EACCES, ZM_WSAEACCES},
        {EPERM, ZM_WSAEACCES},
        {EFAULT, ZM_WSAEFAULT},
        {EINVAL, ZM_WSAEINVAL},
        {EMFILE, ZM_WSAEMFILE},
        {ENFILE, ZM_WSAEMFILE},
        {EAGAIN, ZM_WSAEWOULDBLOCK},
        {EINPROGRESS, ZM_WSAEINPROGRESS},
        {EALREADY, ZM_WSAEALREADY},
        {ENOTSOCK, ZM_WSAENOTSOCK},
        {EDESTADDRREQ, ZM_WSAEDESTADDRREQ},
        {EMSGSIZE, ZM_WSAEMSGSIZE},
        {EPROTOTYPE, ZM_WSAEPROTOTYPE},
        {ENOPROTOOPT, ZM_WSAENOPROTOOPT},
        {EPROTONOSUPPORT, ZM_WSAEPROTONOSUPPORT},
        {ESOCKTNOSUPPORT, ZM_WSAESOCKTNOSUPPORT},
        {EOPNOTSUPP, ZM_WSAEOPNOTSUPP},
        {EPFNOSUPPORT, ZM_WSAEPFNOSUPPORT},
        {EAFNOSUPPORT, ZM_WSAEAFNOSUPPORT},
        {EADDRINUSE, ZM_WSAEADDRINUSE},
        {EADDRNOTAVAIL, ZM_WSAEADDRNOTAVAIL},
        {ENETDOWN, ZM_WSAENETDOWN},
        {ENETUNREACH, ZM_WSAENETUNREACH},
        {ENETRESET, ZM_WSAENETRESET},
        {ECONNABORTED, ZM_WSAECONNABORTED},
        {ECONNRESET, ZM_WSAECONNRESET},
        // A send after the peer has gone: Winsock says the connection was reset.
        {EPIPE, ZM_WSAECONNRESET},
        {ENOBUFS, ZM_WSAENOBUFS},
        {ENOMEM, ZM_WSAENOBUFS},
        {EISCONN, ZM_WSAEISCONN},
        {ENOTCONN, ZM_WSAENOTCONN},
        {ESHUTDOWN, ZM_WSAESHUTDOWN},
        {ETIMEDOUT, ZM_WSAETIMEDOUT},
        {ECONNREFUSED, ZM_WSAECONNREFUSED},
        {EHOSTDOWN, ZM_WSAEHOSTDOWN},
        {EHOSTUNREACH, ZM_WSAEHOSTUNREACH},
    };
    auto it = codes.find(err);
    return it == codes.end() ? ZM_WSAEINVAL : it->second;
}

std::string zmNetErrorText(int code)
{
    static const std::unordered_map<int, const char *> texts = {
        {ZM_WSAEINTR, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {ZM_WSAEBADF, "The file handle supplied is not valid."},
        {ZM_WSAEACCES,
         "An attempt was made to access a socket in a way forbidden by its access permissions."},
        {ZM_WSAEFAULT,
         "The system detected an invalid pointer address in attempting to use a pointer argument in a "
         "call."},
        {ZM_WSAEINVAL, "An invalid argument was supplied."},
        {ZM_WSAEMFILE, "Too many open sockets."},
        {ZM_WSAEWOULDBLOCK, "A non-blocking socket operation could not be completed immediately."},
        {ZM_WSAEINPROGRESS, "A blocking operation is currently executing."},
        {ZM_WSAEALREADY,
         "An operation was attempted on a non-blocking socket that already had an operation in "
         "progress."},
        {ZM_WSAENOTSOCK, "An operation was attempted on something that is not a socket."},
        {ZM_WSAEDESTADDRREQ, "A required address was omitted from an operation on a socket."},
        {ZM_WSAEMSGSIZE,
         "A message sent on a datagram socket was larger than the internal message buffer or some "
         "other network limit, or the buffer used to receive a datagram into was smaller than the "
         "datagram itself."},
        {ZM_WSAEPROTOTYPE, "A protocol was specified in the socket function call that does not support the "
                           "semantics of the socket type requested."},
        {ZM_WSAENOPROTOOPT,
         "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
         "setsockopt call."},
        {ZM_WSAEPROTONOSUPPORT, "The requested protocol has not been configured into the system, or no "
                                "implementation for it exists."},
        {ZM_WSAESOCKTNOSUPPORT,
         "The support for the specified socket type does not exist in this address family."},
        {ZM_WSAEOPNOTSUPP, "The attempted operation is not supported for the type of object referenced."},
        {ZM_WSAEPFNOSUPPORT,
         "The protocol family has not been configured into the system or no implementation for "
         "it exists."},
        {ZM_WSAEAFNOSUPPORT, "An address incompatible with the requested protocol was used."},
        {ZM_WSAEADDRINUSE,
         "Only one usage of each socket address (protocol/network address/port) is normally "
         "permitted."},
        {ZM_WSAEADDRNOTAVAIL, "The requested address is not valid in its context."},
        {ZM_WSAENETDOWN, "A socket operation encountered a dead network."},
        {ZM_WSAENETUNREACH, "A socket operation was attempted to an unreachable network."},
        {ZM_WSAENETRESET,
         "The connection has been broken due to keep-alive activity detecting a failure while the "
         "operation was in progress."},
        {ZM_WSAECONNABORTED, "An established connection was aborted by the software in your host machine."},
        {ZM_WSAECONNRESET, "An existing connection was forcibly closed by the remote host."},
        {ZM_WSAENOBUFS,
         "An operation on a socket could not be performed because the system lacked sufficient "
         "buffer space or because a queue was full."},
        {ZM_WSAEISCONN, "A connect request was made on an already connected socket."},
        {ZM_WSAENOTCONN,
         "A request to send or receive data was disallowed because the socket is not connected and "
         "(when sending on a datagram socket using a sendto call) no address was supplied."},
        {ZM_WSAESHUTDOWN,
         "A request to send or receive data was disallowed because the socket had already been "
         "shut down in that direction with a previous shutdown call."},
        {ZM_WSAETIMEDOUT,
         "A connection attempt failed because the connected party did not properly respond after "
         "a period of time, or established connection failed because connected host has failed "
         "to respond."},
        {ZM_WSAECONNREFUSED, "No connection could be made because the target machine actively refused it."},
        {ZM_WSAEHOSTDOWN, "A socket operation failed because the destination host was down."},
        {ZM_WSAEHOSTUNREACH, "A socket operation was attempted to an unreachable host."},
        {ZM_WSANOTINITIALISED, "Either the application has not called WSAStartup, or WSAStartup failed."},
        {ZM_WSAHOST_NOT_FOUND, "No such host is known."},
        {ZM_WSATRY_AGAIN,
         "This is usually a temporary error during hostname resolution and means that the local "
         "server did not receive a response from an authoritative server."},
        {ZM_WSANO_RECOVERY, "A non-recoverable error occurred during a database lookup."},
        {ZM_WSANO_DATA, "The requested name is valid, but no data of the requested type was found."},
    };
    auto it = texts.find(code);
    return it == texts.end() ? std::string() : std::string(it->second);
}

int zmNetStartup()
{
    return 1;
}

ZmSocket zmNetSocketTcp()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? failWithErrno() : s;
}

int zmNetConnect(ZmSocket s, const char *dottedAddress, int port, int timeoutMs)
{
    sockaddr_in sa;
    if (s < 0) {
        t_netError = ZM_WSAENOTSOCK;
        return 0;
    }
    // inet_addr's INADDR_NONE makes Winsock's connect fail this way.
    if (!dottedAddress || !fillAddress(dottedAddress, port, &sa) || port < 0 || port > 65535) {
        t_netError = ZM_WSAEADDRNOTAVAIL;
        return 0;
    }
    if (!setBlocking(s, false)) {
        failWithErrno();
        return 0;
    }
    int rc = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    int code = 0;
    if (rc != 0 && errno != EINPROGRESS) {
        code = zmNetErrorFromErrno(errno);
    } else if (rc != 0) {
        int ready = waitFor(s, POLLOUT, timeoutMs > 0 ? timeoutMs : -1);
        if (ready == 0) {
            code = ZM_WSAETIMEDOUT;
        } else if (ready < 0) {
            code = t_netError;
        } else {
            int soerr = 0;
            socklen_t len = sizeof soerr;
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0)
                soerr = errno;
            if (soerr != 0)
                code = zmNetErrorFromErrno(soerr);
        }
    }
    setBlocking(s, true);
    if (code != 0) {
        t_netError = code;
        return 0;
    }
    return 1;
}

void zmNetSetDebug(ZmSocket s)
{
    // Without CAP_NET_ADMIN Linux refuses SO_DEBUG; Windows never did.
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_DEBUG, &on, sizeof on);
}

void zmNetSetNoDelay(ZmSocket s)
{
    int on = 1;
    (void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

long zmNetSend(ZmSocket s, const void *data, size_t len, int mode)
{
    int flags = MSG_NOSIGNAL | (mode == ZM_NET_DONTWAIT ? MSG_DONTWAIT : 0);
    for (;;) {
        ssize_t n = send(s, data, len, flags);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return failSocketCall();
    }
}

long zmNetRecv(ZmSocket s, void *buf, size_t len, int mode)
{
    int flags = mode == ZM_NET_DONTWAIT ? MSG_DONTWAIT : 0;
    for (;;) {
        ssize_t n = recv(s, buf, len, flags);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return failSocketCall();
    }
}

int zmNetWaitReadable(ZmSocket s, int timeoutMs)
{
    return waitFor(s, POLLIN, timeoutMs);
}
int zmNetWaitWritable(ZmSocket s, int timeoutMs)
{
    return waitFor(s, POLLOUT, timeoutMs);
}

void zmNetShutdown(ZmSocket s)
{
    if (s >= 0)
        (void)shutdown(s, SHUT_RDWR);
}

int zmNetClose(ZmSocket s)
{
    if (s < 0) {
        t_netError = ZM_WSAENOTSOCK;
        return 0;
    }
    // After close() the descriptor is gone even on EINTR; do not retry.
    if (close(s) != 0) {
        failWithErrno();
        return 0;
    }
    return 1;
}

ZmSocket zmNetListen(const char *dottedAddress, int port, int backlog)
{
    int step = 0;
    return zmNetListenSteps(dottedAddress, port, backlog, &step);
}

ZmSocket zmNetListenSteps(const char *dottedAddress, int port, int backlog, int *failedStep)
{
    *failedStep = 0;
    ZmSocket s = zmNetSocketTcp();
    if (s < 0) {
        *failedStep = ZM_NET_LISTEN_SOCKET;
        return -1;
    }
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa;
    // An address inet_addr refuses makes Winsock's bind fail this way.
    if (!fillAddress(dottedAddress, port, &sa) || port < 0 || port > 65535) {
        close(s);
        t_netError = ZM_WSAEADDRNOTAVAIL;
        *failedStep = ZM_NET_LISTEN_BIND;
        return -1;
    }
    int step = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ? ZM_NET_LISTEN_BIND
               : listen(s, backlog) != 0                                  ? ZM_NET_LISTEN_LISTEN
                                                                          : 0;
    if (step) {
        failWithErrno();
        close(s);
        *failedStep = step;
        return -1;
    }
    return s;
}

ZmSocket zmNetAccept(ZmSocket listener, std::string *peer, int *peerPort)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    for (;;) {
        int s = accept4(listener, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC);
        if (s >= 0) {
            if (peer) {
                char text[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
                *peer = text;
            }
            if (peerPort)
                *peerPort = ntohs(sa.sin_port);
            return s;
        }
        if (errno != EINTR)
            return failWithErrno();
    }
}

int zmNetLocalPort(ZmSocket s)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) != 0 || sa.sin_family != AF_INET)
        return -1;
    return ntohs(sa.sin_port);
}
