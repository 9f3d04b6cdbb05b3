// WinHTTP's synchronous calls on the libcurl core's handle pairs and hop
// rules (curlpair.h). A request drives its easy handle through the pair's
// multi handle, so that each call (send, receive the headers, read the body)
// runs the transfer only as far as that call needs and can tell a stalled
// send from a stalled receive. The pair goes back to its connection's cache
// when the request is closed; curl keeps the live connection in it for the
// next request.
#include "zm/platform/winhttp.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/linux/curlpair.h"
#include "platform/linux/httpresponse.h"
#include "zm/platform/curlcore.h"
#include "zm/platform/pace.h"
#include "zm/platform/winerror.h"

namespace
{
using Clock = std::chrono::steady_clock;

// A paused transfer keeps at most this much unread body in memory.
constexpr size_t kBufferHigh = 256 * 1024;
constexpr size_t kBufferLow = 64 * 1024;
constexpr size_t kIdleHandles = 32;
// A session's redirect rules as WinHTTP sets them by default: at most ten
// hops, and the body of an answer that is followed drained up to 1 MiB, so
// that its connection carries the next hop.
constexpr int kMaxRedirects = 10;
constexpr size_t kDrainMax = 1 << 20;

struct Timeouts {
    int resolveMs = 0, connectMs = 60000, sendMs = 30000, receiveMs = 30000;
};

std::mutex g_settingsMu;
Timeouts g_defaultTimeouts;
std::string g_caFile;
std::atomic<bool> g_ownExchanges{true};
// Counts the changes of what a request's route is made of (the CA file, a
// session's protocol versions), so that a route kept for a connection handle
// is known to be current.
std::atomic<uint64_t> g_routeGeneration{1};

Timeouts defaultTimeouts()
{
    std::lock_guard<std::mutex> lock(g_settingsMu);
    return g_defaultTimeouts;
}

std::string caFile()
{
    std::lock_guard<std::mutex> lock(g_settingsMu);
    return g_caFile;
}

bool fail(ZmDword code)
{
    zmPlatSetLastError(code);
    return false;
}

bool ok()
{
    zmPlatSetLastError(0);
    return true;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ';' || c == ' ' || c == '\t' || c == ',') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// '*' matches any run of characters; the rest compares without case.
bool wildcard(const char *p, const char *s)
{
    if (*p == '\0')
        return *s == '\0';
    if (*p == '*')
        return wildcard(p + 1, s) || (*s && wildcard(p, s + 1));
    return *s &&
           std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*s)) &&
           wildcard(p + 1, s + 1);
}

// --- handles -----------------------------------------------------------------

struct Callback {
    ZmWinHttpStatusCallback fn = nullptr;
    ZmDword flags = 0;
};

struct SessionState {
    std::mutex mu;
    std::string userAgent;
    bool proxied = false;
    std::string proxyAll, proxyHttp, proxyHttps; // "host:port"
    std::vector<std::string> bypass;
    Timeouts timeouts;
    long tlsMin = CURL_SSLVERSION_TLSv1_2;
    long tlsMax = CURL_SSLVERSION_MAX_DEFAULT;

    // The idle handle pairs of the session's requests, each with the live
    // connection its last request left in its cache, shared by every
    // connection handle of the session (as WinHTTP pools a session's
    // connections): a connection handle made anew goes on on the kept-alive
    // connections. A request takes the pair that last went to its server,
    // else a fresh one; the least recently used beyond kIdleHandles close.
    // A pair with a link (the layer's own exchanges) is kept under its
    // link's key and serves only requests of that key.
    struct Idle {
        std::string server; // "host:port" of the connection handle, or a link's key
        bool linked = false;
        std::unique_ptr<ZmCurlPair> pair;
    };
    std::mutex poolMu;
    std::vector<Idle> idle;

    std::unique_ptr<ZmCurlPair> takeIdle(const std::string &server, bool linked)
    {
        std::lock_guard<std::mutex> lock(poolMu);
        for (size_t i = idle.size(); i-- > 0;) {
            if (idle[i].server != server || idle[i].linked != linked)
                continue;
            std::unique_ptr<ZmCurlPair> p = std::move(idle[i].pair);
            idle.erase(idle.begin() + static_cast<long>(i));
            return p;
        }
        return nullptr;
    }
    std::unique_ptr<ZmCurlPair> take(const std::string &server)
    {
        std::unique_ptr<ZmCurlPair> p = takeIdle(server, false);
        return p ? std::move(p) : ZmCurlPair::make();
    }
    // A kept link for that key, or null.
    std::unique_ptr<ZmCurlPair> takeLink(const std::string &key) { return takeIdle(key, true); }
    // p keeps the options of its last request, or its link.
    void give(const std::string &server, std::unique_ptr<ZmCurlPair> p)
    {
        std::unique_ptr<ZmCurlPair> oldest; // closed once the lock is let go
        std::lock_guard<std::mutex> lock(poolMu);
        if (idle.size() >= kIdleHandles) {
            oldest = std::move(idle.front().pair);
            idle.erase(idle.begin());
        }
        const bool linked = p->linked();
        idle.push_back({server, linked, std::move(p)});
    }

    // The proxy for a request to host over scheme, "" for a direct one.
    std::string proxyFor(const std::string &host, bool secure)
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!proxied)
            return "";
        for (const std::string &entry : bypass) {
            if (entry == "<local>" ? host.find('.') == std::string::npos
                                   : wildcard(entry.c_str(), host.c_str()))
                return "";
        }
        const std::string &specific = secure ? proxyHttps : proxyHttp;
        return specific.empty() ? proxyAll : specific;
    }
};

struct OwnRoute;

struct ConnectionState {
    std::shared_ptr<SessionState> session;
    std::string host;
    int port = 0;
    std::string server; // "host:port", the key of the session's idle pairs
    // The route of the last request, for the next one to the same object
    // (threads share a connection handle).
    std::mutex routeMu;
    std::shared_ptr<const OwnRoute> route;
};

enum class Kind { Session, Connection, Request };

struct Transfer;

} // namespace

struct ZmInternetRec {
    Kind kind;
    Callback callback;
    std::shared_ptr<SessionState> session;
    std::shared_ptr<ConnectionState> connection;
    std::unique_ptr<Transfer> transfer; // requests
};

namespace
{

// One request and, once sent, its transfer.
struct Transfer {
    ZmInternetRec *handle = nullptr;
    std::shared_ptr<ConnectionState> conn;
    std::string verb, path; // of the hop under way
    bool secure = false, refresh = false;
    Timeouts timeouts;
    std::string serverUser, serverPassword, proxyUser, proxyPassword;
    bool serverAuth = false, proxyAuth = false;

