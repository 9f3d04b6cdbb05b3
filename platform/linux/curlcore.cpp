// The libcurl core: the handle pair and the rules of a hop, the HTTP(S)
// transfer that follows its redirects itself, and the FTP exchange.
#include "zm/platform/curlcore.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/linux/curllib.h"
#include "platform/linux/curlpair.h"
#include "zm/platform/net.h"
#include "zm/platform/utf8.h"

namespace
{

struct ListFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct UrlFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
using List = std::unique_ptr<curl_slist, ListFree>;
using Url = std::unique_ptr<CURLU, UrlFree>;

// A literal address needs no look-up.
bool isLiteral(const std::string &host)
{
    in_addr a{};
    in6_addr a6{};
    return host.empty() || host[0] == '[' || inet_pton(AF_INET, host.c_str(), &a) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// The host:port:address entry that pins a name to the platform resolver's
// answer; "" for a literal. CURLE_OK, or failure with error naming the host.
CURLcode pinEntry(const std::string &host, long port, std::string *entry, std::string *error,
                  CURLcode failure)
{
    entry->clear();
    if (isLiteral(host))
        return CURLE_OK;
    std::string dotted;
    if (zmNetResolve(host, &dotted) != 0) {
        *error = "Could not resolve " +
                 std::string(failure == CURLE_COULDNT_RESOLVE_PROXY ? "proxy" : "host") + ": " + host;
        return failure;
    }
    *entry = host + ":" + std::to_string(port) + ":" + dotted;
    return CURLE_OK;
}

std::string urlPart(CURLU *u, CURLUPart part, unsigned flags)
{
    char *text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text)
        return "";
    std::string out = text;
    curl_free(text);
    return out;
}

// What one hop fetches: the URL as libcurl will send it, its scheme, host
// and port, and the path and query of its request line.
struct Target {
    std::string url, scheme, host;
    long port = 0;
    std::string pathAndQuery;
};

// A refused URL as its error tells it: its first 200 bytes, cut after a
// whole character.
std::string urlStart(const std::string &text)
{
    return text.substr(0, zmUtf8Fit(text, 200));
}

// The hop of a URL handle that took `text` with result rc: schemes other
// than the allowed ones are refused. The libcurl result code.
CURLcode takeTarget(CURLU *u, CURLUcode rc, const std::string &text, bool ftp, Target *t, std::string *error)
{
    if (rc == CURLUE_UNSUPPORTED_SCHEME) {
        *error = "URL scheme not supported: " + urlStart(text);
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (rc != CURLUE_OK) {
        *error = "malformed URL: " + urlStart(text);
        return CURLE_URL_MALFORMAT;
    }
    t->url = urlPart(u, CURLUPART_URL, 0);
    t->scheme = urlPart(u, CURLUPART_SCHEME, 0);
    t->host = urlPart(u, CURLUPART_HOST, 0);
    t->port = std::atol(urlPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    t->pathAndQuery = urlPart(u, CURLUPART_PATH, 0);
    if (const std::string query = urlPart(u, CURLUPART_QUERY, 0); !query.empty())
        t->pathAndQuery += "?" + query;
    // Only the web (or FTP where asked for): a file:, ftp: or other URL from
    // a server must never read local files or reach other services.
    if (ftp ? t->scheme != "ftp" : t->scheme != "http" && t->scheme != "https") {
        *error = "URL scheme not allowed: " + t->scheme;
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (t->host.empty()) {
        *error = "URL without a host: " + urlStart(text);
        return CURLE_URL_MALFORMAT;
    }
    return CURLE_OK;
}

// Parses a URL; a text without a scheme is taken as libcurl takes it (http
// unless its host name says otherwise).
CURLcode parseTarget(const std::string &text, bool ftp, Target *t, std::string *error)
{
    Url u(curl_url());
    if (!u) {
        *error = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME);
    return takeTarget(u.get(), rc, text, ftp, t, error);
}

// A Location, relative or not, resolved against the URL of the hop it came with.
CURLcode resolveTarget(const std::string &base, const std::string &location, Target *t, std::string *error)
{
    Url u(curl_url());
    if (!u) {
        *error = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0);
    if (rc == CURLUE_OK)
        rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0);
    return takeTarget(u.get(), rc, location, false, t, error);
}

// A header block beyond this is kept only in part.
constexpr size_t kHeaderTextCap = 65536;

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop's answers as they come. The body of an answer that is followed to
// its Location is of no interest; the header lines tell which one that is.
struct Sink {
    CURL *easy;
    const ZmCurlRequest *request;
    ZmCurlResult *result;
    long status = 0;
    bool location = false;
    bool taken = false; // the answer whose body is taken has begun
    uint64_t bodyBytes = 0;
    int64_t announced = -1; // the length of an answer refused at its head
    bool followed() const { return request->follow && isRedirect(status) && location; }
};

size_t sinkHeader(char *bytes, size_t size, size_t count, void *userdata)
{
    Sink *s = static_cast<Sink *>(userdata);
    size_t n = size * count;
    std::string line(bytes, n);
    if (line.rfind("HTTP/", 0) == 0) {
        size_t blank = line.find(' ');
        s->status = blank == std::string::npos ? 0 : std::atol(line.c_str() + blank + 1);
        s->location = false;
        // Each answer's block replaces the one before (a 100).
        s->result->headerText.clear();
    } else if (strncasecmp(line.c_str(), "location:", 9) == 0) {
        s->location = true;
    }
    if (s->result->headerText.size() < kHeaderTextCap)
        s->result->headerText.append(line);
    if ((line == "\r\n" || line == "\n") && s->status >= 200 && !s->followed() && !s->taken) {
        s->taken = true;
        curl_off_t length = -1;
        curl_easy_getinfo(s->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A body announced past the cap is refused at its head: reading it
        // up to the cap would only hold the transfer for nothing.
        const uint64_t cap = s->request->bodyCap;
        if (cap && length > 0 && static_cast<uint64_t>(length) > cap && s->request->method != "HEAD") {
            s->result->bodyCapped = true;
            s->announced = static_cast<int64_t>(length);
            return 0;
        }
        if (s->request->onResponse && !s->request->onResponse(s->status, static_cast<int64_t>(length)))
            return 0;
    }
    return n;
}

size_t sinkWrite(char *bytes, size_t size, size_t count, void *userdata)
{
    Sink *s = static_cast<Sink *>(userdata);
    size_t n = size * count;
    if (s->followed())
        return n;
    const uint64_t cap = s->request->bodyCap;
    if (cap && (n > cap || s->bodyBytes > cap - n)) {
        s->result->bodyCapped = true;
        return 0;
    }
    s->bodyBytes += n;
    if (s->request->onBody && !s->request->onBody(bytes, n))
        return 0;
    return n;
}

// The pace (pace.h) of one hop's transfer under a stall time, kept by the
// core: libcurl's low-speed limit judges each moment by the last few seconds
// alone. It counts the bytes both ways (the request, the answer's head and
// body, an upload's data) from the hop's first one; what comes before it
// (the connect, an FTP login and its commands) has time-outs of its own.
class HopPace
{
public:
    HopPace(CURL *easy, int stallSeconds)
        : easy_(easy), pace_(std::max(stallSeconds, 0) * 1000), on_(stallSeconds > 0)
    {
    }
    // False once the pace has run out.
    bool keeps()
    {
        if (!on_ || out_)
            return !out_;
        curl_off_t up = 0, down = 0;
        long request = 0, head = 0;
        curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy_, CURLINFO_REQUEST_SIZE, &request);
        curl_easy_getinfo(easy_, CURLINFO_HEADER_SIZE, &head);
        const uint64_t moved = static_cast<uint64_t>(std::max<curl_off_t>(up, 0)) +
                               static_cast<uint64_t>(std::max<curl_off_t>(down, 0)) +
                               static_cast<uint64_t>(std::max(request, 0L)) +
                               static_cast<uint64_t>(std::max(head, 0L));
        if (moved == 0)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            from_ = now;
        }
        pace_.moved(moved, now - from_);
        out_ = pace_.leftMs(now - from_) == 0;
        return !out_;
    }
    bool out() const { return out_; }
    std::string error(int stallSeconds) const
    {
        return "Operation too slow: no byte for " + std::to_string(stallSeconds) + " s, or less than " +
               std::to_string(ZM_PACE_MIN_RATE) + " bytes a second over " +
               std::to_string(stallSeconds * ZM_PACE_WINDOW) + " s";
    }

private:
    CURL *easy_;
    ZmPace pace_;
    const bool on_;
    bool started_ = false, out_ = false;
    std::chrono::steady_clock::time_point from_;
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void setMethod(CURL *h, const std::string &method, const std::string &body)
{
    if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
}

int fail(ZmCurlResult *r, int code, const std::string &error)
{
    r->code = code;
    r->error = error;
    return 0;
}

// "host[:port]" read as the authority of a URL of that scheme (its port
// when missing); false when unreadable.
bool splitAuthority(const std::string &text, const char *scheme, Target *t)
{
    std::string error;
    return parseTarget(std::string(scheme) + "://" + text, std::string(scheme) == "ftp", t, &error) ==
           CURLE_OK;
}

// One HTTP(S) transfer on pair, hop by hop.
int transferOn(ZmCurlPair *pair, const ZmCurlRequest &request, ZmCurlResult *result)
{
    const auto start = std::chrono::steady_clock::now();
    *result = ZmCurlResult{};
    result->effectiveUrl = request.url;
    if (!pair)
        return fail(result, CURLE_FAILED_INIT,
                    zmCurlLib().get() ? "libcurl could not start a transfer" : zmCurlLib().error());
    pair->reset();
    CURL *h = pair->easy();

    Sink sink{h, &request, result};
    List headers;
    for (const std::string &line : request.headers) {
        curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return fail(result, CURLE_OUT_OF_MEMORY, "out of memory");
        headers.release();
        headers.reset(grown);
    }

    // The proxy, when there is one, is the only name this machine looks up.
    Target proxy;
    if (!request.proxy.empty()) {
        if (!splitAuthority(request.proxy, "http", &proxy))
            return fail(result, CURLE_COULDNT_RESOLVE_PROXY, "bad proxy setting");
        std::string error;
        CURLcode rc = pair->pinProxy(proxy.host, proxy.port, &error);
        if (rc != CURLE_OK) {
            result->totalSeconds = secondsSince(start);
            return fail(result, rc, error);
        }
    }

    std::string url = request.url, method = request.method;
    for (;;) {
        Target t;
        std::string error;
        CURLcode rc = parseTarget(url, false, &t, &error);
        if (rc == CURLE_OK) {
            ZmCurlHop hop;
            hop.url = t.url;
            hop.host = t.host;
            hop.port = t.port;
            hop.caFile = request.caFile;
            hop.proxyHost = proxy.host;
            hop.proxyPort = proxy.port;
            hop.proxyAuth = !request.proxy.empty() && !request.proxyUser.empty();
            hop.proxyUser = request.proxyUser;
            hop.proxyPassword = request.proxyPassword;
            rc = pair->setHop(hop, &error);
        }
        if (rc != CURLE_OK) {
            result->totalSeconds = secondsSince(start);
            return fail(result, rc, error);
        }
        result->effectiveUrl = t.url;
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sinkWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, sinkHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
        if (!request.userAgent.empty())
            curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
        if (headers)
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        if (request.fileTime)
            curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
        if (request.connectTimeoutMs > 0)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeoutMs));
        setMethod(h, method, request.body);
        if (request.timeoutMs > 0) {
            long left = static_cast<long>(request.timeoutMs - secondsSince(start) * 1000);
            if (left <= 0) {
                result->totalSeconds = secondsSince(start);
                return fail(result, CURLE_OPERATION_TIMEDOUT, "Operation timed out between redirects");
            }
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, left);
        }
        sink.status = 0;
        sink.location = false;
        HopPace pace(h, request.stallSeconds);
        CURLcode code =
            pair->run([&] { return pace.keeps() && (!request.onProgress || request.onProgress()); });
        curl_off_t speed = 0;
        char *location = nullptr;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result->status);
        curl_easy_getinfo(h, CURLINFO_SPEED_DOWNLOAD_T, &speed);
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
        result->downloadSpeed = static_cast<double>(speed);
        if (request.fileTime) {
            curl_off_t when = -1;
            if (curl_easy_getinfo(h, CURLINFO_FILETIME_T, &when) == CURLE_OK)
                result->fileTime = static_cast<long>(when);
        }
        result->totalSeconds = secondsSince(start);
        if (pace.out())
            return fail(result, CURLE_OPERATION_TIMEDOUT, pace.error(request.stallSeconds));
        if (code != CURLE_OK) {
            if (sink.announced >= 0)
                return fail(result, code,
                            "the answer announced a body of " + std::to_string(sink.announced) +
                                " bytes, more than " + std::to_string(request.bodyCap) +
                                "; transfer stopped");
            if (result->bodyCapped)
                return fail(result, code,
                            "the body passed " + std::to_string(request.bodyCap) +
                                " bytes; transfer stopped");
            return fail(result, code, *pair->errorText() ? pair->errorText() : curl_easy_strerror(code));
        }
        ZmCurlHopTo next;
        int refused = 0;
        switch (request.follow
                    ? zmCurlRedirectStep(t.url, method, result->status, location, request.maxRedirects,
                                         &result->redirects, &next, &refused, &error)
                    : ZmCurlRedirect::Answer) {
        case ZmCurlRedirect::Answer:
            result->code = CURLE_OK;
            return 1;
        case ZmCurlRedirect::TooMany:
            return fail(result, CURLE_TOO_MANY_REDIRECTS,
                        "more than " + std::to_string(request.maxRedirects) + " redirects");
        case ZmCurlRedirect::Downgrade:
            return fail(result, CURLE_UNSUPPORTED_PROTOCOL, "redirect from https to http refused");
        case ZmCurlRedirect::Refused:
            return fail(result, refused, error);
        case ZmCurlRedirect::Follow:
            break;
        }
        method = next.method;
        url = next.url;
    }
}

} // namespace

