// Socket options and server calls as Winsock offers them, for programs that
// set them one by one (the gateway's listener and its update-server link):
//   zmNetSetRecvTimeout, zmNetSetSendTimeout   SO_RCVTIMEO, SO_SNDTIMEO in
//                         milliseconds (0 or less: no limit); a blocking call
//                         that runs out fails
//   zmNetRecvTimeout, zmNetSendTimeout   the receive and send time-outs set
//                         (0: none)
//   zmNetSetDontLinger    SO_DONTLINGER: SO_LINGER off, close returns at once
//   zmNetSetReuseAddr     SO_REUSEADDR on
//   zmNetBind             a dotted address ("" any) and port
//   zmNetListenOn         listen; ZM_SOMAXCONN asks for the largest backlog
//   zmNetAcceptInheriting accept, waiting without limit whatever the
//                         listener's receive time-out (Linux would end the
//                         wait with it, Winsock does not); the new socket has
//                         the listener's time-outs and linger, as Winsock's
//                         accepted sockets have
// Each returns true, or false (-1 for accept and the time-out read) with the
// Winsock code in zmNetLastError().
#pragma once

#include <string>

#include "zm/platform/net.h"

constexpr int ZM_SOMAXCONN = 0x7fffffff;

bool zmNetSetRecvTimeout(ZmSocket s, int ms);
bool zmNetSetSendTimeout(ZmSocket s, int ms);
// Milliseconds, 0 for no limit; -1 with the Winsock code when it cannot be read.
int zmNetRecvTimeout(ZmSocket s);
int zmNetSendTimeout(ZmSocket s);
bool zmNetSetDontLinger(ZmSocket s);
bool zmNetSetReuseAddr(ZmSocket s);
bool zmNetBind(ZmSocket s, const char *dottedAddress, int port);
bool zmNetListenOn(ZmSocket s, int backlog);
ZmSocket zmNetAcceptInheriting(ZmSocket listener, std::string *peer);
