#include "common/ftp.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <strings.h>

#include "common/cabundle.h"
#include "common/files.h"
#include "common/http.h"
#include "zm/platform/clock.h"

std::string zmCurlErrorText(int code)
{
    switch (code) {
    case 0:
        return "";
    case 6:
        return "DNS ISSUE";
    case 9:
        return "Destination file could not be downloaded.";
    case 20:
        return "FTP Write Error.";
    case 21:
        return "FTP Quote Error.";
    case 25:
        return "FTP failed to upload file.";
    case 28:
        return "TIMEOUT";
    case 67:
        return "Invalid user/pwd.";
    default: {
        char text[48];
        std::snprintf(text, sizeof text, "Error code %d.", code);
        return text;
    }
    }
}

namespace
{

struct EasyClose {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyClose>;
using List = std::unique_ptr<curl_slist, ListFree>;

// A text that would end an FTP command line early, or a URL, refused.
bool ftpTextOk(const std::string &text)
{
    return text.find_first_of("\r\n") == std::string::npos;
}

// Where a host setting leads: "host[:port]" to a server spoken to over
// explicit TLS; only a setting that writes out "ftp://" to plain FTP.
struct FtpServer {
    std::string authority; // "host[:port]"
    bool tls = true;
};

// The handle every FTP request of ours starts from: TLS required and
// verified unless the setting asked for plain FTP, the account as options.
Easy ftpHandle(const zmFtpRec &rec, const FtpServer &server, const std::string &url)
{
    zmHttpGlobalInit();
    Easy h(curl_easy_init());
    if (!h)
        return h;
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "ftp");
    if (server.tls) {
        curl_easy_setopt(h.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h.get(), CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
        curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
        std::string ca = zmCaBundlePath();
        if (!ca.empty())
            curl_easy_setopt(h.get(), CURLOPT_CAINFO, ca.c_str());
    } else {
        curl_easy_setopt(h.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    }
    curl_easy_setopt(h.get(), CURLOPT_USERNAME, rec.user.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PASSWORD, rec.password.c_str());
    curl_easy_setopt(h.get(), CURLOPT_PROXY, "");
    return h;
}

// Each path segment escaped, so that a name cannot change the URL.
std::string escapedPath(CURL *h, const std::string &path)
{
    std::string out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(at, end - at);
        char *e = curl_easy_escape(h, part.c_str(), static_cast<int>(part.size()));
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

// One quote command sent after the login, no transfer.
int ftpQuote(const zmFtpRec &rec, const FtpServer &server, const std::string &command, std::string *err)
{
    Easy h = ftpHandle(rec, server, "ftp://" + server.authority + "/");
    if (!h) {
        *err = "Error code 2.";
        return 0;
    }
    List quote(curl_slist_append(nullptr, command.c_str()));
    curl_easy_setopt(h.get(), CURLOPT_QUOTE, quote.get());
    curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, 11L);
    curl_easy_setopt(h.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT, 10L);
    int code = curl_easy_perform(h.get());
    *err = zmCurlErrorText(code);
    return code == CURLE_OK;
}

// The server of the record, once its account and texts are fit to send.
bool accountSet(const zmFtpRec &rec, FtpServer *server, std::string *err)
{
    if (rec.host.empty() || rec.user.empty() || rec.password.empty()) {
        *err = "FTP account not set.";
        return false;
    }
    const std::string plain = "ftp://";
    server->tls = strncasecmp(rec.host.c_str(), plain.c_str(), plain.size()) != 0;
    server->authority = server->tls ? rec.host : rec.host.substr(plain.size());
    while (!server->tls && !server->authority.empty() && server->authority.back() == '/')
        server->authority.pop_back();
    if (server->authority.empty() || !ftpTextOk(server->authority) || !ftpTextOk(rec.user) ||
        !ftpTextOk(rec.password) || !ftpTextOk(rec.remotePath) ||
        server->authority.find_first_of("/@") != std::string::npos) {
        *err = "Invalid FTP setting or path.";
        return false;
    }
    return true;
}

} // namespace

void zmFtpMakeFolders(const zmFtpRec &rec)
{
    std::string err;
    FtpServer server;
    if (!accountSet(rec, &server, &err))
        return;
    size_t at = 0;
    for (;;) {
        size_t slash = rec.remotePath.find('/', at);
        if (slash == std::string::npos)
            break;
        if (slash > 0)
            ftpQuote(rec, server, "mkd " + rec.remotePath.substr(0, slash), &err);
        at = slash + 1;
    }
}

int zmFtpUpload(const zmFtpRec &rec, std::string *err)
{
    err->clear();
    if (rec.localFile.empty()) {
        *err = "Local file not specified.";
        return 0;
    }
    if (rec.remotePath.empty()) {
        *err = "Remote file not specified.";
        return 0;
    }
    int64_t size = zmFileSize(rec.localFile.c_str());
    if (size <= 0) {
        *err = "File '" + rec.localFile + "' does not exist or has size of 0.";
        return 0;
    }
    FtpServer server;
    if (!accountSet(rec, &server, err))
        return 0;
    FILE *f = std::fopen(rec.localFile.c_str(), "rb");
    if (!f) {
        *err = "Could not open file '" + rec.localFile + "'.";
        return 0;
    }
    zmFtpMakeFolders(rec);
    int code = CURLE_FAILED_INIT;
    for (int attempt = 0; attempt < rec.attempts; attempt++) {
        if (attempt > 0) {
            zmPlatSleep(static_cast<int64_t>(rec.pauseSeconds) * 1000);
            std::rewind(f);
        }
        Easy h = ftpHandle(rec, server, "");
        if (!h)
            break;
        std::string url = "ftp://" + server.authority + "/" + escapedPath(h.get(), rec.remotePath);
        curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(h.get(), CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h.get(), CURLOPT_READDATA, f);
        curl_easy_setopt(h.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        curl_easy_setopt(h.get(), CURLOPT_TRANSFERTEXT, rec.binary ? 0L : 1L);
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(rec.timeoutSeconds));
        curl_easy_setopt(h.get(), CURLOPT_SERVER_RESPONSE_TIMEOUT,
                         static_cast<long>(rec.timeoutSeconds > 1 ? rec.timeoutSeconds - 1 : 1));
        code = curl_easy_perform(h.get());
        if (code == CURLE_OK)
            break;
    }
    std::fclose(f);
    *err = zmCurlErrorText(code);
    return code == CURLE_OK;
}

int zmFtpDelete(const zmFtpRec &rec, std::string *err)
{
    err->clear();
    if (rec.remotePath.empty()) {
        *err = "Remote file not specified.";
        return 0;
    }
    FtpServer server;
    if (!accountSet(rec, &server, err))
        return 0;
    return ftpQuote(rec, server, "DELE " + rec.remotePath, err);
}