ZmCurlRedirect zmCurlRedirectStep(const std::string &url, const std::string &method, long status,
                                  const char *location, int maxRedirects, int *redirects, ZmCurlHopTo *next,
                                  int *code, std::string *error)
{
    if (!isRedirect(status) || !location || !*location)
        return ZmCurlRedirect::Answer;
    if (++*redirects > maxRedirects)
        return ZmCurlRedirect::TooMany;
    Target t;
    if (CURLcode rc = resolveTarget(url, location, &t, error); rc != CURLE_OK) {
        *code = rc;
        return ZmCurlRedirect::Refused;
    }
    // Once on https, a transfer never goes on in the clear.
    if (strncasecmp(url.c_str(), "https:", 6) == 0 && t.scheme != "https")
        return ZmCurlRedirect::Downgrade;
    next->url = t.url;
    next->secure = t.scheme == "https";
    next->host = t.host;
    next->port = t.port;
    next->target = t.pathAndQuery;
    // As libcurl and browsers do: 303 asks for a GET, and so do 301 and 302
    // after a POST; 307 and 308 repeat the request as it was.
    const bool get = method != "HEAD" && (status == 303 || (method == "POST" && status <= 302));
    next->method = get ? "GET" : method;
    return ZmCurlRedirect::Follow;
}

