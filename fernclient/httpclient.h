// The tunnel client proxy's link to the reflector, one per pairing attempt:
//   ReflectorLink            connects, sends the session header, reads on a
//                            thread of its own and hands every byte to its
//                            LocalSocket
//   reflectorReadThread      that thread: the link's read loop
//   zmSendWhole              a send that carries on after short sends
//   zmConnectLogged          a TCP connect whose failures are logged
//   ZM_RELAY_CHUNK           the relay buffer of both directions
// The session header is "POST /SP HTTP/1.1\n" (or /CP for a client proxy),
// "X-ZMSessionID:<id>\n\n"; then single control bytes ('.', 'O', 'K'), then
// raw bytes. While the local side is not paired the link reads one byte at a
// time, so a control byte is always seen alone and nothing after it is lost.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "fernclient/options.h"
#include "zm/platform/net.h"

class LocalSocket;

constexpr size_t ZM_RELAY_CHUNK = 32000;

// The count sent: len, or less when the socket failed (the Winsock error
// is then in zmNetLastError()).
long zmSendWhole(ZmSocket s, const void *data, size_t len);

// 0 with the connected socket in *out, otherwise the Winsock error, logged
// as "Error at socket(): %ld" or "Error at connect(): %ld" under the module.
int zmConnectLogged(const char *module, const std::string &address, int port, ZmSocket *out);

class ReflectorLink;

// The link's read thread; it runs the read loop until the link fails or its
// local side tears it down.
void reflectorReadThread(ReflectorLink *link);

class ReflectorLink
{
public:
    ReflectorLink(const ProxySettings &settings, LocalSocket *owner);
    // Tears the link down when the owner has not.
    ~ReflectorLink();
    ReflectorLink(const ReflectorLink &) = delete;
    ReflectorLink &operator=(const ReflectorLink &) = delete;

    // 0 when connected, the header sent and the read thread started;
    // otherwise the Winsock error or -1.
    int connect();
    // The same on a socket that is already connected (tests, fuzzing).
    int start(ZmSocket connected);
    // 0 when the header was sent, otherwise the Winsock error.
    int writeHeader();
    // One control byte; false (logged) when the send failed.
    bool sendControl(char c);
    // Clears the flag, shuts the socket down (Linux does not end a receive of
    // another thread on close), joins the read thread, then closes.
    void tearDown();

    bool connected() const { return connected_; }
    // False once the read thread has left its loop.
    bool reading() const { return reading_; }
    ZmSocket socket() const { return socket_; }

private:
    friend void reflectorReadThread(ReflectorLink *link);
    void readLoop();

    ProxySettings settings_;
    LocalSocket *owner_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> reading_{false};
    ZmSocket socket_ = ZM_INVALID_SOCKET;
    std::thread reader_;
};