    // The hops of a redirected request: each send starts again as the
    // request was opened; a redirect moves the hop's verb, path, scheme and
    // server.
    std::string openedVerb, openedPath;
    bool openedSecure = false;
    bool redirected = false; // the hop under way is not the one opened
    std::string hopHost;     // its server, as the URL writes it
    int hopPort = 0;
    std::string hopServer;   // "host:port"
    bool leftServer = false; // a hop went to another server than the opened one
    int redirects = 0;

    // the transfer under way
    std::unique_ptr<ZmCurlPair> pair;
    bool added = false;
    std::string body;
    std::vector<std::string> requestHeaders;
    curl_slist *headerList = nullptr;
    bool sent = false, connected = false, finished = false, paused = false;
    // The last step went as far as the socket let it: the next one waits for
    // the socket first instead of looking at it in vain.
    bool waitFirst = false;
    CURLcode result = CURLE_OK;
    // The answer to the caller's send (its head and body, and those of the
    // hops of a redirect) is waited for at the pace of the receive time-out
    // (ZmPace) over the time the layer waits for it, summed over the
    // calls that read it: a server that stalls or trickles runs out of it, a
    // caller that works between its reads spends none of it.
    uint64_t answerBytes = 0;
    Clock::duration answerWaited{};
    ZmPace answerPace;

    // the layer's own exchange on a link (own), when the request needs no more
    bool own = false;
    bool reusedLink = false;               // the link carried an earlier request
    bool spoiled = false;                  // the link cannot carry another request
    std::shared_ptr<const OwnRoute> route; // where the link goes
    std::string request;                   // the request's bytes, for one more send on a new link
    size_t bodyAt = 0;                     // where its body starts in them
    std::unique_ptr<ZmHttpResponse> response;

    // the response
    bool headersDone = false;
    bool statusNext = true; // the next header line libcurl gives is a status line
    long status = 0;
    std::string statusLine;
    std::vector<std::string> headers; // "Name: value" of the final response
    std::string data;
    size_t readPos = 0;

    ~Transfer() { stop(); }

    // Ends the transfer under way: its pair or link goes back to the session.
    void stop();