// --- the handle pair ---------------------------------------------------------

void zmCurlGlobalInit()
{
    // Started the first time it answers, not while a test hides it.
    static std::once_flag once;
    if (zmCurlLib().get())
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

const char *zmCurlUnavailable()
{
    zmCurlGlobalInit();
    return zmCurlLib().get() ? nullptr : zmCurlLib().error().c_str();
}

void zmCurlLibHide(bool hidden)
{
    zmCurlLib().hide(hidden);
}

std::unique_ptr<ZmCurlPair> ZmCurlPair::make()
{
    zmCurlGlobalInit();
    std::unique_ptr<ZmCurlPair> p(new ZmCurlPair);
    p->multi_ = curl_multi_init();
    p->easy_ = curl_easy_init();
    if (!p->multi_ || !p->easy_)
        return nullptr;
    return p;
}

ZmCurlPair::~ZmCurlPair()
{
    if (easy_)
        curl_easy_cleanup(easy_);
    if (multi_)
        curl_multi_cleanup(multi_);
    curl_slist_free_all(resolve_);
}

void ZmCurlPair::reset()
{
    curl_easy_reset(easy_);
    curl_slist_free_all(resolve_);
    resolve_ = nullptr;
    proxyName_.clear();
    proxyEntry_.clear();
    kept_.clear();
    errbuf_[0] = '\0';
}

CURLcode ZmCurlPair::pin(const std::string &entry)
{
    curl_slist_free_all(resolve_);
    resolve_ = nullptr;
    if (!entry.empty()) {
        resolve_ = curl_slist_append(nullptr, entry.c_str());
        if (!resolve_)
            return CURLE_OUT_OF_MEMORY;
    }
    curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_);
    return CURLE_OK;
}

