// The one libcurl core: every HTTP, HTTPS and FTP transfer of the programs
// runs on a handle made here and under the rules set here, so that what holds
// for one transfer holds for all of them:
//   - TLS: every server's certificate and host name are verified against
//     the CA file of the request (the CA bundle setting; "" for the system's
//     bundle); no option turns that off. FTP speaks explicit TLS (AUTH TLS
//     for the control and the data connection) unless the request asks for
//     plain FTP.
//   - Names: the host a transfer connects to (the server, or the proxy when
//     one is used) is looked up by the platform resolver (zmNetResolve, net.h)
//     and that answer is pinned, so libcurl never looks a name up itself.
//   - Proxy: the request's HTTP proxy, with Basic credentials, or none; the
//     environment's proxy variables are never used.
//   - Redirects: followed by the core itself, hop by hop and each hop under
//     these rules: to http and https only, never from https down to http,
//     at most maxRedirects of them; without follow a 3xx reaches the caller.
//   - Body cap: a body longer than bodyCap ends the transfer, at the head of
//     an answer that announces it.
//   - Pace: a wait on a peer ends a peer that stalls or trickles, never one
//     whose bytes keep coming at ZM_PACE_MIN_RATE (pace.h) or faster, however
//     long it takes and though it pauses (stallSeconds here, kept by the core
//     itself; the WinHTTP stand-in's time-outs alike).
//   - Progress: a callback between the steps of a transfer, at the latest
//     every 50 ms, that may end it; a caller on a window's thread pumps its
//     event loop there.
// Credentials go to libcurl as options, never into a URL, a log or a text.
// It lives in the platform layer because every program's HTTP, whether
// through the WinHTTP stand-in or common/'s clients, must obey one set of rules.
//   zmCurlGlobalInit    libcurl loaded and started, once per process
//   zmCurlUnavailable   why no transfer can be made in this process (libcurl
//                       cannot be loaded): a failure of no server's
//   ZmCurlRequest, ZmCurlResult, zmCurlTransfer    one HTTP(S) transfer
//   ZmCurlSession       a handle kept for many transfers, one at a time, so
//                       that they share its live connections
//   ZmFtpRequest, zmCurlFtp                        one FTP exchange
//   zmCurlCodeText      libcurl's text of a result code
//   ZmCurlRedirect, zmCurlRedirectStep   the redirect rules above, one hop at
//                       a time, for a driver that follows hops itself
// The WinHTTP stand-in (winhttp.h) drives its requests on the same handles
// and rules, step by step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zm/platform/pace.h"

// libcurl's result codes the callers compare with.
enum : int {
    ZM_CURLE_OK = 0,
    ZM_CURLE_UNSUPPORTED_PROTOCOL = 1,
    ZM_CURLE_FAILED_INIT = 2,
    ZM_CURLE_URL_MALFORMAT = 3,
    ZM_CURLE_COULDNT_RESOLVE_PROXY = 5,
    ZM_CURLE_COULDNT_RESOLVE_HOST = 6,
    ZM_CURLE_PARTIAL_FILE = 18,
    ZM_CURLE_WRITE_ERROR = 23,
    ZM_CURLE_OUT_OF_MEMORY = 27,
    ZM_CURLE_OPERATION_TIMEDOUT = 28,
    ZM_CURLE_ABORTED_BY_CALLBACK = 42,
    ZM_CURLE_TOO_MANY_REDIRECTS = 47,
    ZM_CURLE_PEER_FAILED_VERIFICATION = 60,
    ZM_CURLE_SSL_CACERT_BADFILE = 77,
};

// Loads libcurl and runs curl_global_init (all features) the first time;
// later calls do nothing. Every handle is made after it, so a program calls
// it only to have the library loaded at a moment of its choosing. Without
// the library (one line on stderr says why) every transfer fails with
// CURLE_FAILED_INIT and zmCurlCodeText gives the reason.
void zmCurlGlobalInit();
// Why no transfer can be made here: libcurl cannot be loaded (the first call
// loads it, as zmCurlGlobalInit); nullptr when transfers can be made. A
// transfer that fails so says nothing of its server: a check takes it as no
// sample.
const char *zmCurlUnavailable();
// Tests: while hidden, the process is one without libcurl.
void zmCurlLibHide(bool hidden);

