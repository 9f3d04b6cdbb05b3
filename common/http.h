// The HTTP client of the programs (URL checks, downloads, web services), on
// libcurl easy transfers:
//   zmHttpGlobalInit                 libcurl's global start, once per process
//   zmMemBuffer, zmCurlWriteToMemory, zmCurlWriteToFile   where a body goes
//   zmHttpRequest, zmHttpResult, zmHttpTransfer           one transfer
// Every transfer
//   - fetches http and https URLs only, the URL and every redirect, which it
//     follows itself up to maxRedirects (a refused scheme ends it with
//     CURLE_UNSUPPORTED_PROTOCOL, too many with CURLE_TOO_MANY_REDIRECTS);
//   - resolves each host through zmNetResolve (the platform's resolver with
//     its NameServer setting) and pins that answer, so libcurl never looks a
//     name up itself; a name that does not resolve ends the transfer with
//     CURLE_COULDNT_RESOLVE_HOST (6), as libcurl's own look-up would;
//   - verifies the certificate and the host name of every HTTPS server
//     against the CA bundle setting (cabundle.h);
//   - goes through the request's proxy or through none: the environment's
//     proxy variables are not used;
//   - keeps at most bodyCap bytes of body; a larger body ends it with
//     CURLE_WRITE_ERROR and bodyCapped set.
// Proxy passwords never go to a log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// libcurl's result codes the callers compare with.
enum : int {
    ZM_CURLE_OK = 0,
    ZM_CURLE_UNSUPPORTED_PROTOCOL = 1,
    ZM_CURLE_URL_MALFORMAT = 3,
    ZM_CURLE_COULDNT_RESOLVE_PROXY = 5,
    ZM_CURLE_COULDNT_RESOLVE_HOST = 6,
    ZM_CURLE_PARTIAL_FILE = 18,
    ZM_CURLE_WRITE_ERROR = 23,
    ZM_CURLE_OPERATION_TIMEDOUT = 28,
    ZM_CURLE_TOO_MANY_REDIRECTS = 47,
    ZM_CURLE_PEER_FAILED_VERIFICATION = 60,
    ZM_CURLE_SSL_CACERT_BADFILE = 77,
};

// 16 MB: far above any page a check looks at, and low enough that a pool of
// 100 workers each holding one stays within reason.
constexpr size_t ZM_HTTP_BODY_CAP = 16u * 1024 * 1024;
constexpr int ZM_HTTP_MAX_REDIRECTS = 10;

// Runs curl_global_init (all features) the first time; later calls do nothing.
void zmHttpGlobalInit();

// A growable body: data (heap, NUL-terminated, NULL while empty) and size.
// cap 0 means ZM_HTTP_BODY_CAP.
struct zmMemBuffer {
    char *data;
    size_t size;
    size_t capacity; // bytes allocated
    size_t cap;      // most bytes kept
    int capped;      // a write would have passed the cap
};
// Appends size * count bytes and returns that count, or 0 (the transfer then
// ends) when the product overflows, passes the cap or memory runs out.
size_t zmCurlWriteToMemory(void *bytes, size_t size, size_t count, void *buffer);
// fwrite into the FILE * given as stream.
size_t zmCurlWriteToFile(void *bytes, size_t size, size_t count, void *stream);
// Hands out data (the caller frees it with zmFreeMemory) and empties the buffer.
char *zmMemBufferTake(zmMemBuffer *buffer);
void zmMemBufferFree(zmMemBuffer *buffer);

struct zmHttpRequest {
    std::string url;
    std::string method = "GET";       // GET, HEAD or POST
    std::string body;                 // POST
    std::vector<std::string> headers; // "Name: value"
    std::string userAgent;
    int timeoutSeconds = 5; // the whole transfer, redirects included
    int followRedirects = 1;
    int maxRedirects = ZM_HTTP_MAX_REDIRECTS;
    size_t bodyCap = ZM_HTTP_BODY_CAP;
    FILE *file = nullptr;                 // the body goes here instead of into memory
    std::string proxy;                    // "host:port", "" for none
    std::string proxyUser, proxyPassword; // basic authentication at the proxy
    int fileTime = 0;                     // ask for the remote file time
    int keepHttps = 0;                    // refuse a redirect from https to http
};

struct zmHttpResult {
    int curlResult = 0;
    long status = 0;          // HTTP status of the last answer, 0 when none came
    double totalSeconds = 0;  // name look-ups and every hop
    double downloadSpeed = 0; // bytes per second of the last hop
    int redirects = 0;
    std::string effectiveUrl; // the URL of the last hop
    std::string error;        // why it failed, "" on success
    zmMemBuffer body{};       // unless the request named a file
    int bodyCapped = 0;
    std::string headerText;   // the header lines of the last answer, as received
    long fileTime = -1;       // remote file time (epoch seconds), -1 when unknown

    zmHttpResult() = default;
    zmHttpResult(const zmHttpResult &) = delete;
    zmHttpResult &operator=(const zmHttpResult &) = delete;
    ~zmHttpResult() { zmMemBufferFree(&body); }
};

// One transfer; the result codes are libcurl's. 1 when it ended with
// CURLE_OK (whatever the status), else 0.
int zmHttpTransfer(const zmHttpRequest &request, zmHttpResult *result);