CURLcode ZmCurlPair::pinProxy(const std::string &host, long port, std::string *error)
{
    std::string entry;
    CURLcode rc = pinEntry(host, port, &entry, error, CURLE_COULDNT_RESOLVE_PROXY);
    if (rc != CURLE_OK)
        return rc;
    proxyName_ = host + ":" + std::to_string(port);
    proxyEntry_ = entry;
    return CURLE_OK;
}

CURLcode ZmCurlPair::setHop(const ZmCurlHop &hop, std::string *error)
{
    CURL *h = easy_;
    std::string entry;
    if (!hop.proxyHost.empty()) {
        const std::string name = hop.proxyHost + ":" + std::to_string(hop.proxyPort);
        if (name != proxyName_) {
            CURLcode rc = pinProxy(hop.proxyHost, hop.proxyPort, error);
            if (rc != CURLE_OK)
                return rc;
        }
        entry = proxyEntry_;
        curl_easy_setopt(h, CURLOPT_PROXY, ("http://" + name).c_str());
        if (hop.proxyAuth) {
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, hop.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, hop.proxyPassword.c_str());
        }
        // The proxy's answer to a CONNECT is not the server's.
        curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    } else {
        // "" switches off the proxy variables of the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        CURLcode rc = pinEntry(hop.host, hop.port, &entry, error, CURLE_COULDNT_RESOLVE_HOST);
        if (rc != CURLE_OK)
            return rc;
    }
    if (pin(entry) != CURLE_OK) {
        *error = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, hop.protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!hop.caFile.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, hop.caFile.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, hop.caFile.c_str());
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf_);
    return CURLE_OK;
}

