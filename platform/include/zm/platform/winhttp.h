// HTTP as WinHTTP offers it to a synchronous caller, on libcurl:
//   zmWinHttpOpen                 a session: user agent, no proxy or a named
//                                 proxy with its bypass list
//   zmWinHttpSetStatusCallback    notifications of a handle and the handles
//                                 made from it later (only secure failures
//                                 are raised)
//   zmWinHttpSetOption            secure protocols, time-outs
//   zmWinHttpSetTimeouts          resolve, connect, send and receive
//   zmWinHttpConnect              a connection: host and port, sends nothing
//   zmWinHttpOpenRequest          a request: verb, path, secure flag, no-cache
//   zmWinHttpSetCredentials       Basic credentials for the server or proxy
//   zmWinHttpSendRequest          connects and sends the request and its body
//   zmWinHttpReceiveResponse      waits for the response's headers
//   zmWinHttpQueryHeaders         status, raw headers, a named header
//   zmWinHttpQueryDataAvailable, zmWinHttpReadData   the body as it arrives
//   zmWinHttpCloseHandle
//   zmWinHttpCrackUrl             WinHTTP's URL cracking (http and https)
//   zmWinHttpErrorText            the WinHTTP module's texts of 12xxx codes
//   zmWinHttpSetCaFile            the CA bundle every session verifies with
//   zmWinHttpSetDefaultTimeouts   tests: shorter defaults for new sessions
//   zmWinHttpSetOwnExchanges      tests: every request through libcurl's transfer
//
// Failures return false or a null handle with the code in the thread's last
// error (zmPlatGetLastError): a WinHTTP code (12002 time-out, 12007 name not
// resolved, 12029 cannot connect, 12030 connection error, 12152 invalid
// server response, 12175 secure failure, ...) or a Windows one (6, 87, 122);
// calls that succeed leave 0 there.
//
// Every HTTPS request verifies the server's certificate and host name (no
// option turns that off) and speaks TLS 1.2 or later unless the session asks
// for other versions. Host names are looked up through the platform resolver
// (net.h), the proxy's when one is used. Each request runs on an easy handle
// of its own, taken from its session's cache of idle handles, so that the
// requests of many threads and of every connection handle of the session
// share the live connections to their server; they close with the session.
// Time-outs are WinHTTP's defaults (connect 60 s, send and receive 30 s, no
// resolve limit). The send time-out bounds a request from its connect, the
// receive time-out the answer to a send (its head and body, and the hops of
// a redirect), counted while the layer waits for it, not while the caller
// works between its reads. Neither bounds the whole: a server may take up to
// the time-out before its first byte and between two, and the wait goes on
// while its bytes come at ZM_PACE_MIN_RATE (1 KiB) a second over a window of
// a few time-outs (pace.h), so an answer that keeps coming at that rate is
// taken however long it runs and though it pauses, and a server that stalls
// is cut off one time-out after its last byte, one that trickles about a
// window after its first. Redirects are
// followed while the response is received, as a session with WinHTTP's
// default options follows them, hop by hop on the libcurl core's rules
// (zmCurlRedirectStep): at most ten hops (then 12156),
// only to http and https (else 12156), and a redirect from https to http is
// not followed but is the caller's answer; 307 and 308 repeat a POST with
// its body, 301, 302 and 303 go on as a GET. Server credentials go only to
// the server they were set for. Credentials never appear in any output of
// the layer.
//
// A GET or POST that goes straight to its server without server credentials
// is written and read by the layer itself (the same bytes libcurl writes) on
// a connection libcurl made and the session keeps alive: on a kept-alive
// connection libcurl's per-request work costs more than the exchange. A
// request that finds its kept connection dead before any answer is sent
// once more on a new one, as libcurl does.
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/platform.h"

struct ZmInternetRec;
using ZmHInternet = ZmInternetRec *;

using ZmWinHttpStatusCallback = void (*)(ZmHInternet handle, uintptr_t context, ZmDword status, void *info,
                                         ZmDword infoLength);
#define ZM_WINHTTP_INVALID_STATUS_CALLBACK (reinterpret_cast<ZmWinHttpStatusCallback>(-1))

