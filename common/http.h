// The HTTP client of the programs (URL checks, downloads, web services), on
// the platform's libcurl core (curlcore.h), whose rules hold for every
// transfer: http and https only, redirects followed by the core up to
// maxRedirects and never from https down to http, names resolved through
// zmNetResolve and pinned, TLS verified against the CA bundle setting
// (cabundle.h), the request's proxy or none:
//   zmHttpGlobalInit                 libcurl's global start, once per process
//   zmMemBuffer, zmCurlWriteToMemory, zmCurlWriteToFile   where a body goes
//   zmHttpRequest, zmHttpResult, zmHttpTransfer           one transfer
// A body kept in memory is at most bodyCap bytes; a larger body ends the
// transfer with CURLE_WRITE_ERROR and bodyCapped set. Proxy passwords never
// go to a log.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "zm/platform/curlcore.h"

// 16 MB: far above any page a check looks at, and low enough that a pool of
// 100 workers each holding one stays within reason.
constexpr size_t ZM_HTTP_BODY_CAP = 16u * 1024 * 1024;
constexpr int ZM_HTTP_MAX_REDIRECTS = 10;

// As zmCurlGlobalInit: libcurl loaded and started the first time.
inline void zmHttpGlobalInit()
{
    zmCurlGlobalInit();
}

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
    int timeoutSeconds = 5; // the whole transfer, redirects included; 0 none
    // A download: timeoutSeconds bounds each connect and a silence, and the
    // body must bring ZM_PACE_MIN_RATE a second over a window of a few
    // time-outs (pace.h), not the whole, so a body that keeps that rate is
    // taken however long it runs and though it pauses.
    int paced = 0;
    int followRedirects = 1;
    int maxRedirects = ZM_HTTP_MAX_REDIRECTS;
    size_t bodyCap = ZM_HTTP_BODY_CAP;
    FILE *file = nullptr;                 // the body goes here instead of into memory
    std::string proxy;                    // "host:port", "" for none
    std::string proxyUser, proxyPassword; // basic authentication at the proxy
    int fileTime = 0;                     // ask for the remote file time
    // Run on the caller's thread between the steps of the transfer, at
    // least every 50 ms while it waits on its host; false ends it with
    // CURLE_ABORTED_BY_CALLBACK.
    std::function<bool()> onProgress;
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
    std::string headerText; // the header lines of the last answer, as received
    long fileTime = -1;     // remote file time (epoch seconds), -1 when unknown

    zmHttpResult() = default;
    zmHttpResult(const zmHttpResult &) = delete;
    zmHttpResult &operator=(const zmHttpResult &) = delete;
    ~zmHttpResult() { zmMemBufferFree(&body); }
};

// One transfer; the result codes are libcurl's. 1 when it ended with
// CURLE_OK (whatever the status), else 0.
int zmHttpTransfer(const zmHttpRequest &request, zmHttpResult *result);
