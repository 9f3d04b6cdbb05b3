#include "gateway/httptunnel/httpclient.h"

#include <mutex>
#include <string>

#include "common/cabundle.h"
#include "common/logger.h"

namespace
{
constexpr char kModule[] = "httpclient";

// The third NUL-separated field of a redirect's payload.
std::string redirectUrl(const Packet &reply)
{
    std::vector<char> payload = reply.payload;
    scramblePayload(&payload);
    std::string text(payload.begin(), payload.end());
    size_t first = text.find('\0');
    size_t second = first == std::string::npos ? first : text.find('\0', first + 1);
    if (second == std::string::npos)
        return "";
    size_t end = text.find('\0', second + 1);
    return text.substr(second + 1, end == std::string::npos ? end : end - second - 1);
}
} // namespace

// The WinHTTP session that every client with the same proxy settings
// shares, so that the kept-alive connections to the servlet serve every
// worker, the listener and a client made anew after a failure. It lives as
// long as some client holds it.
class HttpClient::Session
{
public:
    static std::shared_ptr<Session> shared(const GatewayConfig &config)
    {
        static std::mutex mu;
        static std::weak_ptr<Session> live;
        std::lock_guard<std::mutex> lock(mu);
        std::shared_ptr<Session> s = live.lock();
        if (s && s->useProxy_ == config.useProxy && s->proxyServer_ == config.proxyServer)
            return s;
        s = std::make_shared<Session>(config);
        if (!s->handle_)
            return nullptr;
        live = s;
        return s;
    }

    explicit Session(const GatewayConfig &config)
        : useProxy_(config.useProxy), proxyServer_(config.proxyServer)
    {
        handle_ = zmWinHttpOpen(
            "TunnelClient", useProxy_ ? ZM_WINHTTP_ACCESS_TYPE_NAMED_PROXY : ZM_WINHTTP_ACCESS_TYPE_NO_PROXY,
            useProxy_ ? proxyServer_.c_str() : nullptr, useProxy_ ? "<local>" : nullptr, 0);
        if (!handle_) {
            ZM_GWLOG(kModule, "Can't open http, probably not enought memory");
            logLastError();
            return;
        }
        zmWinHttpSetStatusCallback(handle_, onStatus, ZM_WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
        ZmDword protocols = ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        zmWinHttpSetOption(handle_, ZM_WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    ~Session()
    {
        if (handle_)
            zmWinHttpCloseHandle(handle_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    ZmHInternet handle() const { return handle_; }

private:
    const bool useProxy_;
    const std::string proxyServer_;
    ZmHInternet handle_ = nullptr;
};

HttpClient::HttpClient(const GatewayConfig &config) : config_(config)
{
    zmWinHttpSetCaFile(zmCaBundlePath());
    session_ = Session::shared(config_);
    if (!session_)
        return;
    connection_ = zmWinHttpConnect(session_->handle(), config_.serverHost.c_str(), config_.serverPort, 0);
    if (!connection_) {
        ZM_GWLOG(kModule, "can't connect on http ");
        logLastError();
        return;
    }
    connected_ = true;
}

HttpClient::~HttpClient()
{
    if (connection_)
        zmWinHttpCloseHandle(connection_);
    if (HttpClient *next = target_.exchange(nullptr))
        next->release();
}

void HttpClient::addRef()
{
    refs_.fetch_add(1);
}

void HttpClient::release()
{
    if (refs_.fetch_sub(1) - 1 > 0)
        return;
    ZM_GWLOG(kModule, "Unused httpclient removed");
    delete this;
}

void HttpClient::redirect(const Packet &reply)
{
    const std::string url = redirectUrl(reply);
    ZM_GWLOG(kModule, "Redirecting to url:%s", url.c_str());
    GatewayConfig moved = config_;
    moved.setServerUrl(url);
    auto *next = new HttpClient(moved);
    if (!next->connected()) {
        ZM_GWLOG(kModule, "Redirection failed, connect not succesful to the new server");
        delete next;
        return;
    }
    next->addRef(); // the link's own reference
    HttpClient *none = nullptr;
    if (!target_.compare_exchange_strong(none, next)) {
        // Another worker's redirect of this client came first; its target stays.
        ZM_GWLOG(kModule, "Client is redirected already, this redirect is dropped");
        next->release();
    }
}

HttpClient *HttpClient::followRedirects(HttpClient *current, const char *module)
{
    while (HttpClient *next = current->redirectTarget()) {
        next->addRef();
        current->release();
        ZM_GWDEBUG(module, "Using redirected client");
        current = next;
    }
    return current;
}

void HttpClient::onStatus(ZmHInternet, uintptr_t, ZmDword status, void *, ZmDword)
{
    if (status == ZM_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE)
        ZM_GWLOG(kModule, "SSL failure");
}