enum : ZmDword {
    // access types of a session
    ZM_WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0,
    ZM_WINHTTP_ACCESS_TYPE_NO_PROXY = 1,
    ZM_WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3,
    // request flags
    ZM_WINHTTP_FLAG_REFRESH = 0x00000100,
    ZM_WINHTTP_FLAG_SECURE = 0x00800000,
    // options
    ZM_WINHTTP_OPTION_RESOLVE_TIMEOUT = 2,
    ZM_WINHTTP_OPTION_CONNECT_TIMEOUT = 3,
    ZM_WINHTTP_OPTION_SEND_TIMEOUT = 5,
    ZM_WINHTTP_OPTION_RECEIVE_TIMEOUT = 6,
    ZM_WINHTTP_OPTION_SECURE_PROTOCOLS = 84,
    ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 = 0x00000080,
    ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 = 0x00000200,
    ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x00000800,
    ZM_WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 = 0x00002000,
    // credentials
    ZM_WINHTTP_AUTH_TARGET_SERVER = 0,
    ZM_WINHTTP_AUTH_TARGET_PROXY = 1,
    ZM_WINHTTP_AUTH_SCHEME_BASIC = 1,
    // header queries
    ZM_WINHTTP_QUERY_CONTENT_LENGTH = 5,
    ZM_WINHTTP_QUERY_STATUS_CODE = 19,
    ZM_WINHTTP_QUERY_STATUS_TEXT = 20,
    ZM_WINHTTP_QUERY_RAW_HEADERS_CRLF = 22,
    ZM_WINHTTP_QUERY_CUSTOM = 65535,
    ZM_WINHTTP_QUERY_FLAG_NUMBER = 0x20000000,
    // notifications
    ZM_WINHTTP_CALLBACK_STATUS_SECURE_FAILURE = 0x00010000,
    ZM_WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF,
    // the DWORD of flags that comes with a secure failure
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT = 0x00000002,
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED = 0x00000004,
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA = 0x00000008,
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID = 0x00000010,
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID = 0x00000020,
    ZM_WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR = 0x80000000,
    // URL schemes and ports
    ZM_INTERNET_SCHEME_HTTP = 1,
    ZM_INTERNET_SCHEME_HTTPS = 2,
    ZM_INTERNET_DEFAULT_PORT = 0,
    ZM_INTERNET_DEFAULT_HTTP_PORT = 80,
    ZM_INTERNET_DEFAULT_HTTPS_PORT = 443,
    // error codes
    ZM_ERROR_WINHTTP_OUT_OF_HANDLES = 12001,
    ZM_ERROR_WINHTTP_TIMEOUT = 12002,
    ZM_ERROR_WINHTTP_INTERNAL_ERROR = 12004,
    ZM_ERROR_WINHTTP_INVALID_URL = 12005,
    ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006,
    ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007,
    ZM_ERROR_WINHTTP_INVALID_OPTION = 12009,
    ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018,
    ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019,
    ZM_ERROR_WINHTTP_CANNOT_CONNECT = 12029,
    ZM_ERROR_WINHTTP_CONNECTION_ERROR = 12030,
    ZM_ERROR_WINHTTP_HEADER_NOT_FOUND = 12150,
    ZM_ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152,
    ZM_ERROR_WINHTTP_REDIRECT_FAILED = 12156,
    ZM_ERROR_WINHTTP_SECURE_FAILURE = 12175,
};

// --- sessions, connections, requests ---------------------------------------
// proxyName: "host[:port]" (port 80 when missing), or a list such as
// "http=h1:8080;https=h2:8443"; bypass: entries split by ';' or blanks, each
// a host pattern with '*' wildcards, "<local>" standing for every host name
// without a period. NAMED_PROXY without a proxy name fails with 87.
ZmHInternet zmWinHttpOpen(const char *userAgent, ZmDword accessType, const char *proxyName,
                          const char *proxyBypass, ZmDword flags);
// The callback before; ZM_WINHTTP_INVALID_STATUS_CALLBACK on failure.
ZmWinHttpStatusCallback zmWinHttpSetStatusCallback(ZmHInternet handle, ZmWinHttpStatusCallback callback,
                                                   ZmDword notificationFlags, uintptr_t reserved);
