#include "common/webclient.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/http.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/xml.h"
#include "zm/platform/clock.h"

namespace
{

struct ClientState {
    std::mutex mu;
    std::string serviceUrl, serviceHost;
    bool proxyOn = false;
    std::string proxyServer;
    int proxyPort = 0;
    bool credentialsOn = false;
    std::string credentials; // "user:password", in clear once read
    std::string version;
    std::string postAgent = ZM_WEB_USER_AGENT, getAgent = ZM_WEB_USER_AGENT;
    std::string logPrefix = "robotThread():";
};
ClientState g_client;

std::atomic<int> g_encryption{1};
std::atomic<int> g_encryptionSeen{0};
std::atomic<zmDebugRec **> g_log{nullptr};

void clientLog(const char *format, const char *value = nullptr)
{
    zmDebugRec **log = g_log.load();
    if (log)
        zmDebugLog2(log, format, value);
}

// A proxy line: the program's prefix, then the text.
void proxyLog(const std::string &prefix, const std::string &text)
{
    zmDebugRec **log = g_log.load();
    if (log)
        zmDebugLog2(log, "%s%s", prefix.c_str(), text.c_str());
}

enum class Kind { Get, Headers, Post };

void setError(char *err, Kind kind, const zmHttpResult &r)
{
    if (!err)
        return;
    int code = r.curlResult;
    if (code == ZM_CURLE_COULDNT_RESOLVE_HOST) {
        zmErrSet(err, "DNS ISSUE");
    } else if (code == ZM_CURLE_OPERATION_TIMEDOUT) {
        zmErrSet(err, "TIMEOUT");
    } else if (kind != Kind::Post && code == 7) {
        zmErrSet(err, "COULD NOT CONNECT");
    } else if (kind != Kind::Post && code == ZM_CURLE_COULDNT_RESOLVE_PROXY) {
        zmErrSet(err, "COULD NOT RESOLVE PROXY");
    } else if (kind != Kind::Post) {
        zmErrSet(err, "FAILED (%ld)", static_cast<long>(code));
    } else {
        char reason[ZM_ERR_LEN];
        if (r.body.data && zmSoapFaultReason(r.body.data, reason, sizeof reason))
            zmErrSet(err, "%s", reason);
        else if (code != 0 && !r.error.empty())
            zmErrSet(err, "FAILED (%s)", r.error.c_str());
        else
            zmErrSet(err, "FAILED (%ld)", static_cast<long>(code));
    }
}

// The tries of one operation; the body (or header text) of the last one.
char *perform(zmWebRequest *request, zmHttpRequest http, Kind kind, char *err)
{
    {
        std::lock_guard<std::mutex> g(g_client.mu);
        if (g_client.proxyOn) {
            http.proxy = g_client.proxyServer + ":" + std::to_string(g_client.proxyPort);
            if (g_client.credentialsOn) {
                size_t colon = g_client.credentials.find(':');
                http.proxyUser = g_client.credentials.substr(0, colon);
                http.proxyPassword = colon == std::string::npos ? "" : g_client.credentials.substr(colon + 1);
            }
        }
        http.userAgent = kind == Kind::Post ? g_client.postAgent : g_client.getAgent;
    }
    http.timeoutSeconds = request->timeout;
    http.paced = request->paced;
    http.followRedirects = 1;
    int tries = request->tries < 1 ? 1 : request->tries;
    char *body = nullptr;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (kind == Kind::Post && err)
            err[0] = '\0';
        request->retrievalTime = -1;
        zmHttpResult r;
        zmHttpTransfer(http, &r);
        request->responseCode = r.status;
        request->curlResult = r.curlResult;
        request->retrievalTime = r.totalSeconds > 0 ? static_cast<int>(r.totalSeconds * 1000) : 0;
        request->downloadSpeed = r.downloadSpeed;
        bool ok = r.curlResult == 0 && (r.status == 200 || (kind == Kind::Headers && r.status == 0));
        // The error reads the fault reason of the body, so before the body is taken.
        if (!ok)
            setError(err, kind, r);
        zmFreeAndNull(&body);
        if (kind == Kind::Headers) {
            request->fileTime = r.fileTime;
            body = r.headerText.empty() ? nullptr : zmStrDup(r.headerText.c_str());
        } else {
            body = zmMemBufferTake(&r.body);
        }
        if (ok)
            return body;
        if (attempt < tries)
            zmPlatSleep(static_cast<int64_t>(request->pause) * 1000);
    }
    return body;
}

