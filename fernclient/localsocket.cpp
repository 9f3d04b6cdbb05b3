#include "fernclient/localsocket.h"

#include <cstdio>
#include <vector>

#include "common/logger.h"
#include "zm/platform/clock.h"
#include "zm/platform/sockopt.h"

namespace
{
const char *const kModule = "localsocket";
constexpr ZmDword kClientWaitMs = 15000;
constexpr int64_t kRelinkPauseMs = 5000;
} // namespace

LocalSocket::LocalSocket(const ProxySettings &settings) : settings_(settings)
{
    // One event per process: a name would be shared by every proxy on the
    // machine, and one session's confirmation would wake another's wait.
    event_ = zmCreateEvent(false, false);
    if (event_ == nullptr) {
        ZM_GWLOG(kModule, "error %d creating event mutex", static_cast<int>(zmPlatGetLastError()));
        return;
    }
    ZM_GWLOG(kModule, "Event mutex created");
    if (settings_.mode == ZM_PROXY_CLIENT) {
        ZmSocket s = zmNetSocketTcp();
        if (!zmNetIsValid(s)) {
            ZM_GWLOG(kModule, "Error at socket(): %ld", static_cast<long>(zmNetLastError()));
            std::printf("Cant create listen socket.Exiting\n");
            return;
        }
        // A restart must not wait for TIME_WAIT; a second listener still
        // fails to bind.
        zmNetSetReuseAddr(s);
        // The local address only (127.0.0.1 by default, "-la 0.0.0.0" for
        // every address): whoever reaches the port from the network would
        // otherwise be relayed into the supporter's session.
        if (!zmNetBind(s, settings_.localAddress.c_str(), settings_.localPort)) {
            ZM_GWLOG(kModule, "bind() failed.");
            zmNetClose(s);
            std::printf("Error on bind, the port is in use? Exiting.\n");
            return;
        }
        if (!zmNetListenOn(s, 1)) {
            ZM_GWLOG(kModule, "Error listening on socket.");
            zmNetClose(s);
            std::printf("Error on listen, the port is in use? Exiting.\n");
            return;
        }
        listen_ = s;
    }
    ready_ = true;
}

LocalSocket::~LocalSocket()
{
    if (link_) {
        link_->tearDown();
        link_.reset();
    }
    closeLocalSocket();
    if (zmNetIsValid(listen_))
        zmNetClose(listen_);
    if (event_ != nullptr)
        zmCloseEvent(event_);
}

int LocalSocket::startLinkOn(ZmSocket connected)
{
    link_ = std::make_unique<ReflectorLink>(settings_, this);
    return link_->start(connected);
}

int LocalSocket::listenPort() const
{
    return zmNetIsValid(listen_) ? zmNetLocalPort(listen_) : -1;
}

ZmSocket LocalSocket::localSocket()
{
    std::lock_guard<std::mutex> hold(localLock_);
    return local_;
}

void LocalSocket::shutdownLocal()
{
    std::lock_guard<std::mutex> hold(localLock_);
    if (zmNetIsValid(local_))
        zmNetShutdown(local_);
}

void LocalSocket::closeLocalSocket()
{
    std::lock_guard<std::mutex> hold(localLock_);
    if (zmNetIsValid(local_))
        zmNetClose(local_);
    local_ = ZM_INVALID_SOCKET;
}

void LocalSocket::dropAttempt()
{
    connected_ = false;
    // A read thread blocked on a slow local peer must not hold up the join.
    shutdownLocal();
    if (link_) {
        link_->tearDown();
        link_.reset();
    }
    zmResetEvent(event_);
    closeLocalSocket();
}

