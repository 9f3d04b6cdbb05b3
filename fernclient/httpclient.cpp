#include "fernclient/httpclient.h"

#include <system_error>
#include <vector>

#include "common/logger.h"
#include "fernclient/localsocket.h"

namespace
{
const char *const kModule = "httpclient";
// Windows gives up a connect after about 21 s; the same bound here.
constexpr int kConnectTimeoutMs = 21000;
} // namespace

long zmSendWhole(ZmSocket s, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    size_t sent = 0;
    while (sent < len) {
        long n = zmNetSend(s, p + sent, len - sent, ZM_NET_BLOCK);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    return static_cast<long>(sent);
}

ReflectorLink::ReflectorLink(const ProxySettings &settings, LocalSocket *owner)
    : settings_(settings), owner_(owner)
{
}

ReflectorLink::~ReflectorLink()
{
    tearDown();
}

int zmConnectLogged(const char *module, const std::string &address, int port, ZmSocket *out)
{
    ZmSocket s = zmNetSocketTcp();
    if (!zmNetIsValid(s)) {
        int err = zmNetLastError();
        ZM_GWLOG(module, "Error at socket(): %ld", static_cast<long>(err));
        return err;
    }
    if (!zmNetConnect(s, address.c_str(), port, kConnectTimeoutMs)) {
        int err = zmNetLastError();
        ZM_GWLOG(module, "Error at connect(): %ld", static_cast<long>(err));
        zmNetClose(s);
        return err;
    }
    *out = s;
    return 0;
}

int ReflectorLink::connect()
{
    ZmSocket s = ZM_INVALID_SOCKET;
    int err = zmConnectLogged(kModule, settings_.reflectorAddress, settings_.reflectorPort, &s);
    return err != 0 ? err : start(s);
}

int ReflectorLink::start(ZmSocket connected)
{
    socket_ = connected;
    connected_ = true;
    ZM_GWLOG(kModule, "Tring to Write empty packet to http to initiate session");
    if (writeHeader() != 0) {
        ZM_GWLOG(kModule, "Error sending POST, disconnecting");
        owner_->closeLocal();
        return -1;
    }
    reading_ = true;
    try {
        reader_ = std::thread(reflectorReadThread, this);
    } catch (const std::system_error &e) {
        reading_ = false;
        ZM_GWLOG(kModule, "error %d creating read thread to serve connection", e.code().value());
        return -1;
    }
    ZM_GWLOG(kModule, "Read Thread created");
    return 0;
}

int ReflectorLink::writeHeader()
{
    ZM_GWLOG(kModule, "Writing POST request ");
    std::string header = std::string("POST ") + (settings_.mode == ZM_PROXY_SERVER ? "/SP" : "/CP") +
                         " HTTP/1.1\n" + "X-ZMSessionID:" + settings_.sessionId + "\n\n";
    ZM_GWLOG(kModule, "Writing POST with header: %s ", header.c_str());
    if (zmSendWhole(socket_, header.data(), header.size()) != static_cast<long>(header.size())) {
        int err = zmNetLastError();
        ZM_GWLOG(kModule, "Error writing POST header to socket %d", err);
        return err != 0 ? err : -1;
    }
    return 0;
}

bool ReflectorLink::sendControl(char c)
{
    if (zmSendWhole(socket_, &c, 1) == 1)
        return true;
    ZM_GWLOG(kModule, "Error writing to reflector %ld", static_cast<long>(zmNetLastError()));
    return false;
}

void ReflectorLink::tearDown()
{
    connected_ = false;
    if (zmNetIsValid(socket_))
        zmNetShutdown(socket_);
    if (reader_.joinable())
        reader_.join();
    if (zmNetIsValid(socket_))
        zmNetClose(socket_);
    socket_ = ZM_INVALID_SOCKET;
}

void reflectorReadThread(ReflectorLink *link)
{
    link->readLoop();
}

void ReflectorLink::readLoop()
{
    std::vector<char> buffer(ZM_RELAY_CHUNK);
    bool failed = false;
    while (connected_) {
        size_t want = owner_->isConnected() ? ZM_RELAY_CHUNK : 1;
        long n = zmNetRecv(socket_, buffer.data(), want);
        if (n <= 0) {
            ZM_GWLOG(kModule, "Error receiving, disconnecting");
            failed = true;
            break;
        }
        if (owner_->onReflectorData(buffer.data(), n) < 0) {
            ZM_GWLOG(kModule, "Error writing to local socket ");
            failed = true;
            break;
        }
    }
    // A flag cleared by the local side means it is tearing the link down.
    if (failed && connected_)
        owner_->closeLocal();
    reading_ = false;
}