std::string encoded(const std::string &text, bool form)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || (form ? c == '*' : c == '~')) {
            out += static_cast<char>(c);
        } else if (c == ' ' && form) {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The host of an address: after the first ':' and the two characters behind
// it, up to the next '/'.
std::string hostOf(const std::string &url)
{
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon + 3 > url.size())
        return "";
    std::string rest = url.substr(colon + 3);
    return rest.substr(0, rest.find('/'));
}

} // namespace

void zmWebRequestInit(zmWebRequest *request)
{
    request->timeout = 5;
    request->paced = 0;
    request->url.clear();
    request->responseCode = 0;
    request->curlResult = 0;
    request->tries = 3;
    request->pause = 1;
    request->retrievalTime = 0;
    request->downloadSpeed = 0;
    request->fileTime = -1;
}

void zmWebInit()
{
    zmHttpGlobalInit();
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.proxyOn = false;
    g_client.credentialsOn = false;
    g_client.proxyPort = 80;
    g_client.proxyServer.clear();
    g_client.credentials.clear();
}

std::string zmGetWebServiceUrl(const char *given)
{
    std::string url;
    if (given && *given)
        url = given;
    else if (!zmRegReadString(ZM_SIS_AGENT_KEY, "AgentURL", &url) || url.empty())
        url = zmSisDefaultServiceUrl();
    do {
        if (url.compare(0, 4, "http") != 0)
            url = "https://" + url;
        if (url.find(ZM_WEB_SERVICE_PATH) == std::string::npos)
            url += ZM_WEB_SERVICE_PATH;
        if (url.find(':') == std::string::npos)
            url = zmSisDefaultServiceUrl();
    } while (url.find(':') == std::string::npos);
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.serviceUrl = url;
    g_client.serviceHost = hostOf(url);
    return url;
}

std::string zmWebServiceUrl()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return g_client.serviceUrl;
}

std::string zmWebServiceHost()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return g_client.serviceHost;
}

void zmGetProxySettings()
{
    std::unique_lock<std::mutex> g(g_client.mu);
    bool wasOn = g_client.proxyOn;
    bool fromRegistry = false;
    if (g_client.proxyServer.empty()) {
        g.unlock();
        std::string auth, server, port;
        zmRegReadString(ZM_SIS_AGENT_KEY, "ProxyAuth", &auth);
        zmRegReadString(ZM_SIS_AGENT_KEY, "ProxyServer", &server);
        zmRegReadString(ZM_SIS_AGENT_KEY, "ProxyPort", &port);
        g.lock();
        g_client.credentials = auth;
        fromRegistry = !auth.empty();
        if (g_client.proxyServer.empty())
            g_client.proxyServer = server;
        int n = 0;
        if (!port.empty() && std::sscanf(port.c_str(), "%d", &n) == 1)
            g_client.proxyPort = n;
    }
    if (!g_client.proxyServer.empty())
        g_client.proxyOn = true;
    if (!g_client.credentials.empty())
        g_client.credentialsOn = true;
    std::string prefix = g_client.logPrefix;
    if (g_client.proxyServer.empty() && !wasOn) {
        g.unlock();
        proxyLog(prefix, " Proxy Enabled: False\n");
        return;
    }
    std::string server = g_client.proxyServer;
    int port = g_client.proxyPort;
    bool credentials = g_client.credentialsOn;
    std::string stored = g_client.credentials;
    g.unlock();
    proxyLog(prefix, " Proxy Enabled: True\n");
    proxyLog(prefix, " Proxy Settings:\n");
    proxyLog(prefix, "    Server: '" + server + "'\n");
    proxyLog(prefix, "    Port:   " + std::to_string(port) + "\n");
    if (!credentials)
        return;
    proxyLog(prefix, "    Auth:   'xxxxxxxx'\n");
    if (!fromRegistry)
        return; // a tool's credentials are given in clear
    // The registry keeps them in the line's text scramble.
    char *plain = zmTextUnscramble(stored.c_str(), zmSisScrambleForm());
    g.lock();
    if (plain) {
        g_client.credentials = plain;
    } else {
        g_client.credentials.clear();
        g_client.credentialsOn = false;
    }
    g.unlock();
    if (!plain)
        proxyLog(prefix, "    Auth:   not in the stored form; the proxy is used without it.\n");
    zmFreeMemory(plain);
}