    size_t unread() const { return data.size() - readPos; }
    // "host:port" of the hop's server, the key of the session's idle pairs.
    const std::string &server() const { return redirected ? hopServer : conn->server; }
    // Server credentials go only to the server they were set for.
    bool authToServer() const { return serverAuth && !leftServer; }
};

// The status a caller reads: the number after the status line's first blank.
long statusOf(const std::string &statusLine)
{
    size_t blank = statusLine.find(' ');
    return blank == std::string::npos ? 0 : std::atol(statusLine.c_str() + blank + 1);
}

size_t onHeader(char *bytes, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<Transfer *>(userdata);
    size_t n = size * count;
    t->answerBytes += n;
    if (t->headersDone)
        return n; // trailers
    std::string line(bytes, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (t->statusNext) {
        // The first line of an answer, whatever case libcurl let it begin with.
        t->statusNext = false;
        t->status = statusOf(line);
        t->statusLine = line;
        t->headers.clear();
    } else if (line.empty()) {
        // An interim answer (1xx) is followed by the real one.
        t->statusNext = true;
        if (t->status >= 200)
            t->headersDone = true;
    } else {
        t->headers.push_back(line);
    }
    return n;
}

size_t onBody(char *bytes, size_t size, size_t count, void *userdata)
{
    auto *t = static_cast<Transfer *>(userdata);
    size_t n = size * count;
    t->headersDone = true;
    if (t->unread() >= kBufferHigh) {
        t->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (t->readPos > 0 && t->readPos >= t->data.size() / 2) {
        t->data.erase(0, t->readPos);
        t->readPos = 0;
    }
    t->data.append(bytes, n);
    t->answerBytes += n;
    return n;
}

int onProgress(void *userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *t = static_cast<Transfer *>(userdata);
    if (ulnow >= static_cast<curl_off_t>(t->body.size()) && t->connected)
        t->sent = true;
    return 0;
}

int onConnected(void *userdata, char *, char *, int, int)
{
    static_cast<Transfer *>(userdata)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// Host and port of "host[:port]" (a proxy), port 80 when missing.
void splitHostPort(const std::string &text, std::string *host, int *port)
{
    size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(']', colon) == std::string::npos) {
        *host = text.substr(0, colon);
        *port = std::atoi(text.c_str() + colon + 1);
    } else {
        *host = text;
        *port = 80;
    }
}

// The object name as a URL path: a leading '/', and blanks, controls and
// bytes above 127 escaped as WinHTTP escapes them.
std::string escapePath(const std::string &object)
{
    std::string out = object.empty() || object[0] != '/' ? "/" : "";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : object) {
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isTlsError(CURLcode code)
{
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return true;
    default:
        return false;
    }
}

ZmDword errorOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ZM_ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ZM_ERROR_WINHTTP_TIMEOUT;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ZM_ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return ZM_ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
        return ZM_ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ZM_ERROR_WINHTTP_INVALID_URL;
    default:
        return isTlsError(code) ? ZM_ERROR_WINHTTP_SECURE_FAILURE : ZM_ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

// The secure-failure flags WinHTTP would report, from OpenSSL's verdict on
// the chain; libcurl checks the host name itself and says so in its text.
ZmDword secureFlags(CURL *easy, CURLcode code, const char *errorText)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CACERT_BADFILE)
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    if (std::strstr(errorText, "host name") || std::strstr(errorText, "hostname"))
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    long verify = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    switch (verify) {
    case 62: // host name mismatch
    case 64: // IP address mismatch
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
    case 9:  // not yet valid
    case 10: // expired
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
    case 23: // revoked
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
    case 2:  // issuer unknown
    case 18: // self-signed leaf
    case 19: // self-signed in chain
    case 20: // local issuer unknown
    case 21: // cannot verify the leaf
    case 27: // untrusted
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
    default:
        return ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    }
}

void notifySecureFailure(Transfer *t, ZmDword flags)
{
    const Callback &cb = t->handle->callback;
    if (cb.fn && (cb.flags & ZM_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE))
        cb.fn(t->handle, 0, ZM_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, &flags, sizeof flags);
}

// The transfer ended: the thread's last error when it failed, true when it
// succeeded. A refused CONNECT at a proxy is its answer to this request, as
// WinHTTP reports it.
bool settle(Transfer *t)
{
    if (t->result == CURLE_OK)
        return true;
    long connectCode = 0;
    curl_easy_getinfo(t->pair->easy(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode >= 300 && !t->headersDone) {
        t->status = connectCode;
        t->statusLine = "HTTP/1.1 " + std::to_string(connectCode);
        t->headers.clear();
        t->headersDone = t->sent = true;
        t->result = CURLE_OK;
        return true;
    }
    if (isTlsError(t->result))
        notifySecureFailure(t, secureFlags(t->pair->easy(), t->result, t->pair->errorText()));
    return fail(errorOf(t->result));
}

enum class Until { Sent, Headers, Data };

bool reached(const Transfer *t, Until until)
{
    switch (until) {
    case Until::Sent:
        return t->sent || t->headersDone;
    case Until::Headers:
        return t->headersDone;
    case Until::Data:
        return t->unread() > 0;
    }
    return false;
}

// Where a request goes and with which of its session's settings.
struct Route {
    ZmCurlHop hop;
    std::string proxy; // "host:port", "" for a direct request
    long tls = 0;
    std::string userAgent;
    std::string urlHost; // the host as the URL writes it ("[...]" for IPv6)
    std::string path;    // the object name as the URL writes it
};

// A host as a URL writes it: an IPv6 address in brackets.
std::string urlHostOf(const std::string &host)
{
    bool v6 = host.find(':') != std::string::npos && host[0] != '[';
    return v6 ? "[" + host + "]" : host;
}

Route routeOf(const Transfer *t)
{
    SessionState &s = *t->conn->session;
    Route r;
    int port = t->redirected ? t->hopPort : t->conn->port;
    if (port == 0)
        port = static_cast<int>(t->secure ? ZM_INTERNET_DEFAULT_HTTPS_PORT : ZM_INTERNET_DEFAULT_HTTP_PORT);
    const std::string &host = t->redirected ? t->hopHost : t->conn->host;
    r.urlHost = urlHostOf(host);
    r.path = escapePath(t->path);
    r.hop.url =
        std::string(t->secure ? "https://" : "http://") + r.urlHost + ":" + std::to_string(port) + r.path;
    r.hop.host = host;
    r.hop.port = port;
    r.hop.caFile = caFile();
    r.proxy = s.proxyFor(host, t->secure);
    if (!r.proxy.empty()) {
        int proxyPort = 80;
        splitHostPort(r.proxy, &r.hop.proxyHost, &proxyPort);
        r.hop.proxyPort = proxyPort;
        r.hop.proxyAuth = t->proxyAuth;
        r.hop.proxyUser = t->proxyUser;
        r.hop.proxyPassword = t->proxyPassword;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    r.tls = s.tlsMin | s.tlsMax;
    r.userAgent = s.userAgent;
    return r;
}

// --- the layer's own exchanges ------------------------------------------------

// Header lines libcurl writes, replaces or drops itself: a request that
// brings one of them goes through libcurl.
bool leftToLibcurl(const std::string &line)
{
    static const char *const kNames[] = {"Host",
                                         "User-Agent",
                                         "Accept",
                                         "Expect",
                                         "Content-Type",
                                         "Content-Length",
                                         "Transfer-Encoding",
                                         "Connection",
                                         "Authorization",
                                         "Proxy-Authorization",
                                         "Proxy-Connection",
                                         "Cookie",
                                         "Pragma",
                                         "Cache-Control",
                                         "TE",
                                         "Accept-Encoding",
                                         "Referer",
                                         "Range",
                                         "Upgrade"};
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t;", 0) < colon ||
        line.find_first_not_of(" \t", colon + 1) == std::string::npos)
        return true; // libcurl would drop or rewrite it
    for (const char *name : kNames)
        if (std::strlen(name) == colon && strncasecmp(line.c_str(), name, colon) == 0)
            return true;
    return false;
}

// Whether libcurl would send the URL's path and host as the layer writes
// them: no fragment, no dot segment (libcurl removes those), a plain host.
bool plainTarget(const std::string &host, const std::string &path)
{
    if (host.empty() || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789.-_:[]") != std::string::npos)
        return false;
    if (path.find_first_of("#\\") != std::string::npos)
        return false;
    const std::string segments = path.substr(0, path.find('?'));
    for (size_t at = 0; at < segments.size();) {
        size_t end = segments.find('/', at + 1);
        std::string seg =
            segments.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (seg == "." || seg == "..")
            return false;
        if (end == std::string::npos)
            break;
        at = end;
    }
    return true;
}

// The start of a request as libcurl writes it for the same settings: the
// request line, Host, User-Agent and the no-cache lines, up to the
// caller's own header lines.
std::string ownHead(const std::string &verb, bool secure, bool refresh, const Route &r)
{
    const bool defaultPort =
        r.hop.port == (secure ? ZM_INTERNET_DEFAULT_HTTPS_PORT : ZM_INTERNET_DEFAULT_HTTP_PORT);
    std::string out;
    out.reserve(128 + r.path.size() + r.userAgent.size());
    out += verb;
    out += ' ';
    out += r.path;
    out += " HTTP/1.1\r\nHost: ";
    out += r.urlHost;
    if (!defaultPort) {
        out += ':';
        out += std::to_string(r.hop.port);
    }
    out += "\r\n";
    if (!r.userAgent.empty()) {
        out += "User-Agent: ";
        out += r.userAgent;
        out += "\r\n";
    }
    if (refresh)
        out += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    return out;
}

// What a connection handle's requests to one object name share on the
// layer's own road: their route, whether it is open to them (straight to
// the server, a target libcurl would send as it stands) and the key of the
// kept links they may use. Kept on the handle while the settings it was made
// of stand; it holds no request's credentials.
struct OwnRoute {
    std::string object; // the object name as the caller gave it
    bool secure = false;
    uint64_t generation = 0;
    Route route;
    bool direct = false;
    std::string linkKey;
    // The start of the request that made it, for the next of the same verb.
    std::string headVerb;
    bool headRefresh = false;
    std::string head;
};

std::shared_ptr<const OwnRoute> ownRouteOf(const Transfer *t)
{
    ConnectionState &c = *t->conn;
    const uint64_t generation = g_routeGeneration.load();
    // The handle keeps the route of its own server; a redirected hop's is made for it alone.
    if (!t->redirected) {
        std::lock_guard<std::mutex> lock(c.routeMu);
        if (c.route && c.route->generation == generation && c.route->secure == t->secure &&
            c.route->object == t->path)
            return c.route;
    }
    auto made = std::make_shared<OwnRoute>();
    made->object = t->path;
    made->secure = t->secure;
    made->generation = generation;
    made->route = routeOf(t);
    ZmCurlHop &hop = made->route.hop;
    hop.proxyAuth = false;
    hop.proxyUser.clear();
    hop.proxyPassword.clear();
    const Route &r = made->route;
    made->direct = r.proxy.empty() && plainTarget(r.urlHost, r.path);
    made->linkKey =
        hop.url.substr(0, hop.url.size() - r.path.size()) + "\n" + hop.caFile + "\n" + std::to_string(r.tls);
    made->headVerb = t->verb;
    made->headRefresh = t->refresh;
    made->head = ownHead(t->verb, t->secure, t->refresh, r);
    if (!t->redirected) {
        std::lock_guard<std::mutex> lock(c.routeMu);
        c.route = made;
    }
    return made;
}

void Transfer::stop()
{
    if (own) {
        // Only a link whose answer was read to its end goes on.
        if (pair && finished && result == CURLE_OK && !spoiled && response && response->keepAlive())
            conn->session->give(route->linkKey, std::move(pair));
        pair.reset();
        response.reset();
        own = false;
        return;
    }
    if (pair && added)
        curl_multi_remove_handle(pair->multi(), pair->easy());
    added = false;
    // The pair keeps its options for the next request to the same place
    // (prepare); the header list it points at goes now.
    if (pair) {
        curl_easy_setopt(pair->easy(), CURLOPT_HTTPHEADER, nullptr);
        conn->session->give(server(), std::move(pair));
    }
    curl_slist_free_all(headerList);
    headerList = nullptr;
}

// A request the layer can write and read itself on a direct route: GET or
// POST, no server credentials, nothing libcurl would add.
bool ownRequestFits(const Transfer *t)
{
    if (!g_ownExchanges.load(std::memory_order_relaxed) || t->authToServer() ||
        (t->verb != "POST" && t->verb != "GET"))
        return false;
    for (const std::string &line : t->requestHeaders)
        if (leftToLibcurl(line))
            return false;
    return true;
}

// The request's bytes as libcurl writes them for the same settings.
std::string ownRequest(const Transfer *t, const char *body, size_t bodyLength)
{
    const OwnRoute &route = *t->route;
    const bool post = t->verb == "POST";
    const bool kept = route.headVerb == t->verb && route.headRefresh == t->refresh;
    const std::string made = kept ? std::string() : ownHead(t->verb, t->secure, t->refresh, route.route);
    const std::string &head = kept ? route.head : made;
    size_t size = head.size() + 32 + (post ? bodyLength : 0);
    for (const std::string &line : t->requestHeaders)
        size += line.size() + 2;
    std::string out;
    out.reserve(size);
    out += head;
    for (const std::string &line : t->requestHeaders) {
        out += line;
        out += "\r\n";
    }
    if (post) {
        char digits[24];
        out += "Content-Length: ";
        out.append(digits, std::to_chars(digits, digits + sizeof digits, bodyLength).ptr);
        out += "\r\n\r\n";
        out.append(body, bodyLength);
    } else {
        out += "\r\n";
    }
    return out;
}

// A new link for the request: libcurl connects on the hop's rules.
CURLcode openLink(Transfer *t)
{
    t->pair = ZmCurlPair::make();
    if (!t->pair)
        return CURLE_OUT_OF_MEMORY;
    std::string error;
    CURLcode rc = t->pair->setHop(t->route->route.hop, &error);
    if (rc != CURLE_OK)
        return rc;
    curl_easy_setopt(t->pair->easy(), CURLOPT_SSLVERSION, t->route->route.tls);
    return t->pair->connectLink(std::max(t->timeouts.connectMs, 0), !t->secure);
}

// Sends the request on the session's kept link to its server (unless
// fresh), else on a new one; a kept link that fails the send is replaced
// once, by a new one.
bool sendOwn(Transfer *t, bool fresh)
{
    t->pair = fresh ? nullptr : t->conn->session->takeLink(t->route->linkKey);
    t->reusedLink = t->pair != nullptr;
    t->spoiled = false;
    for (;;) {
        CURLcode rc = t->pair ? CURLE_OK : openLink(t);
        bool answered = false;
        if (rc == CURLE_OK)
            rc = t->pair->sendLink(t->request.data(), t->request.size(), t->timeouts.sendMs, &answered);
        if (rc == CURLE_OK) {
            t->sent = true;
            // The server answered before it took the whole request: the link
            // can carry no other.
            t->spoiled = answered;
            t->response = std::make_unique<ZmHttpResponse>();
            return true;
        }
        if (t->reusedLink && rc != CURLE_OPERATION_TIMEDOUT) {
            t->pair.reset();
            t->reusedLink = false;
            continue;
        }
        t->finished = true;
        t->result = rc;
        t->spoiled = true;
        if (!t->pair)
            return fail(ZM_ERROR_NOT_ENOUGH_MEMORY);
        return settle(t);
    }
}

// Counts the time the layer waits for an answer into its transfer's
// answerWaited, from start to stop or the end of the call.
class AnswerWait
{
public:
    AnswerWait(Transfer *t, bool counting) : t_(t), counting_(counting), from_(Clock::now()) {}
    ~AnswerWait() { stop(); }
    AnswerWait(const AnswerWait &) = delete;
    AnswerWait &operator=(const AnswerWait &) = delete;

    void start()
    {
        if (!counting_)
            from_ = Clock::now();
        counting_ = true;
    }
    void stop()
    {
        if (counting_)
            t_->answerWaited += Clock::now() - from_;
        counting_ = false;
    }
    // What is left of the answer's time, with the bytes that came so far.
    int leftMs()
    {
        const Clock::duration at = t_->answerWaited + (counting_ ? Clock::now() - from_ : Clock::duration{});
        t_->answerPace.moved(t_->answerBytes, at);
        return t_->answerPace.leftMs(at);
    }

private:
    Transfer *t_;
    bool counting_;
    Clock::time_point from_;
};

// What the answer read so far tells the transfer.
void absorb(Transfer *t)
{
    ZmHttpResponse &r = *t->response;
    if (r.headersDone() && !t->headersDone) {
        t->headersDone = true;
        r.takeHead(&t->statusLine, &t->headers);
        t->status = statusOf(t->statusLine);
    }
    if (t->finished)
        return;
    if (r.state() == ZmHttpResponse::State::Done) {
        t->finished = true;
        t->result = CURLE_OK;
    } else if (r.state() == ZmHttpResponse::State::Failed) {
        t->finished = true;
        t->result = r.error();
        t->spoiled = true;
    }
}

// drive() for the layer's own exchange: reads the answer only as far as the
// caller needs it, so a large body is never held whole.
bool driveOwn(Transfer *t, Until until)
{
    char buffer[16384];
    AnswerWait wait(t, true);
    for (;;) {
        if (reached(t, until))
            return true;
        if (t->finished)
            return settle(t);
        // What came has all been read: the buffer starts again, so that a
        // long body never piles up.
        if (t->readPos == t->data.size()) {
            t->data.clear();
            t->readPos = 0;
        }
        size_t got = 0;
        const int left = wait.leftMs();
        CURLcode rc = left == 0 ? CURLE_OPERATION_TIMEDOUT
                                : t->pair->receiveLink(buffer, sizeof buffer, &got, std::max(left, 0));
        t->answerBytes += got;
        if (rc == CURLE_OK && got > 0) {
            if (t->response->feed(buffer, got, &t->data) < got)
                t->spoiled = true; // bytes past the answer
        } else if (rc != CURLE_OPERATION_TIMEDOUT && !t->response->started() && t->reusedLink) {
            // The kept connection was gone before it answered: once more on a new one.
            t->pair.reset();
            t->sent = false;
            // The new link's connect and send are no wait for the answer.
            wait.stop();
            if (!sendOwn(t, true))
                return false;
            wait.start();
            continue;
        } else if (rc == CURLE_OK) {
            t->spoiled = true;
            t->response->close();
        } else {
            t->spoiled = true;
            t->finished = true;
            t->result = rc;
        }
        absorb(t);
    }
}

// Runs the transfer until it has come as far as `until` wants or has ended;
// false with the last error when it failed or ran out of time: the connect
// is bounded by libcurl's connect time-out, the request by the pace of the
// send time-out from the connect, the answer by that of its receive
// time-out (AnswerWait).
bool drive(Transfer *t, Until until)
{
    if (t->own)
        return driveOwn(t, until);
    AnswerWait wait(t, t->sent);
    auto sendFrom = Clock::now();
    ZmPace sendPace(t->timeouts.sendMs);
    bool wasConnected = t->connected;
    // The request's bytes that have gone; the whole request marks it sent.
    auto uploaded = [t] {
        curl_off_t up = 0;
        curl_easy_getinfo(t->pair->easy(), CURLINFO_SIZE_UPLOAD_T, &up);
        if (t->connected && up >= static_cast<curl_off_t>(t->body.size()))
            t->sent = true;
        return up;
    };
    for (;;) {
        if (reached(t, until))
            return true;
        if (t->finished)
            return settle(t);
        if (t->connected != wasConnected) {
            wasConnected = t->connected;
            sendFrom = Clock::now();
            sendPace = ZmPace(t->timeouts.sendMs);
        }
        const curl_off_t up = uploaded();
        if (t->sent)
            wait.start();
        int timeLeft = 0;
        if (t->sent) {
            timeLeft = wait.leftMs();
        } else {
            const Clock::duration at = Clock::now() - sendFrom;
            sendPace.moved(static_cast<uint64_t>(std::max<curl_off_t>(up, 0)), at);
            timeLeft = sendPace.leftMs(at);
        }
        if (t->connected && timeLeft == 0) {
            t->finished = true;
            t->result = CURLE_OPERATION_TIMEDOUT;
            curl_multi_remove_handle(t->pair->multi(), t->pair->easy());
            t->added = false;
            continue;
        }
        if (t->waitFirst)
            curl_multi_poll(t->pair->multi(), nullptr, 0, 50, nullptr);
        t->waitFirst = false;
        int running = 0;
        if (curl_multi_perform(t->pair->multi(), &running) != CURLM_OK) {
            t->finished = true;
            t->result = CURLE_OUT_OF_MEMORY;
            continue;
        }
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(t->pair->multi(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                t->finished = true;
                t->result = msg->data.result;
                if (t->result == CURLE_OK)
                    t->sent = t->headersDone = true;
            }
        }
        uploaded();
        if (reached(t, until) || t->finished) {
            t->waitFirst = running > 0 && !t->finished && !t->paused;
            continue;
        }
        curl_multi_poll(t->pair->multi(), nullptr, 0, 50, nullptr);
    }
}

// Body bytes are taken: a transfer paused for room goes on.
void consumed(Transfer *t, size_t n)
{
    t->readPos += n;
    if (t->paused && t->unread() < kBufferLow) {
        t->paused = false;
        t->waitFirst = false;
        curl_easy_pause(t->pair->easy(), CURLPAUSE_CONT);
    }
}

// True when the handle is one of that kind; else the last error says why.
bool isKind(ZmHInternet h, Kind kind)
{
    if (!h)
        return fail(ZM_ERROR_INVALID_HANDLE);
    if (h->kind != kind)
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return true;
}

Transfer *requestOf(ZmHInternet h)
{
    return isKind(h, Kind::Request) ? h->transfer.get() : nullptr;
}

bool setTimeouts(ZmHInternet h, const Timeouts &t)
{
    if (!h)
        return fail(ZM_ERROR_INVALID_HANDLE);
    if (h->kind == Kind::Session) {
        std::lock_guard<std::mutex> lock(h->session->mu);
        h->session->timeouts = t;
    } else if (h->kind == Kind::Request) {
        h->transfer->timeouts = t;
    } else {
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    }
    return ok();
}

Timeouts timeoutsOf(ZmHInternet h)
{
    if (h && h->kind == Kind::Session) {
        std::lock_guard<std::mutex> lock(h->session->mu);
        return h->session->timeouts;
    }
    if (h && h->kind == Kind::Request)
        return h->transfer->timeouts;
    return {};
}

// Sets up the easy handle of a request about to be sent. A handle whose
// last request went to the same place with the same settings keeps what it
// has; only what belongs to this request is set.
ZmDword prepare(Transfer *t, const Route &r)
{
    CURL *h = t->pair->easy();
    const ZmCurlHop &hop = r.hop;
    const std::string &url = hop.url, &proxy = r.proxy, &userAgent = r.userAgent;
    const long tls = r.tls;
    const std::string &verb = t->verb;
    // Only these two set nothing that depends on the body.
    const bool keepable = verb == "POST" || verb == "GET";
    std::string note;
    if (keepable) {
        for (const std::string *part : std::initializer_list<const std::string *>{
                 &verb, &url, &hop.caFile, &proxy, &userAgent, &hop.proxyUser, &hop.proxyPassword,
                 &t->serverUser, &t->serverPassword}) {
            note += *part;
            note += '\n';
        }
        note += std::to_string(tls) + (hop.proxyAuth ? "p" : "") + (t->authToServer() ? "s" : "");
    }
    if (!keepable || !t->pair->keeps(note)) {
        t->pair->reset();
        std::string error;
        switch (t->pair->setHop(hop, &error)) {
        case CURLE_OK:
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED;
        default:
            return ZM_ERROR_NOT_ENOUGH_MEMORY;
        }
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(h, CURLOPT_SSLVERSION, tls);
        if (!userAgent.empty())
            curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.c_str());
        if (t->authToServer()) {
            curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_USERNAME, t->serverUser.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, t->serverPassword.c_str());
        }
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
        if (verb == "POST") {
            curl_easy_setopt(h, CURLOPT_POST, 1L);
        } else if (verb == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else if (verb != "GET") {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
            if (!t->body.empty()) {
                curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
                curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->body.data());
            }
        }
        if (keepable)
            t->pair->keep(note);
    }
    t->pair->clearError();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(t->timeouts.connectMs, 0)));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, t);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, t);
    if (verb == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->body.data());
    }

    // WinHTTP sends only what it is given: no Accept, no Expect, no form type.
    std::vector<std::string> lines = {"Accept:", "Expect:"};
    if (t->refresh) {
        lines.push_back("Pragma: no-cache");
        lines.push_back("Cache-Control: no-cache");
    }
    if (verb == "POST")
        lines.push_back("Content-Type:");
    lines.insert(lines.end(), t->requestHeaders.begin(), t->requestHeaders.end());
    for (const std::string &line : lines) {
        curl_slist *grown = curl_slist_append(t->headerList, line.c_str());
        if (!grown)
            return ZM_ERROR_NOT_ENOUGH_MEMORY;
        t->headerList = grown;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headerList);
    return 0;
}

