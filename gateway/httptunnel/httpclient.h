// HttpClient: the gateway's connection to the server's tunnel servlet, a
// connection handle for the host and port of its settings on the WinHTTP
// session (user agent "TunnelClient", the proxy of gateway.ini with the
// "<local>" bypass, TLS 1.2 and up) that all clients with that proxy share,
// and with it the session's kept-alive connections. Making one sends nothing.
//   addRef, release     the reference count (atomic); the last release
//                       destroys the client ("Unused httpclient removed")
//   connected, disconnect   on while the handles exist and no request on them
//                       has failed; once off it stays off
//   redirect            a '^' reply: a successor client on the URL in its
//                       third field, kept as this client's redirect target
//   redirectTarget      the successor, set once
//   followRedirects     the last client of a chain, holding a reference
// The link to the successor holds one reference on it, so a successor lives
// as long as its predecessor or any other holder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "gateway/httptunnel/config.h"
#include "gateway/httptunnel/packet.h"
#include "zm/platform/winhttp.h"

class HttpClient
{
public:
    explicit HttpClient(const GatewayConfig &config);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void addRef();
    void release();
    int32_t refCount() const { return refs_.load(); }

    bool connected() const { return connected_.load(); }
    void disconnect() { connected_ = false; }

    void redirect(const Packet &reply);
    HttpClient *redirectTarget() const { return target_.load(); }
    // While current has a redirect target: takes a reference on the target,
    // releases current and logs "Using redirected client" (debug, under the
    // caller's module). The caller holds a reference on current.
    static HttpClient *followRedirects(HttpClient *current, const char *module);

    const GatewayConfig &config() const { return config_; }
    ZmHInternet connection() const { return connection_; }

    // WinHTTP's status callback: logs "SSL failure" on a secure failure.
    static void onStatus(ZmHInternet handle, uintptr_t context, ZmDword status, void *info,
                         ZmDword infoLength);

private:
    class Session;

    std::atomic<int32_t> refs_{0};
    std::atomic<bool> connected_{false};
    std::atomic<HttpClient *> target_{nullptr};
    std::shared_ptr<Session> session_;
    ZmHInternet connection_ = nullptr;
    GatewayConfig config_;
};