CURLcode ZmCurlPair::run(const std::function<bool()> &progress)
{
    errbuf_[0] = '\0';
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi_, &left)) {
            if (m->msg == CURLMSG_DONE)
                result = m->data.result;
        }
        if (!running)
            break;
        if (progress && !progress()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi_, nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi_, easy_);
    return result;
}

CURLcode ZmCurlPair::connectLink(long connectMs, bool plain)
{
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_CONNECT_ONLY, 1L);
    // The driver speaks HTTP/1.1 on the link: TLS must not agree on another.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    CURLcode rc = curl_easy_perform(easy_);
    if (rc == CURLE_OK && curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket_) == CURLE_OK &&
        socket_ != CURL_SOCKET_BAD)
        linked_ = true;
    else if (rc == CURLE_OK)
        rc = CURLE_COULDNT_CONNECT;
    // libcurl's plain receive and send are the socket's own, which then wait
    // themselves; TLS keeps the socket as libcurl left it.
    int flags = linked_ && plain ? fcntl(socket_, F_GETFL) : -1;
    blocking_ = flags >= 0 && fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) == 0;
    plain_ = linked_ && plain;
    return rc;
}

// A plain link's bytes go through its socket's own calls, as libcurl's
// plain send and receive make them and with the results those give: its
// bookkeeping around the call cost more than the call on every exchange.
CURLcode ZmCurlPair::sendSome(const char *data, size_t len, size_t *n)
{
    if (!plain_)
        return curl_easy_send(easy_, data, len, n);
    ssize_t r = ::send(socket_, data, len, MSG_NOSIGNAL);
    *n = r > 0 ? static_cast<size_t>(r) : 0;
    if (r >= 0)
        return CURLE_OK;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EINPROGRESS
               ? CURLE_AGAIN
               : CURLE_SEND_ERROR;
}

CURLcode ZmCurlPair::receiveSome(char *buffer, size_t len, size_t *n)
{
    if (!plain_)
        return curl_easy_recv(easy_, buffer, len, n);
    ssize_t r = ::recv(socket_, buffer, len, 0);
    *n = r > 0 ? static_cast<size_t>(r) : 0;
    if (r >= 0)
        return CURLE_OK;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? CURLE_AGAIN : CURLE_RECV_ERROR;
}