void zmWebSetProxy(const char *server, int port, const char *credentials)
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.proxyServer = server ? server : "";
    g_client.proxyOn = !g_client.proxyServer.empty();
    g_client.proxyPort = port;
    g_client.credentials = credentials ? credentials : "";
    g_client.credentialsOn = !g_client.credentials.empty();
}

std::string zmWebProxyServer()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return g_client.proxyOn ? g_client.proxyServer : "";
}

int zmWebProxyPort()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return g_client.proxyPort;
}

int zmWebProxyCredentialsOn()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return g_client.credentialsOn ? 1 : 0;
}

char *zmUrlGet(zmWebRequest *request, char *err)
{
    zmHttpRequest http;
    http.url = request->url;
    return perform(request, http, Kind::Get, err);
}

char *zmUrlHeaders(zmWebRequest *request, char *err)
{
    zmHttpRequest http;
    http.url = request->url;
    http.method = "HEAD";
    http.fileTime = 1;
    return perform(request, http, Kind::Headers, err);
}

char *zmSoapPost(zmWebRequest *request, const char *envelope, char *err)
{
    zmCheckEncryption();
    zmHttpRequest http;
    http.url = zmWebServiceUrl();
    http.method = "POST";
    http.body = envelope ? envelope : "";
    // "Expect:" keeps libcurl from waiting for a 100 that a plain server never sends.
    http.headers = {"Content-Type: text/xml; charset=utf-8", "Expect:"};
    return perform(request, http, Kind::Post, err);
}

char *zmUrlPost(zmWebRequest *request, const char *command, const char *body, char *err)
{
    zmHttpRequest http;
    http.url = zmWebServiceUrl() + "/" + (command ? command : "");
    zmCheckEncryption();
    http.method = "POST";
    http.body = body ? body : "";
    http.headers = {"Content-Type: application/x-www-form-urlencoded",
                    "Content-Length: " + std::to_string(http.body.size()), "Expect:"};
    return perform(request, http, Kind::Post, err);
}

int zmHeaderValue(const char *headers, const char *name, char *value, size_t size)
{
    if (!value || size == 0)
        return 0;
    value[0] = '\0';
    if (!headers || !name)
        return 0;
    std::string tag = std::string(name) + ": ";
    const char *at = std::strstr(headers, tag.c_str());
    if (!at)
        return 0;
    at += tag.size();
    const char *end = std::strchr(at, '\r');
    size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
    zmStrCopyN(value, std::string(at, n).c_str(), size);
    return 1;
}

char *zmGetVersion()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    return zmStrDup(g_client.version.c_str());
}

void zmWebSetVersion(const char *version)
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.version = version ? version : "";
}

int zmCheckEncryption()
{
    int on = zmOverrideExists("noencryption", 0) ? 0 : 1;
    int before = g_encryption.exchange(on);
    if (!g_encryptionSeen.exchange(1) || before != on)
        clientLog(on ? "main(): Use Encryption: True\n" : "main(): Use Encryption: False\n");
    return on;
}

int zmEncryptionOn()
{
    return g_encryption.load();
}

std::string zmFormEncode(const std::string &text)
{
    return encoded(text, true);
}

std::string zmUrlEncode(const std::string &text)
{
    return encoded(text, false);
}

void zmWebSetLog(zmDebugRec **log)
{
    g_log = log;
}

void zmWebSetServiceUrl(const std::string &url)
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.serviceUrl = url;
    g_client.serviceHost = hostOf(url);
}

void zmWebSetUserAgents(const char *post, const char *get)
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.postAgent = post ? post : "";
    g_client.getAgent = get ? get : "";
}

void zmWebSetLogPrefix(const char *prefix)
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.logPrefix = prefix ? prefix : "";
}

void zmWebReset()
{
    std::lock_guard<std::mutex> g(g_client.mu);
    g_client.serviceUrl.clear();
    g_client.serviceHost.clear();
    g_client.proxyOn = g_client.credentialsOn = false;
    g_client.proxyServer.clear();
    g_client.proxyPort = 0;
    g_client.credentials.clear();
    g_client.postAgent = g_client.getAgent = ZM_WEB_USER_AGENT;
    g_client.logPrefix = "robotThread():";
    g_encryption = 1;
    g_encryptionSeen = 0;
}
