// Sockets as the programs know them from Winsock, on POSIX sockets.
//
// - Error codes: Winsock's numbers (ZM_WSAE...), one per thread in
//   zmNetLastError(), mapped from errno, with Windows' English texts.
// - Sockets: IPv4 TCP; a socket is valid when it is 0 or above. Sends never
//   raise SIGPIPE. Connect is bounded by a time-out; sends and receives can
//   be tried without blocking, and waits for readable or writable are
//   select-style with millisecond time-outs.
// - Names: resolution of a host to its first IPv4 address (a seam tests can
//   replace), host name and computer name.
// - Interfaces: local IPv4 addresses in interface order, the MAC address of
//   the first non-loopback interface as ipconfig shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

using ZmSocket = int;
constexpr ZmSocket ZM_INVALID_SOCKET = -1;

enum : int {
    ZM_WSAEINTR = 10004,
    ZM_WSAEBADF = 10009,
    ZM_WSAEACCES = 10013,
    ZM_WSAEFAULT = 10014,
    ZM_WSAEINVAL = 10022,
    ZM_WSAEMFILE = 10024,
    ZM_WSAEWOULDBLOCK = 10035,
    ZM_WSAEINPROGRESS = 10036,
    ZM_WSAEALREADY = 10037,
    ZM_WSAENOTSOCK = 10038,
    ZM_WSAEDESTADDRREQ = 10039,
    ZM_WSAEMSGSIZE = 10040,
    ZM_WSAEPROTOTYPE = 10041,
    ZM_WSAENOPROTOOPT = 10042,
    ZM_WSAEPROTONOSUPPORT = 10043,
    ZM_WSAESOCKTNOSUPPORT = 10044,
    ZM_WSAEOPNOTSUPP = 10045,
    ZM_WSAEPFNOSUPPORT = 10046,
    ZM_WSAEAFNOSUPPORT = 10047,
    ZM_WSAEADDRINUSE = 10048,
    ZM_WSAEADDRNOTAVAIL = 10049,
    ZM_WSAENETDOWN = 10050,
    ZM_WSAENETUNREACH = 10051,
    ZM_WSAENETRESET = 10052,
    ZM_WSAECONNABORTED = 10053,
    ZM_WSAECONNRESET = 10054,
    ZM_WSAENOBUFS = 10055,
    ZM_WSAEISCONN = 10056,
    ZM_WSAENOTCONN = 10057,
    ZM_WSAESHUTDOWN = 10058,
    ZM_WSAETIMEDOUT = 10060,
    ZM_WSAECONNREFUSED = 10061,
    ZM_WSAEHOSTDOWN = 10064,
    ZM_WSAEHOSTUNREACH = 10065,
    ZM_WSANOTINITIALISED = 10093,
    ZM_WSAHOST_NOT_FOUND = 11001,
    ZM_WSATRY_AGAIN = 11002,
    ZM_WSANO_RECOVERY = 11003,
    ZM_WSANO_DATA = 11004,
};

// --- errors ----------------------------------------------------------------
// The calling thread's last socket error (WSAGetLastError).
int zmNetLastError();
void zmNetSetLastError(int code);
// The Winsock code for an errno value (unknown values give ZM_WSAEINVAL).
int zmNetErrorFromErrno(int err);
// Windows' text for a Winsock code, "" for a code it does not know.
std::string zmNetErrorText(int code);

