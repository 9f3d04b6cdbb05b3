// The tunnel client proxy's local side and its main loop:
//   LocalSocket          the local connection (the viewer of a client proxy,
//                        the VNC server of a server proxy), the client
//                        proxy's listening socket, the connection event and
//                        the current ReflectorLink
//   relayLoop            link, wait for the pairing, relay local bytes to the
//                        reflector; every failure tears the attempt down and
//                        starts again
//   onReflectorData      the link's read thread: control bytes while not
//                        paired, then bytes for the local connection
// Threads: the main thread owns the local socket and closes it; the read
// thread only shuts it down (closeLocal, setConnectionRefused), so a number
// is never closed under a receive of the other thread and then reused. The
// connected flag is atomic and the socket is handed over under a lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "fernclient/httpclient.h"
#include "fernclient/options.h"
#include "zm/platform/event.h"
#include "zm/platform/net.h"

class LocalSocket
{
public:
    // Creates the event and, for a client proxy, the listening socket on the
    // local address and port; failures are printed and logged and leave the
    // object not ready.
    explicit LocalSocket(const ProxySettings &settings);
    ~LocalSocket();
    LocalSocket(const LocalSocket &) = delete;
    LocalSocket &operator=(const LocalSocket &) = delete;

    bool ready() const { return ready_; }
    // -1 when the client proxy's accept fails; a server proxy never returns.
    int relayLoop();

    // 0, or -1 when the link should end.
    int onReflectorData(const char *bytes, long length);
    // 0 when a viewer connected; -1 when accept failed (the listening socket
    // is then closed).
    int acceptLocal();
    // 0 when connected to the local server, otherwise the Winsock error.
    int connectLocal();
    void setConnectedRemote();
    void setConnectionRefused();
    void closeLocal();

    bool isConnected() const { return connected_; }
    // The port the client proxy listens on (-1 without a listener).
    int listenPort() const;

    // A link on a socket that is already connected, as relayLoop would make
    // it (fuzzing and tests drive the read side this way).
    int startLinkOn(ZmSocket connected);
    ReflectorLink *link() { return link_.get(); }
    // Tears the attempt down: local socket shut down, link torn down, event
    // reset, local socket closed.
    void dropAttempt();

private:
    ZmSocket localSocket();
    void shutdownLocal();
    void closeLocalSocket();

    ProxySettings settings_;
    bool ready_ = false;
    ZmEvent event_ = nullptr;
    ZmSocket listen_ = ZM_INVALID_SOCKET;
    std::atomic<bool> connected_{false};
    std::mutex localLock_;
    ZmSocket local_ = ZM_INVALID_SOCKET;
    std::unique_ptr<ReflectorLink> link_;
};
