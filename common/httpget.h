// Downloads of the updaters into files, on the HTTP client (common/http.h):
//   zmProxySetting      the web proxy of a program's settings
//   zmWebBaseUrl        a configured host or base as a URL (https unless a
//                       scheme is written out)
//   zmHttpGetToFile     GET with attempts, a pause between them and the
//                       status-200 rule, the body straight into a file
// Redirects are followed to http(s) only, a few hops, never from https down
// to http. Proxy passwords never reach a log or an error text.
#pragma once

#include <functional>
#include <string>

struct zmProxySetting {
    int use = 0;          // the proxy is switched on
    std::string server;   // "host:port"
    std::string login;    // basic credentials at the proxy
    std::string password; // may hold ':'; never logged
};

constexpr int ZM_HTTPGET_MAX_REDIRECTS = 5;

// "https://" + text when it carries no "scheme://"; text unchanged otherwise;
// a final '/' is cut.
std::string zmWebBaseUrl(const std::string &text);

// Creates the target's folders, then up to attempts times (pauseSeconds
// apart on the platform clock) opens the target anew (truncated) and GETs
// the URL into it. timeoutSeconds bounds each connect and a silence, and a
// rate below 1 KiB a second over a few time-outs (a paced request, http.h),
// not the whole download: a file that keeps that rate arrives however long
// it takes.
// 1 as soon as an attempt ends with status 200 (err empty); else 0 and err
// "DNS ISSUE" (the host did not resolve), "TIMEOUT" or "FAILED" (binary and
// text files are written alike). A refused redirect counts as FAILED. The
// file is left as the last attempt wrote it. meanwhile, when given, runs on
// the caller's thread at least every 50 ms while a transfer waits on its
// host, so that a loop's other duties do not wait for it.
// lastStatus, when given, gets the HTTP status of the last attempt's answer
// (0 when none came), so that a caller tells "not there" (404) from an outage.
int zmHttpGetToFile(const char *url, int timeoutSeconds, int attempts, int pauseSeconds, const char *target,
                    int binary, std::string *err, const zmProxySetting *proxy = nullptr,
                    const std::function<void()> &meanwhile = {}, long *lastStatus = nullptr);