std::vector<std::string> splitHeaders(const char *headers, int length)
{
    std::vector<std::string> out;
    if (!headers)
        return out;
    std::string text = length < 0 ? std::string(headers) : std::string(headers, static_cast<size_t>(length));
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            out.push_back(line);
        at = end + 1;
    }
    return out;
}

bool copyOut(const std::string &value, void *buffer, ZmDword *bufferLength)
{
    if (!buffer || *bufferLength < value.size() + 1) {
        *bufferLength = static_cast<ZmDword>(value.size() + 1);
        return fail(ZM_ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *bufferLength = static_cast<ZmDword>(value.size());
    return ok();
}

bool copyDword(ZmDword v, void *buffer, ZmDword *bufferLength)
{
    if (!buffer || *bufferLength < sizeof(ZmDword)) {
        *bufferLength = sizeof(ZmDword);
        return fail(ZM_ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, &v, sizeof v);
    *bufferLength = sizeof v;
    return ok();
}

bool copyNumber(const std::string &text, void *buffer, ZmDword *bufferLength)
{
    return copyDword(static_cast<ZmDword>(std::strtoul(text.c_str(), nullptr, 10)), buffer, bufferLength);
}

// The value of the index-th header of that name, trimmed.
bool findHeader(const Transfer *t, const std::string &name, ZmDword index, std::string *value)
{
    ZmDword seen = 0;
    for (const std::string &line : t->headers) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon != name.size() ||
            strncasecmp(line.c_str(), name.c_str(), colon))
            continue;
        if (seen++ < index)
            continue;
        size_t b = line.find_first_not_of(" \t", colon + 1);
        size_t e = line.find_last_not_of(" \t");
        *value = b == std::string::npos ? "" : line.substr(b, e - b + 1);
        return true;
    }
    return false;
}

} // namespace