// --- sockets ---------------------------------------------------------------
// WSAStartup: nothing to start on POSIX; 1.
int zmNetStartup();
inline bool zmNetIsValid(ZmSocket s)
{
    return s >= 0;
}
// A new IPv4 TCP socket (close-on-exec), or -1 with the last error set.
ZmSocket zmNetSocketTcp();
// Connects to a dotted IPv4 address within timeoutMs (0 or less: no limit).
// 1 when connected; 0 with the last error set (ZM_WSAETIMEDOUT when the
// time ran out). The socket stays in blocking mode either way.
int zmNetConnect(ZmSocket s, const char *dottedAddress, int port, int timeoutMs);
// SO_DEBUG on; a system that refuses it is no error, so nothing is returned.
void zmNetSetDebug(ZmSocket s);
// TCP_NODELAY on: each send goes out at once, not held back until the peer
// has acknowledged what went before. Errors are of no interest.
void zmNetSetNoDelay(ZmSocket s);
// Sends without SIGPIPE and without blocking (flag ZM_NET_DONTWAIT) or
// blocking; the count sent, or -1 with the last error set (ZM_WSAEWOULDBLOCK
// when a call that must not block finds no room).
enum : int { ZM_NET_BLOCK = 0, ZM_NET_DONTWAIT = 1 };
long zmNetSend(ZmSocket s, const void *data, size_t len, int mode);
// Receives up to len bytes, blocking or not (ZM_NET_DONTWAIT: -1 with
// ZM_WSAEWOULDBLOCK when nothing is there yet); 0 when the peer has closed,
// -1 with the last error.
long zmNetRecv(ZmSocket s, void *buf, size_t len, int mode = ZM_NET_BLOCK);
// 1 when the socket is readable (writable) within timeoutMs (negative: no
// limit), 0 on time-out, -1 with the last error set.
int zmNetWaitReadable(ZmSocket s, int timeoutMs);
int zmNetWaitWritable(ZmSocket s, int timeoutMs);
// shutdown(SD_BOTH); errors are of no interest to a closing caller.
void zmNetShutdown(ZmSocket s);
// closesocket; 1, or 0 with the last error set.
int zmNetClose(ZmSocket s);
// A listening TCP socket on a dotted address ("" or null: any) and port
// (0: a free one); -1 with the last error set.
ZmSocket zmNetListen(const char *dottedAddress, int port, int backlog);
// The same, saying in *failedStep which call failed (0 on success), for
// callers whose texts name it.
enum : int { ZM_NET_LISTEN_SOCKET = 1, ZM_NET_LISTEN_BIND = 2, ZM_NET_LISTEN_LISTEN = 3 };
ZmSocket zmNetListenSteps(const char *dottedAddress, int port, int backlog, int *failedStep);
// Accepts one connection (blocking); the peer's dotted address in *peer and
// its port in *peerPort when given; -1 with the last error set.
ZmSocket zmNetAccept(ZmSocket listener, std::string *peer, int *peerPort = nullptr);
// The local port a socket is bound to, -1 when unknown.
int zmNetLocalPort(ZmSocket s);

// --- names -----------------------------------------------------------------
// 1 when the text is an IPv4 address in dotted form that inet_addr accepts.
bool zmNetParseIpv4(const char *text, uint32_t *networkOrder);
// The first IPv4 address of a host as dotted text: from the servers of the
// NameServer setting (dns.h) when it names some, else the system resolver;
// addresses and localhost are answered at once. 0 on success, else a
// Winsock code (ZM_WSAHOST_NOT_FOUND, ZM_WSATRY_AGAIN, ZM_WSANO_RECOVERY,
// ZM_WSANO_DATA).
int zmNetResolve(const std::string &host, std::string *dotted);
// Replaces the resolver (tests); an empty function restores the system's.
void zmNetSetResolver(std::function<int(const std::string &host, std::string *dotted)> resolver);
// gethostname(), cleaned as every name the layer hands up (zmWinName, valid
// UTF-8); "" when it fails.
std::string zmNetHostName();
// %COMPUTERNAME%: the environment value, else the NetBIOS name of the host
// name (zmNetComputerNameOf); cleaned as every name the layer hands up
// (zmWinName, valid UTF-8).
std::string zmNetComputerName();
// The first label of a host name, cleaned, each character in its upper case
// (ß stays ß), cut on a character boundary to 15 characters as Windows
// counts them (UTF-16 units).
std::string zmNetComputerNameOf(const std::string &hostName);

// --- interfaces ------------------------------------------------------------
// Every IPv4 address of every interface, in interface order, loopback and
// duplicates included (callers apply their own rules). 0 on success, else a
// Windows error code.
ZmDword zmNetLocalIpv4(std::vector<std::string> *addresses);
// The hardware address of the first interface (by interface index) that is
// not loopback and has a non-zero address, read from <sysRoot>/class/net, in
// ipconfig's form "00-1A-2B-3C-4D-5E"; "" when there is none. Interfaces
// with a device behind them and their own permanent address come first,
// whatever their link, so that the choice is the same after every boot.
std::string zmNetMacAddress();
std::string zmNetMacAddressAt(const std::string &sysRoot);
