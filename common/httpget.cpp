#include "common/httpget.h"

#include <cstdio>

#include "common/files.h"
#include "common/http.h"
#include "zm/platform/clock.h"

std::string zmWebBaseUrl(const std::string &text)
{
    std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

namespace
{

const char *getErrorText(int curlResult)
{
    switch (curlResult) {
    case ZM_CURLE_COULDNT_RESOLVE_HOST:
        return "DNS ISSUE";
    case ZM_CURLE_OPERATION_TIMEDOUT:
        return "TIMEOUT";
    default:
        return "FAILED";
    }
}

} // namespace

int zmHttpGetToFile(const char *url, int timeoutSeconds, int attempts, int pauseSeconds, const char *target,
                    int binary, std::string *err, const zmProxySetting *proxy,
                    const std::function<void()> &meanwhile, long *lastStatus)
{
    (void)binary; // text and binary files are written alike here
    err->clear();
    if (lastStatus)
        *lastStatus = 0;
    if (!url || !*url || !target || !*target) {
        *err = "FAILED";
        return 0;
    }
    char dir[4096];
    zmPathGetDir(target, dir, sizeof dir);
    if (*dir)
        zmDirMakePath(dir);
    for (int attempt = 0; attempt < attempts; attempt++) {
        if (attempt > 0)
            zmPlatSleep(static_cast<int64_t>(pauseSeconds) * 1000);
        FILE *f = std::fopen(target, "wb");
        if (!f) {
            *err = "FAILED";
            if (lastStatus)
                *lastStatus = 0; // this attempt had no answer
            continue;
        }
        zmHttpRequest req;
        req.url = url;
        req.timeoutSeconds = timeoutSeconds;
        req.paced = 1;
        req.maxRedirects = ZM_HTTPGET_MAX_REDIRECTS;
        req.file = f;
        if (meanwhile)
            req.onProgress = [&meanwhile] {
                meanwhile();
                return true;
            };
        if (proxy && proxy->use) {
            req.proxy = proxy->server;
            req.proxyUser = proxy->login;
            req.proxyPassword = proxy->password;
        }
        zmHttpResult res;
        int ok = zmHttpTransfer(req, &res);
        int closed = std::fclose(f) == 0;
        if (lastStatus)
            *lastStatus = res.status;
        if (ok && closed && res.status == 200) {
            err->clear();
            return 1;
        }
        *err = ok ? "FAILED" : getErrorText(res.curlResult);
    }
    return 0;
}