int LocalSocket::relayLoop()
{
    const bool client = settings_.mode == ZM_PROXY_CLIENT;
    std::vector<char> buffer(ZM_RELAY_CHUNK);
    for (;;) {
        // A signal left over from a failed link must not end the next wait.
        zmResetEvent(event_);
        if (client) {
            if (acceptLocal() != 0) {
                ZM_GWLOG(kModule, "Failed on accept exiting");
                return -1;
            }
            link_ = std::make_unique<ReflectorLink>(settings_, this);
            if (link_->connect() != 0) {
                ZM_GWLOG(kModule, "Failed on connect to httpserver");
                dropAttempt();
                continue;
            }
            ZM_GWLOG(kModule, "Sending connect packet");
            if (!link_->sendControl('.')) {
                ZM_GWLOG(kModule, "Failed on write to httpserver");
                dropAttempt();
                continue;
            }
        } else {
            link_ = std::make_unique<ReflectorLink>(settings_, this);
            if (link_->connect() != 0) {
                ZM_GWLOG(kModule, "Failed on connect to httpserver");
                dropAttempt();
                zmPlatSleep(kRelinkPauseMs);
                continue;
            }
        }

        if (!connected_) {
            ZM_GWLOG(kModule, "Waiting for connection confirmation");
            ZmDword result = zmWaitForSingleObject(event_, client ? kClientWaitMs : ZM_INFINITE);
            ZM_GWLOG(kModule, "Finished waiting with result %ld", static_cast<long>(result));
            if (result != ZM_WAIT_OBJECT_0)
                ZM_GWLOG(kModule, "Waiting for connected event interrupted with result %ld and error %ld",
                         static_cast<long>(result), static_cast<long>(zmPlatGetLastError()));
            if (!connected_) {
                ZM_GWLOG(kModule, "Remote connection failed");
                dropAttempt();
                // A reflector that accepts and closes at once, or refuses the
                // session, would otherwise get a tight loop of connections.
                if (!client)
                    zmPlatSleep(kRelinkPauseMs);
                continue;
            }
        }

        ZmSocket local = localSocket();
        ZmSocket remote = link_->socket();
        for (;;) {
            long n = zmNetRecv(local, buffer.data(), buffer.size());
            if (n <= 0) {
                ZM_GWLOG(kModule, "Disconnecting all and start from begin");
                break;
            }
            if (zmSendWhole(remote, buffer.data(), static_cast<size_t>(n)) != n) {
                ZM_GWLOG(kModule, "Error writing to reflector %ld", static_cast<long>(zmNetLastError()));
                ZM_GWLOG(kModule, "Disconnecting all and start from begin");
                break;
            }
        }
        dropAttempt();
    }
}

int LocalSocket::onReflectorData(const char *bytes, long length)
{
    if (!connected_) {
        const char c = length > 0 ? bytes[0] : '\0';
        if (settings_.mode == ZM_PROXY_SERVER && c == '.') {
            ZM_GWLOG(kModule, "Received connect command, try to connect");
            if (connectLocal() == 0) {
                ZM_GWLOG(kModule, "Connection successfull sending OK");
                link_->sendControl('O');
                connected_ = true;
                zmSetEvent(event_);
            } else {
                ZM_GWLOG(kModule, "Connection unsuccessfull sending KO");
                link_->sendControl('K');
            }
            return 0;
        }
        if (settings_.mode == ZM_PROXY_CLIENT && c == 'O') {
            ZM_GWLOG(kModule, "Received OK to connection packet");
            setConnectedRemote();
            return 0;
        }
        if (settings_.mode == ZM_PROXY_CLIENT && c == 'K') {
            ZM_GWLOG(kModule, "Received KO to connection packet");
            setConnectionRefused();
            return 0;
        }
        ZM_GWLOG(kModule, "Received normal packet, but socket not connected");
        return -1;
    }
    if (zmSendWhole(localSocket(), bytes, static_cast<size_t>(length)) != length) {
        ZM_GWLOG(kModule, "Error sending packet to local socket that should be connected, error:%ld",
                 static_cast<long>(zmNetLastError()));
        return -1;
    }
    return 0;
}

int LocalSocket::acceptLocal()
{
    ZM_GWLOG(kModule, "Waiting for local client to connect...");
    ZmSocket s = zmNetAccept(listen_, nullptr);
    if (!zmNetIsValid(s)) {
        ZM_GWLOG(kModule, "accept failed: %d", zmNetLastError());
        zmNetClose(listen_);
        listen_ = ZM_INVALID_SOCKET;
        return -1;
    }
    ZM_GWLOG(kModule, "Local Client connected.\n");
    std::lock_guard<std::mutex> hold(localLock_);
    local_ = s;
    return 0;
}

int LocalSocket::connectLocal()
{
    ZmSocket s = ZM_INVALID_SOCKET;
    int err = zmConnectLogged(kModule, settings_.localAddress, settings_.localPort, &s);
    if (err != 0)
        return err;
    ZM_GWLOG(kModule, "Successfully Connected to local server");
    std::lock_guard<std::mutex> hold(localLock_);
    local_ = s;
    return 0;
}

void LocalSocket::setConnectedRemote()
{
    ZM_GWLOG(kModule, "setConnectedRemote called");
    connected_ = true;
    zmSetEvent(event_);
}

void LocalSocket::setConnectionRefused()
{
    ZM_GWLOG(kModule, "setConnectionRefused called");
    connected_ = false;
    // The main thread closes the viewer's socket once its wait ends.
    shutdownLocal();
    zmSetEvent(event_);
}

void LocalSocket::closeLocal()
{
    ZM_GWLOG(kModule, "Called close on local socket");
    if (connected_.exchange(false))
        shutdownLocal();
    else
        zmSetEvent(event_);
}