// SECURE_PROTOCOLS takes a DWORD of protocol flags (a session); the time-out
// options a DWORD of milliseconds (a session or a request).
bool zmWinHttpSetOption(ZmHInternet handle, ZmDword option, const void *buffer, ZmDword length);
// Milliseconds; 0 or less means no limit.
bool zmWinHttpSetTimeouts(ZmHInternet handle, int resolveMs, int connectMs, int sendMs, int receiveMs);
ZmHInternet zmWinHttpConnect(ZmHInternet session, const char *serverName, int serverPort, ZmDword reserved);
// verb null is "GET"; version null is HTTP/1.1; referrer and accept types
// null add no header.
ZmHInternet zmWinHttpOpenRequest(ZmHInternet connect, const char *verb, const char *objectName,
                                 const char *version, const char *referrer, const char *const *acceptTypes,
                                 ZmDword flags);
bool zmWinHttpSetCredentials(ZmHInternet request, ZmDword authTargets, ZmDword authScheme,
                             const char *userName, const char *password, void *reserved);
// headers: extra request lines ("Name: value\r\n..."), headersLength -1 for
// a NUL-terminated text; the whole body must be given (totalLength equal to
// optionalLength). Sending a request again starts it anew.
bool zmWinHttpSendRequest(ZmHInternet request, const char *headers, int headersLength, const void *optional,
                          ZmDword optionalLength, ZmDword totalLength, uintptr_t context);
bool zmWinHttpReceiveResponse(ZmHInternet request, void *reserved);
// As WinHttpQueryHeaders with 8-bit texts: on success *bufferLength is the
// length without the terminating NUL; a buffer too small fails with 122 and
// the size needed (NUL included). With FLAG_NUMBER the value is a DWORD.
// index null is the first header of that name.
bool zmWinHttpQueryHeaders(ZmHInternet request, ZmDword infoLevel, const char *name, void *buffer,
                           ZmDword *bufferLength, ZmDword *index);
// The bytes that can be read now; waits for some when none are there yet;
// 0 at the end of the body.
bool zmWinHttpQueryDataAvailable(ZmHInternet request, ZmDword *available);
// Up to toRead bytes, waiting for some as QueryDataAvailable; 0 at the end.
bool zmWinHttpReadData(ZmHInternet request, void *buffer, ZmDword toRead, ZmDword *read);
bool zmWinHttpCloseHandle(ZmHInternet handle);

// --- URLs ------------------------------------------------------------------
// As URL_COMPONENTS: a component with a buffer and a length (characters,
// room for the NUL included) is copied there; with no buffer but a non-zero
// length it points into the URL; with length 0 it is not returned. Without
// the extra info asked for, the URL path keeps the query.
struct ZmUrlComponents {
    ZmDword structSize = sizeof(ZmUrlComponents);
    char *scheme = nullptr;
    ZmDword schemeLength = 0;
    int nScheme = 0;
    char *hostName = nullptr;
    ZmDword hostNameLength = 0;
    int port = 0;
    char *userName = nullptr;
    ZmDword userNameLength = 0;
    char *password = nullptr;
    ZmDword passwordLength = 0;
    char *urlPath = nullptr;
    ZmDword urlPathLength = 0;
    char *extraInfo = nullptr;
    ZmDword extraInfoLength = 0;
};
// urlLength 0 for a NUL-terminated URL. Fails with 12006 for a scheme other
// than http and https, 12005 for a URL that cannot be read (no host, a bad
// port), 122 when a buffer is too small.
bool zmWinHttpCrackUrl(const char *url, ZmDword urlLength, ZmDword flags, ZmUrlComponents *components);

// --- texts and settings ----------------------------------------------------
// The WinHTTP module's text for a 12xxx code, "" for another code.
std::string zmWinHttpErrorText(ZmDword code);
// The PEM file of trusted CAs for every request from now on ("" for the
// system's bundle).
void zmWinHttpSetCaFile(const std::string &path);
// Tests: the time-outs a new session starts with (ms; 0 or less no limit).
void zmWinHttpSetDefaultTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
// Tests: false sends every request through libcurl's own transfer, so that
// the two roads can be compared byte for byte; true (the default) again.
void zmWinHttpSetOwnExchanges(bool on);
