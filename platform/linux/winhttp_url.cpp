// URL cracking and the WinHTTP module's error texts.
#include <cstdlib>
#include <cstring>
#include <string>

#include "zm/platform/winerror.h"
#include "zm/platform/winhttp.h"

namespace
{
struct Part {
    size_t at = 0, len = 0;
};

// Copies or points a component as URL_COMPONENTS asks; false with 122 when
// its buffer is too small.
bool give(const char *url, Part p, char **buf, ZmDword *len)
{
    if (*len == 0)
        return true;
    if (!*buf) {
        *buf = const_cast<char *>(url + p.at);
        *len = static_cast<ZmDword>(p.len);
        return true;
    }
    if (p.len + 1 > *len) {
        *len = static_cast<ZmDword>(p.len + 1);
        zmPlatSetLastError(ZM_ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(*buf, url + p.at, p.len);
    (*buf)[p.len] = '\0';
    *len = static_cast<ZmDword>(p.len);
    return true;
}

bool fail(ZmDword code)
{
    zmPlatSetLastError(code);
    return false;
}
} // namespace

bool zmWinHttpCrackUrl(const char *url, ZmDword urlLength, ZmDword, ZmUrlComponents *c)
{
    if (!url || !c)
        return fail(ZM_ERROR_INVALID_PARAMETER);
    const size_t n = urlLength ? urlLength : std::strlen(url);
    const std::string text(url, n);
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return fail(ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    std::string scheme = text.substr(0, colon);
    for (char &ch : scheme)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    int nScheme = scheme == "http"    ? static_cast<int>(ZM_INTERNET_SCHEME_HTTP)
                  : scheme == "https" ? static_cast<int>(ZM_INTERNET_SCHEME_HTTPS)
                                      : 0;
    if (!nScheme)
        return fail(ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    if (text.compare(colon, 3, "://") != 0)
        return fail(ZM_ERROR_WINHTTP_INVALID_URL);

    const size_t authStart = colon + 3;
    size_t authEnd = text.find_first_of("/?#", authStart);
    if (authEnd == std::string::npos)
        authEnd = n;
    Part user, pass, host, path, extra;
    size_t hostStart = authStart;
    size_t at = text.rfind('@', authEnd - 1);
    if (at != std::string::npos && at >= authStart && authEnd > authStart) {
        size_t sep = text.find(':', authStart);
        if (sep != std::string::npos && sep < at) {
            user = {authStart, sep - authStart};
            pass = {sep + 1, at - sep - 1};
        } else {
            user = {authStart, at - authStart};
        }
        hostStart = at + 1;
    }
    size_t hostEnd = authEnd;
    size_t portColon = std::string::npos;
    if (hostStart < authEnd && text[hostStart] == '[') {
        size_t close = text.find(']', hostStart);
        if (close == std::string::npos || close >= authEnd)
            return fail(ZM_ERROR_WINHTTP_INVALID_URL);
        if (close + 1 < authEnd) {
            if (text[close + 1] != ':')
                return fail(ZM_ERROR_WINHTTP_INVALID_URL);
            portColon = close + 1;
        }
        hostEnd = close + 1;
    } else {
        portColon = text.find(':', hostStart);
        if (portColon != std::string::npos && portColon < authEnd)
            hostEnd = portColon;
        else
            portColon = std::string::npos;
    }
    host = {hostStart, hostEnd - hostStart};
    if (host.len == 0)
        return fail(ZM_ERROR_WINHTTP_INVALID_URL);
    int port = static_cast<int>(nScheme == ZM_INTERNET_SCHEME_HTTPS ? ZM_INTERNET_DEFAULT_HTTPS_PORT
                                                                    : ZM_INTERNET_DEFAULT_HTTP_PORT);
    if (portColon != std::string::npos) {
        std::string digits = text.substr(portColon + 1, authEnd - portColon - 1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return fail(ZM_ERROR_WINHTTP_INVALID_URL);
        port = std::atoi(digits.c_str());
        if (port > 65535)
            return fail(ZM_ERROR_WINHTTP_INVALID_URL);
    }
    size_t extraAt = text.find_first_of("?#", authEnd);
    if (extraAt == std::string::npos)
        extraAt = n;
    if (c->extraInfoLength) {
        path = {authEnd, extraAt - authEnd};
        extra = {extraAt, n - extraAt};
    } else {
        path = {authEnd, n - authEnd};
    }
    Part schemePart{0, colon};
    if (!give(url, schemePart, &c->scheme, &c->schemeLength) ||
        !give(url, host, &c->hostName, &c->hostNameLength) ||
        !give(url, user, &c->userName, &c->userNameLength) ||
        !give(url, pass, &c->password, &c->passwordLength) ||
        !give(url, path, &c->urlPath, &c->urlPathLength) ||
        !give(url, extra, &c->extraInfo, &c->extraInfoLength))
        return false;
    c->nScheme = nScheme;
    c->port = port;
    zmPlatSetLastError(0);
    return true;
}

std::string zmWinHttpErrorText(ZmDword code)
{
    switch (code) {
    case ZM_ERROR_WINHTTP_OUT_OF_HANDLES:
        return "No more handles could be generated at this time.";
    case ZM_ERROR_WINHTTP_TIMEOUT:
        return "The operation timed out";
    case ZM_ERROR_WINHTTP_INTERNAL_ERROR:
        return "An internal error occurred in the Microsoft Windows HTTP Services";
    case ZM_ERROR_WINHTTP_INVALID_URL:
        return "The URL is invalid";
    case ZM_ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "The URL does not use a recognized protocol";
    case ZM_ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "The server name or address could not be resolved";
    case ZM_ERROR_WINHTTP_INVALID_OPTION:
        return "An invalid option value was specified";
    case ZM_ERROR_WINHTTP_INCORRECT_HANDLE_TYPE:
        return "The type of handle supplied is incorrect for this operation";
    case ZM_ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
        return "The handle is in the wrong state for the requested operation";
    case ZM_ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be established";
    case ZM_ERROR_WINHTTP_CONNECTION_ERROR:
        return "The connection with the server was terminated abnormally";
    case ZM_ERROR_WINHTTP_HEADER_NOT_FOUND:
        return "The requested header could not be located";
    case ZM_ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server returned an invalid or unrecognized response";
    case ZM_ERROR_WINHTTP_REDIRECT_FAILED:
        return "The redirection failed because either the scheme changed or all attempts made to redirect "
               "failed";
    case ZM_ERROR_WINHTTP_SECURE_FAILURE:
        return "A security error occurred";
    default:
        return "";
    }
}
