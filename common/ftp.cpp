#include "common/ftp.h"

#include <cstdio>
#include <strings.h>

#include "common/cabundle.h"
#include "common/files.h"
#include "zm/platform/clock.h"
#include "zm/platform/curlcore.h"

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

// The request every FTP exchange of ours starts from: TLS required and
// verified unless the setting asked for plain FTP, the account as options.
ZmFtpRequest ftpRequest(const zmFtpRec &rec, const FtpServer &server)
{
    ZmFtpRequest r;
    r.host = server.authority;
    r.tls = server.tls;
    if (server.tls)
        r.caFile = zmCaBundlePath();
    r.user = rec.user;
    r.password = rec.password;
    return r;
}

// One quote command sent after the login, no transfer.
int ftpQuote(const zmFtpRec &rec, const FtpServer &server, const std::string &command, std::string *err)
{
    ZmFtpRequest r = ftpRequest(rec, server);
    r.quote = {command};
    r.timeoutSeconds = 11;
    r.responseTimeoutSeconds = 10;
    int code = zmCurlFtp(r);
    *err = zmCurlErrorText(code);
    return code == ZM_CURLE_OK;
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
    ZmFtpRequest r = ftpRequest(rec, server);
    r.path = rec.remotePath;
    r.upload = f;
    r.uploadSize = size;
    r.text = !rec.binary;
    r.timeoutSeconds = rec.timeoutSeconds;
    r.paced = true;
    r.responseTimeoutSeconds = rec.timeoutSeconds > 1 ? rec.timeoutSeconds - 1 : 1;
    int code = ZM_CURLE_FAILED_INIT;
    for (int attempt = 0; attempt < rec.attempts; attempt++) {
        if (attempt > 0) {
            zmPlatSleep(static_cast<int64_t>(rec.pauseSeconds) * 1000);
            std::rewind(f);
        }
        code = zmCurlFtp(r);
        if (code == ZM_CURLE_OK || code == ZM_CURLE_FAILED_INIT)
            break;
    }
    std::fclose(f);
    *err = zmCurlErrorText(code);
    return code == ZM_CURLE_OK;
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
