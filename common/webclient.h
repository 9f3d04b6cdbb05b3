// The HTTP(S) client of the sister line (robot agent, desktop agent, sister
// updater), on the library's one HTTP client (http.h: libcurl, verified
// TLS, the CA bundle setting):
//   zmWebRequest, zmWebRequestInit   one call's settings and results
//   zmWebInit                        the client state at start-up
//   zmGetWebServiceUrl               the command web service's address
//   zmWebServiceUrl, zmWebServiceHost   what it resolved to
//   zmGetProxySettings, zmWebSetProxy   the proxy, from the registry or a tool
//   zmUrlGet, zmUrlHeaders           GET of a body, GET of the headers only
//   zmSoapPost, zmUrlPost            SOAP 1.2 and form POSTs to the service
//   zmHeaderValue                    one header of a header text
//   zmGetVersion, zmWebSetVersion    the program's version text
//   zmCheckEncryption, zmEncryptionOn   the parameter-encryption switch
//   zmFormEncode, zmUrlEncode        values of form bodies and query strings
//   zmWebSetLog                      the log of the client's start-up lines
//   zmWebSetServiceUrl, zmWebSetUserAgents, zmWebSetLogPrefix
//                                    a program's own service, user agents
//                                    and log prefix (the desktop agent's)
// Every try uses one transfer of its own; pauses between tries go through the
// platform clock. The client logs nothing about a request: failures end in
// the request's codes and the caller's error text (ZM_ERR_LEN bytes).
#pragma once

#include <string>

struct zmDebugRec;

#define ZM_SIS_AGENT_KEY "SOFTWARE\\Tidewell\\Agent"
#define ZM_WEB_SERVICE_PATH "/remotews3/tdwl_ws.asmx"
#define ZM_WEB_USER_AGENT "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)"

struct zmWebRequest {
    int timeout;          // seconds for the whole transfer, unless paced
    int paced = 0;        // a file: timeout bounds a silence and the pace (pace.h), not the whole
    std::string url;      // address of the GET operations
    long responseCode;    // HTTP status of the last try, 0 when none came
    int curlResult;       // transfer result of the last try
    int tries;            // attempts in all
    int pause;            // seconds between attempts
    int retrievalTime;    // ms of the last try; -1 while it runs
    double downloadSpeed; // bytes per second of the last try
    long fileTime;        // remote file time of zmUrlHeaders, -1 when unknown
};

// Time-out 5 s, 3 tries 1 s apart, not paced, everything else empty or 0.
void zmWebRequestInit(zmWebRequest *request);

// libcurl's global start; proxy and its credentials off, port 80.
void zmWebInit();
// given (-u), else `AgentURL` of HKLM\SOFTWARE\Tidewell\Agent, else the
// default of the settings; completed with "https://" and the service path
// until it holds a ':'. Stores address and host and returns the address.
std::string zmGetWebServiceUrl(const char *given);
std::string zmWebServiceUrl();
std::string zmWebServiceHost();

// The robot's proxy from `ProxyAuth` (stored scrambled), `ProxyServer` and
// `ProxyPort` under HKLM\SOFTWARE\Tidewell\Agent, unless a tool set a server
// first; logs what it found (credentials as "xxxxxxxx") to the client's log.
void zmGetProxySettings();
// A console tool's proxy: server and port, credentials "user:password" in
// clear ("" for none).
void zmWebSetProxy(const char *server, int port, const char *credentials);
// What the next request uses: "" when the proxy is off.
std::string zmWebProxyServer();
int zmWebProxyPort();
int zmWebProxyCredentialsOn();

// Each returns the body of the last try (heap text, freed with free()), also
// when its status is not 200, or NULL when none came. Success is status 200
// (zmUrlHeaders: also a transfer that got no HTTP status at all).
char *zmUrlGet(zmWebRequest *request, char *err);
// The header lines of the answer (the body is not fetched); the remote file
// time goes into the request.
char *zmUrlHeaders(zmWebRequest *request, char *err);
// To the service address, "Content-Type: text/xml; charset=utf-8".
char *zmSoapPost(zmWebRequest *request, const char *envelope, char *err);
// To "<service address>/<command>", a form body.
char *zmUrlPost(zmWebRequest *request, const char *command, const char *body, char *err);

// The text after "<name>: " up to the next carriage return into value (out of
// size bytes); "" when the header is not there. 1 when found.
int zmHeaderValue(const char *headers, const char *name, char *value, size_t size);

// A new copy of the version text the program set (free()).
char *zmGetVersion();
void zmWebSetVersion(const char *version);

// On unless the override `noencryption` exists. The refresh logs "main():
// Use Encryption: True" or "... False" on its first call and on each change.
int zmCheckEncryption();
int zmEncryptionOn();

// application/x-www-form-urlencoded: letters, digits and "-._*" as they are,
// a space as '+', every other byte as %XX.
std::string zmFormEncode(const std::string &text);
// For a query value: the same with %20 for a space and '~' kept.
std::string zmUrlEncode(const std::string &text);

// The log of zmCheckEncryption and zmGetProxySettings (the program's main log).
void zmWebSetLog(zmDebugRec **log);
// A service address settled by the program itself (no path appended).
void zmWebSetServiceUrl(const std::string &url);
// The User-Agent of the POSTs and of the GETs; "" sends none. The robot's
// by default for both.
void zmWebSetUserAgents(const char *post, const char *get);
// What the proxy lines of zmGetProxySettings begin with ("robotThread():").
void zmWebSetLogPrefix(const char *prefix);
// Tests: the client state as before zmWebInit, the switch not yet seen.
void zmWebReset();