// --- the calls ---------------------------------------------------------------

ZmHInternet zmWinHttpOpen(const char *userAgent, ZmDword accessType, const char *proxyName,
                          const char *proxyBypass, ZmDword)
{
    zmCurlGlobalInit();
    auto s = std::make_shared<SessionState>();
    s->userAgent = userAgent ? userAgent : "";
    s->timeouts = defaultTimeouts();
    if (accessType == ZM_WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        if (!proxyName || !*proxyName) {
            zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        for (const std::string &entry : splitList(proxyName)) {
            size_t eq = entry.find('=');
            std::string scheme = eq == std::string::npos ? "" : lower(entry.substr(0, eq));
            std::string where = eq == std::string::npos ? entry : entry.substr(eq + 1);
            if (scheme.empty())
                s->proxyAll = where;
            else if (scheme == "http")
                s->proxyHttp = where;
            else if (scheme == "https")
                s->proxyHttps = where;
        }
        s->proxied = !(s->proxyAll.empty() && s->proxyHttp.empty() && s->proxyHttps.empty());
        if (!s->proxied) {
            zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (proxyBypass)
            s->bypass = splitList(proxyBypass);
    } else if (accessType != ZM_WINHTTP_ACCESS_TYPE_NO_PROXY &&
               accessType != ZM_WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) {
        zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *h = new ZmInternetRec{Kind::Session, {}, s, nullptr, nullptr};
    ok();
    return h;
}

ZmWinHttpStatusCallback zmWinHttpSetStatusCallback(ZmHInternet handle, ZmWinHttpStatusCallback callback,
                                                   ZmDword notificationFlags, uintptr_t)
{
    if (!handle) {
        zmPlatSetLastError(ZM_ERROR_INVALID_HANDLE);
        return ZM_WINHTTP_INVALID_STATUS_CALLBACK;
    }
    ZmWinHttpStatusCallback before = handle->callback.fn;
    handle->callback = {callback, notificationFlags};
    ok();
    return before;
}

bool zmWinHttpSetOption(ZmHInternet handle, ZmDword option, const void *buffer, ZmDword length)
{
    if (!handle)
        return fail(ZM_ERROR_INVALID_HANDLE);
    if (!buffer || length < sizeof(ZmDword))
        return fail(ZM_ERROR_INSUFFICIENT_BUFFER);
    ZmDword value = 0;
    std::memcpy(&value, buffer, sizeof value);
    if (option == ZM_WINHTTP_OPTION_SECURE_PROTOCOLS) {
        if (handle->kind != Kind::Session)
            return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        static const struct {
            ZmDword flag;
            long min, max;
        } kVersions[] = {
            {ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1, CURL_SSLVERSION_TLSv1_0, CURL_SSLVERSION_MAX_TLSv1_0},
            {ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1, CURL_SSLVERSION_TLSv1_1, CURL_SSLVERSION_MAX_TLSv1_1},
            {ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2, CURL_SSLVERSION_TLSv1_2, CURL_SSLVERSION_MAX_TLSv1_2},
            {ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3, CURL_SSLVERSION_TLSv1_3, CURL_SSLVERSION_MAX_TLSv1_3},
        };
        long min = -1, max = -1;
        for (const auto &v : kVersions) {
            if (value & v.flag) {
                if (min < 0)
                    min = v.min;
                max = v.max;
            }
        }
        if (min < 0)
            return fail(ZM_ERROR_INVALID_PARAMETER);
        {
            std::lock_guard<std::mutex> lock(handle->session->mu);
            handle->session->tlsMin = min;
            handle->session->tlsMax = max;
        }
        g_routeGeneration++;
        return ok();
    }
    Timeouts t = timeoutsOf(handle);
    int ms = static_cast<int>(value);
    switch (option) {
    case ZM_WINHTTP_OPTION_RESOLVE_TIMEOUT:
        t.resolveMs = ms;
        break;
    case ZM_WINHTTP_OPTION_CONNECT_TIMEOUT:
        t.connectMs = ms;
        break;
    case ZM_WINHTTP_OPTION_SEND_TIMEOUT:
        t.sendMs = ms;
        break;
    case ZM_WINHTTP_OPTION_RECEIVE_TIMEOUT:
        t.receiveMs = ms;
        break;
    default:
        return fail(ZM_ERROR_WINHTTP_INVALID_OPTION);
    }
    return setTimeouts(handle, t);
}

bool zmWinHttpSetTimeouts(ZmHInternet handle, int resolveMs, int connectMs, int sendMs, int receiveMs)
{
    return setTimeouts(handle, Timeouts{resolveMs, connectMs, sendMs, receiveMs});
}

ZmHInternet zmWinHttpConnect(ZmHInternet session, const char *serverName, int serverPort, ZmDword)
{
    if (!isKind(session, Kind::Session))
        return nullptr;
    if (!serverName || !*serverName || serverPort < 0 || serverPort > 65535) {
        zmPlatSetLastError(ZM_ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto c = std::make_shared<ConnectionState>();
    c->session = session->session;
    c->host = serverName;
    c->port = serverPort;
    c->server = c->host + ":" + std::to_string(serverPort);
    auto *h = new ZmInternetRec{Kind::Connection, session->callback, session->session, c, nullptr};
    ok();
    return h;
}

ZmHInternet zmWinHttpOpenRequest(ZmHInternet connect, const char *verb, const char *objectName, const char *,
                                 const char *, const char *const *, ZmDword flags)
{
    if (!isKind(connect, Kind::Connection))
        return nullptr;
    auto t = std::make_unique<Transfer>();
    t->conn = connect->connection;
    t->verb = t->openedVerb = verb && *verb ? verb : "GET";
    t->path = t->openedPath = objectName ? objectName : "";
    t->secure = t->openedSecure = flags & ZM_WINHTTP_FLAG_SECURE;
    t->refresh = flags & ZM_WINHTTP_FLAG_REFRESH;
    {
        std::lock_guard<std::mutex> lock(connect->session->mu);
        t->timeouts = connect->session->timeouts;
    }
    auto *h =
        new ZmInternetRec{Kind::Request, connect->callback, connect->session, connect->connection, nullptr};
    t->handle = h;
    h->transfer = std::move(t);
    ok();
    return h;
}

bool zmWinHttpSetCredentials(ZmHInternet request, ZmDword authTargets, ZmDword authScheme,
                             const char *userName, const char *password, void *)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (authScheme != ZM_WINHTTP_AUTH_SCHEME_BASIC || !userName)
        return fail(ZM_ERROR_INVALID_PARAMETER);
    if (authTargets == ZM_WINHTTP_AUTH_TARGET_PROXY) {
        t->proxyAuth = true;
        t->proxyUser = userName;
        t->proxyPassword = password ? password : "";
    } else if (authTargets == ZM_WINHTTP_AUTH_TARGET_SERVER) {
        t->serverAuth = true;
        t->serverUser = userName;
        t->serverPassword = password ? password : "";
    } else {
        return fail(ZM_ERROR_INVALID_PARAMETER);
    }
    return ok();
}

namespace
{
// Sends the hop under way anew: on the layer's own road when it fits, else
// through libcurl. False with the last error.
bool sendHop(Transfer *t, const char *body, size_t bodyLength)
{
    t->stop();
    t->sent = t->connected = t->finished = t->paused = t->headersDone = t->waitFirst = false;
    t->statusNext = true;
    t->result = CURLE_OK;
    t->status = 0;
    t->statusLine.clear();
    t->headers.clear();
    t->data.clear();
    t->readPos = 0;
    if (std::shared_ptr<const OwnRoute> own = ownRouteOf(t); own->direct && ownRequestFits(t)) {
        t->own = true;
        t->route = std::move(own);
        t->body.clear();
        t->request = ownRequest(t, body, bodyLength);
        t->bodyAt = t->request.size() - (t->verb == "POST" ? bodyLength : 0);
        return sendOwn(t, false);
    }
    t->body.assign(body, bodyLength);
    Route route = routeOf(t);
    t->pair = t->conn->session->take(t->server());
    if (!t->pair)
        return fail(ZM_ERROR_NOT_ENOUGH_MEMORY);
    if (ZmDword rc = prepare(t, route))
        return fail(rc);
    if (curl_multi_add_handle(t->pair->multi(), t->pair->easy()) != CURLM_OK)
        return fail(ZM_ERROR_WINHTTP_INTERNAL_ERROR);
    t->added = true;
    return drive(t, Until::Sent);
}

// Reads what is left of an answer that is followed, while it is short. One
// whose head announces more than the drain takes is left at once: its
// connection could not carry the next hop anyway.
void drainAnswer(Transfer *t)
{
    std::string length;
    if (findHeader(t, "Content-Length", 0, &length) && !length.empty() &&
        length.find_first_not_of("0123456789") == std::string::npos &&
        (length.size() > 18 || std::strtoull(length.c_str(), nullptr, 10) > kDrainMax))
        return;
    for (size_t drained = 0; drained < kDrainMax;) {
        if (!drive(t, Until::Data) || t->unread() == 0)
            return;
        const size_t n = t->unread();
        drained += n;
        consumed(t, n);
    }
}

// Sends the next hop of a redirect; false with the last error.
bool sendNextHop(Transfer *t, const ZmCurlHopTo &next)
{
    std::string body;
    if (next.method == t->verb)
        body = t->own ? t->request.substr(t->bodyAt) : t->body;
    drainAnswer(t);
    t->stop();
    int openedPort = t->conn->port;
    if (openedPort == 0)
        openedPort = t->openedSecure ? ZM_INTERNET_DEFAULT_HTTPS_PORT : ZM_INTERNET_DEFAULT_HTTP_PORT;
    const bool opened = next.secure == t->openedSecure && next.port == openedPort &&
                        strcasecmp(next.host.c_str(), urlHostOf(t->conn->host).c_str()) == 0;
    t->leftServer = t->leftServer || !opened;
    t->verb = next.method;
    t->path = next.target;
    t->secure = next.secure;
    t->redirected = true;
    t->hopHost = next.host;
    t->hopPort = static_cast<int>(next.port);
    t->hopServer = next.host + ":" + std::to_string(next.port);
    return sendHop(t, body.data(), body.size());
}
} // namespace

bool zmWinHttpSendRequest(ZmHInternet request, const char *headers, int headersLength, const void *optional,
                          ZmDword optionalLength, ZmDword totalLength, uintptr_t)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (totalLength != optionalLength || (optionalLength && !optional))
        return fail(ZM_ERROR_INVALID_PARAMETER);
    if (t->redirected) {
        t->stop();
        t->verb = t->openedVerb;
        t->path = t->openedPath;
        t->secure = t->openedSecure;
        t->redirected = t->leftServer = false;
    }
    t->redirects = 0;
    t->answerBytes = 0;
    t->answerWaited = {};
    t->answerPace = ZmPace(t->timeouts.receiveMs);
    t->requestHeaders = splitHeaders(headers, headersLength);
    if (!sendHop(t, static_cast<const char *>(optional), optionalLength))
        return false;
    return ok();
}

// The headers of the last answer: a redirect is followed first, hop by hop,
// by the core's rules and WinHTTP's default policy (a redirect from https
// to http is the caller's answer).
bool zmWinHttpReceiveResponse(ZmHInternet request, void *)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (!t->pair)
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    for (;;) {
        if (!drive(t, Until::Headers))
            return false;
        std::string location;
        if (t->status / 100 != 3 || !findHeader(t, "Location", 0, &location))
            return ok();
        ZmCurlHopTo next;
        int code = 0;
        std::string error;
        switch (zmCurlRedirectStep(routeOf(t).hop.url, t->verb, t->status, location.c_str(), kMaxRedirects,
                                   &t->redirects, &next, &code, &error)) {
        case ZmCurlRedirect::Answer:
        case ZmCurlRedirect::Downgrade:
            return ok();
        case ZmCurlRedirect::TooMany:
        case ZmCurlRedirect::Refused:
            return fail(ZM_ERROR_WINHTTP_REDIRECT_FAILED);
        case ZmCurlRedirect::Follow:
            break;
        }
        if (!sendNextHop(t, next))
            return false;
    }
}

bool zmWinHttpQueryHeaders(ZmHInternet request, ZmDword infoLevel, const char *name, void *buffer,
                           ZmDword *bufferLength, ZmDword *index)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (!bufferLength)
        return fail(ZM_ERROR_INVALID_PARAMETER);
    if (!t->headersDone)
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    const bool number = infoLevel & ZM_WINHTTP_QUERY_FLAG_NUMBER;
    // The status as a number is what its text would read back as.
    if ((infoLevel & 0xFFFF) == ZM_WINHTTP_QUERY_STATUS_CODE && number)
        return copyDword(static_cast<ZmDword>(t->status), buffer, bufferLength);
    std::string value;
    switch (infoLevel & 0xFFFF) {
    case ZM_WINHTTP_QUERY_STATUS_CODE:
        value = std::to_string(t->status);
        break;
    case ZM_WINHTTP_QUERY_STATUS_TEXT: {
        size_t first = t->statusLine.find(' ');
        size_t second = first == std::string::npos ? first : t->statusLine.find(' ', first + 1);
        value = second == std::string::npos ? "" : t->statusLine.substr(second + 1);
        break;
    }
    case ZM_WINHTTP_QUERY_RAW_HEADERS_CRLF:
        value = t->statusLine + "\r\n";
        for (const std::string &line : t->headers)
            value += line + "\r\n";
        value += "\r\n";
        break;
    case ZM_WINHTTP_QUERY_CONTENT_LENGTH:
    case ZM_WINHTTP_QUERY_CUSTOM: {
        std::string wanted =
            (infoLevel & 0xFFFF) == ZM_WINHTTP_QUERY_CUSTOM ? (name ? name : "") : "Content-Length";
        ZmDword at = index ? *index : 0;
        if (!findHeader(t, wanted, at, &value))
            return fail(ZM_ERROR_WINHTTP_HEADER_NOT_FOUND);
        if (index)
            *index = at + 1;
        break;
    }
    default:
        return fail(ZM_ERROR_INVALID_PARAMETER);
    }
    return number ? copyNumber(value, buffer, bufferLength) : copyOut(value, buffer, bufferLength);
}

bool zmWinHttpQueryDataAvailable(ZmHInternet request, ZmDword *available)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (!t->headersDone)
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (!drive(t, Until::Data))
        return false;
    if (available)
        *available = static_cast<ZmDword>(std::min<size_t>(t->unread(), 0xFFFFFFFFu));
    return ok();
}