struct ZmCurlRequest {
    // http or https; a text without a scheme is taken as libcurl takes it
    // (http unless its host name says otherwise).
    std::string url;
    std::string method = "GET";       // GET, HEAD or POST
    std::string body;                 // POST
    std::vector<std::string> headers; // "Name: value"
    std::string userAgent;
    std::string caFile;                   // PEM file of trusted CAs, "" for the system's
    std::string proxy;                    // "host[:port]", "" for none
    std::string proxyUser, proxyPassword; // Basic at the proxy, none without a user
    int64_t timeoutMs = 0;                // the whole transfer, redirects included; 0 none
    int64_t connectTimeoutMs = 0;         // each connect; 0 libcurl's
    int stallSeconds = 0;                 // the pace's time-out (pace.h); 0 none
    bool follow = false;                  // follow redirects; without, a 3xx answer reaches the caller
    int maxRedirects = 0;                 // more of them end the transfer with CURLE_TOO_MANY_REDIRECTS
    uint64_t bodyCap = 0;                 // most body bytes taken, or announced; 0 no cap
    bool fileTime = false;
    // The answer whose body is taken (not an interim one, nor one that is
    // followed): its status and Content-Length (-1 when it sent none).
    // False ends the transfer with CURLE_WRITE_ERROR.
    std::function<bool(long status, int64_t length)> onResponse;
    // The body of that answer as it arrives; false ends the transfer with
    // CURLE_WRITE_ERROR.
    std::function<bool(const char *bytes, size_t size)> onBody;
    // Between the steps of the transfer; false ends it with
    // CURLE_ABORTED_BY_CALLBACK.
    std::function<bool()> onProgress;
};

struct ZmCurlResult {
    int code = 0;             // libcurl's result code
    long status = 0;          // HTTP status of the last answer, 0 when none came
    double totalSeconds = 0;  // name look-ups and every hop
    double downloadSpeed = 0; // bytes per second of the last hop
    int redirects = 0;
    std::string effectiveUrl; // the URL of the last hop
    std::string error;        // why it failed, "" on success
    bool bodyCapped = false;  // the body passed bodyCap
    std::string headerText;   // the header lines of the last answer, as received
    long fileTime = -1;       // remote file time (epoch seconds), -1 when unknown
};

class ZmCurlPair;

// Transfers on one kept handle: a connection left open by one transfer is
// used again by the next one to the same server. Not for two threads at once.
class ZmCurlSession
{
public:
    ZmCurlSession();
    ~ZmCurlSession();
    ZmCurlSession(const ZmCurlSession &) = delete;
    ZmCurlSession &operator=(const ZmCurlSession &) = delete;

    // As zmCurlTransfer.
    int transfer(const ZmCurlRequest &request, ZmCurlResult *result);

private:
    std::unique_ptr<ZmCurlPair> pair_;
};

// One transfer on a handle of its own: 1 when it ended with CURLE_OK
// (whatever the status), else 0.
int zmCurlTransfer(const ZmCurlRequest &request, ZmCurlResult *result);

struct ZmFtpRequest {
    std::string host;     // "host[:port]" (port 21 when missing)
    bool tls = true;      // false: plain FTP, the password in the clear
    std::string caFile;   // as ZmCurlRequest::caFile
    std::string user;     // the account, as options only
    std::string password; //
    // The remote file, '/'-separated below the login folder; each part is
    // escaped, so that a name cannot change the URL. "" for the login folder.
    std::string path;
    std::vector<std::string> quote; // commands sent after the login
    FILE *upload = nullptr;         // stored as path; else no transfer at all
    int64_t uploadSize = 0;
    bool text = false;              // ASCII mode
    int timeoutSeconds = 0;         // the whole exchange; 0 none
    int responseTimeoutSeconds = 0; // the server's answer to each command
    // An upload: timeoutSeconds bounds the connect and login, and from the
    // first byte of the file on its pace (pace.h), not the whole, so a file
    // that keeps ZM_PACE_MIN_RATE goes however long it takes.
    bool paced = false;
};

// One exchange: the login, the quote commands, then the upload when there
// is one. libcurl's result code.
int zmCurlFtp(const ZmFtpRequest &request);

// libcurl's text of a result code.
std::string zmCurlCodeText(int code);

// The next hop after an answer, as a transfer that follows redirects takes
// it: a 301, 302, 303, 307 or 308 with a Location goes on to the Location,
// resolved against the URL of the hop that got it; 303 asks for a GET, and
// so do 301 and 302 after a POST; 307 and 308 repeat the request as it was,
// a POST with its body.
struct ZmCurlHopTo {
    std::string url;     // as it will be sent
    bool secure = false; // https
    std::string host;    // as the URL writes it ("[...]" for IPv6)
    long port = 0;
    std::string target; // the path and query of the request line
    std::string method;
};
enum class ZmCurlRedirect {
    Answer,    // no redirect to follow: the answer is the caller's
    Follow,    // *next is the next hop
    TooMany,   // the one past maxRedirects
    Downgrade, // from https to plain http
    Refused,   // a Location the rules refuse: libcurl's code in *code, why in *error
};
// url and method: the hop that got the answer; location null or "" for none.
// *redirects counts the redirects of the transfer, this one included.
ZmCurlRedirect zmCurlRedirectStep(const std::string &url, const std::string &method, long status,
                                  const char *location, int maxRedirects, int *redirects, ZmCurlHopTo *next,
                                  int *code, std::string *error);