void ZmCurlPair::timeLink(bool forRead, int timeoutMs)
{
    int &now = forRead ? receiveTimeoutMs_ : sendTimeoutMs_;
    timeoutMs = std::max(timeoutMs, 0);
    if (timeoutMs == now)
        return;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (setsockopt(socket_, SOL_SOCKET, forRead ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0)
        now = timeoutMs;
}

bool ZmCurlPair::moreTime(bool forRead, int leftMs)
{
    if (leftMs == 0)
        return false;
    if (leftMs > 0)
        timeLink(forRead, leftMs);
    return true;
}

short ZmCurlPair::waitLink(short events, int timeoutMs) const
{
    pollfd p{socket_, events, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs > 0 ? timeoutMs : -1);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed poll or a socket in error: the next send or receive says why.
        return n == 0 ? 0 : n < 0 ? events : p.revents;
    }
}

CURLcode ZmCurlPair::sendLink(const char *data, size_t len, int timeoutMs, bool *answered)
{
    *answered = false;
    if (!linked_)
        return CURLE_SEND_ERROR;
    // A request that its socket takes at once goes as the socket takes it. A
    // larger one is sent watching for the answer: a server may answer (an
    // error page) before it has read the whole request, and read no more;
    // libcurl then stops sending, and so does this.
    const bool watch = len > kBlockingSend;
    const int flags = blocking_ && watch ? fcntl(socket_, F_GETFL) : -1;
    if (flags >= 0)
        fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
    const bool blocks = blocking_ && !watch;
    CURLcode rc = CURLE_OK;
    // The request goes on while the server takes it at the pace the time-out allows.
    const auto since = std::chrono::steady_clock::now();
    ZmPace pace(timeoutMs);
    size_t done = 0;
    auto leftMs = [&] {
        const auto at = std::chrono::steady_clock::now() - since;
        pace.moved(done, at);
        return pace.leftMs(at);
    };
    if (blocks)
        timeLink(false, timeoutMs);
    while (done < len) {
        size_t n = 0;
        rc = sendSome(data + done, len - done, &n);
        if (rc == CURLE_OK) {
            done += n;
            if (done < len && blocks && !moreTime(false, leftMs())) {
                rc = CURLE_OPERATION_TIMEDOUT;
                break;
            }
            continue;
        }
        if (rc != CURLE_AGAIN) {
            // A server that answered and closed before it took the whole
            // request resets the send; its answer may have come whole.
            if (watch && hearLink(true)) {
                *answered = true;
                rc = CURLE_OK;
            }
            break;
        }
        if (blocks) {
            // The socket's time-out ran out, or a signal cut the wait short.
            if (moreTime(false, leftMs()))
                continue;
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const int left = leftMs();
        const short ready = left == 0 ? 0 : waitLink(watch ? POLLIN | POLLOUT : POLLOUT, std::max(left, 0));
        if (!ready) {
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // The server speaks first: its answer, its end or a failure.
        if (watch && (ready & (POLLIN | POLLERR | POLLHUP)) && hearLink(false)) {
            *answered = true;
            rc = CURLE_OK;
            break;
        }
    }
    // An answer that came while the request went may not have waited for all
    // of it either.
    if (watch && rc == CURLE_OK && !*answered)
        *answered = hearLink(false);
    if (flags >= 0)
        fcntl(socket_, F_SETFL, flags);
    return rc;
}

bool ZmCurlPair::hearLink(bool bytesOnly)
{
    pollfd p{socket_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    early_.resize(16384);
    size_t got = 0;
    CURLcode rc = receiveSome(early_.data(), early_.size(), &got);
    early_.resize(got);
    if (rc == CURLE_AGAIN || (bytesOnly && got == 0))
        return false;
    earlyResult_ = rc;
    hasEarly_ = true;
    return true;
}

CURLcode ZmCurlPair::receiveLink(char *buffer, size_t len, size_t *got, int timeoutMs)
{
    *got = 0;
    if (!linked_)
        return CURLE_RECV_ERROR;
    if (hasEarly_) {
        *got = std::min(len, early_.size());
        std::memcpy(buffer, early_.data(), *got);
        early_.erase(0, *got);
        hasEarly_ = !early_.empty();
        return *got ? CURLE_OK : earlyResult_;
    }
    // One receive: what comes first, within timeoutMs.
    const auto since = std::chrono::steady_clock::now();
    const ZmPace pace(timeoutMs);
    auto leftMs = [&] { return pace.leftMs(std::chrono::steady_clock::now() - since); };
    if (blocking_) {
        // The caller's time shrinks as its answer comes: the socket's time-out
        // is lowered to it, and one set lower is raised only when it runs out.
        if (timeoutMs <= 0 ? receiveTimeoutMs_ > 0 : receiveTimeoutMs_ <= 0 || receiveTimeoutMs_ > timeoutMs)
            timeLink(true, timeoutMs);
        for (;;) {
            CURLcode rc = receiveSome(buffer, len, got);
            // The socket's time-out ran out, or a signal cut the wait short.
            if (rc != CURLE_AGAIN)
                return rc;
            if (!moreTime(true, leftMs()))
                return CURLE_OPERATION_TIMEDOUT;
        }
    }
    for (;;) {
        CURLcode rc = receiveSome(buffer, len, got);
        if (rc != CURLE_AGAIN)
            return rc;
        // A wake-up that brought no data (a part of a TLS record) waits on
        // within the same time-out.
        const int left = leftMs();
        if (left == 0 || !waitLink(POLLIN, std::max(left, 0)))
            return CURLE_OPERATION_TIMEDOUT;
    }
}

// --- HTTP(S) -----------------------------------------------------------------

ZmCurlSession::ZmCurlSession() : pair_(ZmCurlPair::make()) {}
ZmCurlSession::~ZmCurlSession() = default;

int ZmCurlSession::transfer(const ZmCurlRequest &request, ZmCurlResult *result)
{
    return transferOn(pair_.get(), request, result);
}

int zmCurlTransfer(const ZmCurlRequest &request, ZmCurlResult *result)
{
    return ZmCurlSession().transfer(request, result);
}

// --- FTP ---------------------------------------------------------------------

namespace
{

// Each path segment escaped, so that a name cannot change the URL.
std::string escapedPath(const std::string &path)
{
    std::string out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        char *e = curl_easy_escape(nullptr, part.c_str(), static_cast<int>(part.size()));
        if (e) {
            out += e;
            curl_free(e);
        }
        if (end < path.size())
            out += '/';
        at = end + 1;
    }
    return out;
}

} // namespace

int zmCurlFtp(const ZmFtpRequest &request)
{
    std::unique_ptr<ZmCurlPair> pair = ZmCurlPair::make();
    if (!pair)
        return CURLE_FAILED_INIT;
    Target server;
    if (!splitAuthority(request.host, "ftp", &server))
        return CURLE_URL_MALFORMAT;
    ZmCurlHop hop;
    hop.url = "ftp://" + request.host + "/" + escapedPath(request.path);
    hop.host = server.host;
    hop.port = server.port;
    hop.protocols = "ftp";
    hop.caFile = request.caFile;
    std::string error;
    CURLcode rc = pair->setHop(hop, &error);
    if (rc != CURLE_OK)
        return rc;
    CURL *h = pair->easy();
    if (request.tls) {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    } else {
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    curl_easy_setopt(h, CURLOPT_USERNAME, request.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.password.c_str());
    List quote;
    for (const std::string &command : request.quote) {
        curl_slist *grown = curl_slist_append(quote.get(), command.c_str());
        if (!grown)
            return CURLE_OUT_OF_MEMORY;
        quote.release();
        quote.reset(grown);
    }
    if (quote)
        curl_easy_setopt(h, CURLOPT_QUOTE, quote.get());
    if (request.upload) {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, request.upload);
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.uploadSize));
        curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, request.text ? 1L : 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    }
    const bool paced = request.timeoutSeconds > 0 && request.paced;
    if (paced)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.timeoutSeconds));
    else if (request.timeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(request.timeoutSeconds));
    if (request.responseTimeoutSeconds > 0)
        curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(request.responseTimeoutSeconds));
    HopPace pace(h, paced ? request.timeoutSeconds : 0);
    const CURLcode ran = pair->run([&] { return pace.keeps(); });
    return pace.out() ? CURLE_OPERATION_TIMEDOUT : ran;
}

std::string zmCurlCodeText(int code)
{
    return curl_easy_strerror(static_cast<CURLcode>(code));
}