bool zmWinHttpReadData(ZmHInternet request, void *buffer, ZmDword toRead, ZmDword *read)
{
    Transfer *t = requestOf(request);
    if (!t)
        return false;
    if (!read || (toRead && !buffer))
        return fail(ZM_ERROR_INVALID_PARAMETER);
    *read = 0;
    if (!t->headersDone)
        return fail(ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    if (!drive(t, Until::Data))
        return false;
    size_t n = std::min<size_t>(toRead, t->unread());
    if (n)
        std::memcpy(buffer, t->data.data() + t->readPos, n);
    *read = static_cast<ZmDword>(n);
    consumed(t, n);
    return ok();
}

bool zmWinHttpCloseHandle(ZmHInternet handle)
{
    if (!handle)
        return fail(ZM_ERROR_INVALID_HANDLE);
    delete handle;
    return ok();
}

void zmWinHttpSetCaFile(const std::string &path)
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMu);
        g_caFile = path;
    }
    g_routeGeneration++;
}

void zmWinHttpSetDefaultTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs)
{
    std::lock_guard<std::mutex> lock(g_settingsMu);
    g_defaultTimeouts = Timeouts{resolveMs, connectMs, sendMs, receiveMs};
}

void zmWinHttpSetOwnExchanges(bool on)
{
    g_ownExchanges = on;
}
