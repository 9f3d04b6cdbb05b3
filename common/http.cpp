#include "common/http.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <strings.h>

#include <curl/curl.h>

#include "common/cabundle.h"
#include "common/memory.h"
#include "zm/platform/net.h"

namespace
{

struct EasyClose {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct UrlFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyClose>;
using List = std::unique_ptr<curl_slist, ListFree>;
using Url = std::unique_ptr<CURLU, UrlFree>;

// What one hop fetches: the URL as libcurl will send it, its scheme, host and port.
struct Target {
    std::string url, scheme, host;
    long port = 0;
};

std::string urlPart(CURLU *u, CURLUPart part, unsigned flags)
{
    char *text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text)
        return "";
    std::string out = text;
    curl_free(text);
    return out;
}

// Parses a URL; a text without a scheme is taken as libcurl takes it (http
// unless its host name says otherwise). The libcurl result code on failure.
int parseTarget(const std::string &text, Target *t, std::string *error)
{
    Url u(curl_url());
    if (!u) {
        *error = "out of memory";
        return CURLE_OUT_OF_MEMORY;
    }
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME);
    if (rc == CURLUE_UNSUPPORTED_SCHEME) {
        *error = "URL scheme not supported: " + text.substr(0, 200);
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (rc != CURLUE_OK) {
        *error = "malformed URL: " + text.substr(0, 200);
        return CURLE_URL_MALFORMAT;
    }
    t->url = urlPart(u.get(), CURLUPART_URL, 0);
    t->scheme = urlPart(u.get(), CURLUPART_SCHEME, 0);
    t->host = urlPart(u.get(), CURLUPART_HOST, 0);
    t->port = std::atol(urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
    // Only the web: a file:, ftp: or other URL from a server must never read
    // local files or reach other services.
    if (t->scheme != "http" && t->scheme != "https") {
        *error = "URL scheme not allowed: " + t->scheme;
        return CURLE_UNSUPPORTED_PROTOCOL;
    }
    if (t->host.empty()) {
        *error = "URL without a host: " + text.substr(0, 200);
        return CURLE_URL_MALFORMAT;
    }
    return CURLE_OK;
}

// The host:port:address entry that pins a name to the platform resolver's
// answer; "" for an address, which needs no look-up. rc 0, or the failure.
int pinEntry(const std::string &host, long port, std::string *entry, std::string *error, int failure)
{
    entry->clear();
    in_addr a{};
    if (host.empty() || host[0] == '[' || inet_pton(AF_INET, host.c_str(), &a) == 1)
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

// A header block beyond this is kept only in part.
constexpr size_t kHeaderTextCap = 65536;

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Where the body goes. The body of an answer that is followed to its
// Location is of no interest; the header lines tell which one that is.
struct Sink {
    zmMemBuffer *memory;
    FILE *file;
    int follow;
    std::string *headerText;
    long status = 0;
    bool location = false;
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
        // Each answer's block replaces the one before (a 100, a proxy's 200).
        s->headerText->clear();
    } else if (strncasecmp(line.c_str(), "location:", 9) == 0) {
        s->location = true;
    }
    if (s->headerText->size() < kHeaderTextCap)
        s->headerText->append(line);
    return n;
}

size_t sinkWrite(char *bytes, size_t size, size_t count, void *userdata)
{
    Sink *s = static_cast<Sink *>(userdata);
    if (s->follow && isRedirect(s->status) && s->location)
        return size * count;
    if (s->file)
        return zmCurlWriteToFile(bytes, size, count, s->file);
    return zmCurlWriteToMemory(bytes, size, count, s->memory);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The options every hop shares.
void setCommon(CURL *h, const zmHttpRequest &req, Sink *sink, char *errbuf, curl_slist *headers)
{
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    std::string ca = zmCaBundlePath();
    if (!ca.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sinkWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, sinkHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, sink);
    if (!req.userAgent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, req.userAgent.c_str());
    if (headers)
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (req.fileTime)
        curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    // "" switches off the proxy variables of the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, req.proxy.c_str());
    if (!req.proxy.empty() && !req.proxyUser.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, req.proxyUser.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, req.proxyPassword.c_str());
    }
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

int fail(zmHttpResult *r, int code, const std::string &error)
{
    r->curlResult = code;
    r->error = error;
    return 0;
}

} // namespace

void zmHttpGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

size_t zmCurlWriteToMemory(void *bytes, size_t size, size_t count, void *buffer)
{
    zmMemBuffer *b = static_cast<zmMemBuffer *>(buffer);
    size_t cap = b->cap ? b->cap : ZM_HTTP_BODY_CAP;
    if (count && size > SIZE_MAX / count) {
        b->capped = 1;
        return 0;
    }
    size_t n = size * count;
    if (n > cap || b->size > cap - n) {
        b->capped = 1;
        return 0;
    }
    if (b->size + n + 1 > b->capacity) {
        // Doubling keeps a long body from being copied once per chunk.
        size_t want = b->capacity > (cap + 1) / 2 ? cap + 1 : b->capacity * 2;
        if (want < b->size + n + 1)
            want = b->size + n + 1;
        char *grown = static_cast<char *>(std::realloc(b->data, want));
        if (!grown)
            return 0;
        b->data = grown;
        b->capacity = want;
    }
    if (n)
        std::memcpy(b->data + b->size, bytes, n);
    b->size += n;
    b->data[b->size] = '\0';
    return n;
}

size_t zmCurlWriteToFile(void *bytes, size_t size, size_t count, void *stream)
{
    return std::fwrite(bytes, size, count, static_cast<FILE *>(stream)) * size;
}

char *zmMemBufferTake(zmMemBuffer *buffer)
{
    char *data = buffer->data;
    buffer->data = nullptr;
    buffer->size = buffer->capacity = 0;
    return data;
}

void zmMemBufferFree(zmMemBuffer *buffer)
{
    zmFreeMemory(zmMemBufferTake(buffer));
}

int zmHttpTransfer(const zmHttpRequest &request, zmHttpResult *result)
{
    zmHttpGlobalInit();
    const auto start = std::chrono::steady_clock::now();
    zmMemBufferFree(&result->body);
    result->body = zmMemBuffer{};
    result->body.cap = request.bodyCap;
    result->status = 0;
    result->totalSeconds = result->downloadSpeed = 0;
    result->redirects = 0;
    result->bodyCapped = 0;
    result->error.clear();
    result->effectiveUrl = request.url;

    Easy h(curl_easy_init());
    if (!h)
        return fail(result, CURLE_FAILED_INIT, "libcurl could not start a transfer");
    char errbuf[CURL_ERROR_SIZE] = "";
    result->headerText.clear();
    result->fileTime = -1;
    Sink sink{&result->body, request.file, request.followRedirects, &result->headerText};
    List headers;
    for (const std::string &line : request.headers) {
        curl_slist *grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return fail(result, CURLE_OUT_OF_MEMORY, "out of memory");
        headers.release();
        headers.reset(grown);
    }
    setCommon(h.get(), request, &sink, errbuf, headers.get());

    // The proxy, when there is one, is the only name this machine looks up.
    std::string proxyPin;
    if (!request.proxy.empty()) {
        Target proxy;
        std::string error;
        if (parseTarget("http://" + request.proxy, &proxy, &error) != CURLE_OK)
            return fail(result, CURLE_COULDNT_RESOLVE_PROXY, "bad proxy setting");
        int rc = pinEntry(proxy.host, proxy.port, &proxyPin, &error, CURLE_COULDNT_RESOLVE_PROXY);
        if (rc != CURLE_OK) {
            result->totalSeconds = secondsSince(start);
            return fail(result, rc, error);
        }
    }

    std::string url = request.url, method = request.method;
    bool wasHttps = false;
    for (;;) {
        Target t;
        std::string error, pin = proxyPin;
        int rc = parseTarget(url, &t, &error);
        if (rc == CURLE_OK && request.keepHttps && wasHttps && t.scheme != "https") {
            rc = CURLE_UNSUPPORTED_PROTOCOL;
            error = "redirect from https to " + t.scheme + " refused";
        }
        wasHttps = wasHttps || t.scheme == "https";
        if (rc == CURLE_OK && request.proxy.empty())
            rc = pinEntry(t.host, t.port, &pin, &error, CURLE_COULDNT_RESOLVE_HOST);
        if (rc != CURLE_OK) {
            result->totalSeconds = secondsSince(start);
            return fail(result, rc, error);
        }
        result->effectiveUrl = t.url;
        List resolve(pin.empty() ? nullptr : curl_slist_append(nullptr, pin.c_str()));
        curl_easy_setopt(h.get(), CURLOPT_RESOLVE, resolve.get());
        curl_easy_setopt(h.get(), CURLOPT_URL, t.url.c_str());
        setMethod(h.get(), method, request.body);
        if (request.timeoutSeconds > 0) {
            long left = static_cast<long>(request.timeoutSeconds * 1000 - secondsSince(start) * 1000);
            if (left <= 0) {
                result->totalSeconds = secondsSince(start);
                return fail(result, CURLE_OPERATION_TIMEDOUT, "Operation timed out between redirects");
            }
            curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, left);
        }
        errbuf[0] = '\0';
        CURLcode code = curl_easy_perform(h.get());
        curl_off_t speed = 0;
        char *location = nullptr;
        curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &result->status);
        curl_easy_getinfo(h.get(), CURLINFO_SPEED_DOWNLOAD_T, &speed);
        curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_URL, &location);
        result->downloadSpeed = static_cast<double>(speed);
        if (request.fileTime) {
            curl_off_t when = -1;
            if (curl_easy_getinfo(h.get(), CURLINFO_FILETIME_T, &when) == CURLE_OK)
                result->fileTime = static_cast<long>(when);
        }
        result->totalSeconds = secondsSince(start);
        result->bodyCapped = result->body.capped;
        if (code != CURLE_OK) {
            if (result->bodyCapped)
                return fail(result, code,
                            "the body passed " + std::to_string(result->body.cap) +
                                " bytes; transfer stopped");
            return fail(result, code, *errbuf ? errbuf : curl_easy_strerror(code));
        }
        if (!request.followRedirects || !isRedirect(result->status) || !location) {
            result->curlResult = CURLE_OK;
            return 1;
        }
        if (++result->redirects > request.maxRedirects)
            return fail(result, CURLE_TOO_MANY_REDIRECTS,
                        "more than " + std::to_string(request.maxRedirects) + " redirects");
        // As libcurl and browsers do: 303 asks for a GET, and so do 301 and
        // 302 after a POST; 307 and 308 repeat the request as it was.
        if (method != "HEAD" && (result->status == 303 || (method == "POST" && result->status <= 302)))
            method = "GET";
        url = location;
    }
}
