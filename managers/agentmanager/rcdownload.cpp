#include "managers/agentmanager/rcdownload.h"

#include <QCoreApplication>
#include <cstdio>
#include <zip.h>

#include "common/cabundle.h"
#include "zm/platform/curlcore.h"

namespace
{

struct Transfer {
    const ZmDownloadEvents *events;
    std::string path;
    FILE *file = nullptr;
    bool started = false;
    long long total = -1, count = 0;
    std::string error;

    // The answer that carries the body has begun.
    bool begin(long status, int64_t length)
    {
        started = true;
        if (status != 200) {
            error = "the server answered with status " + std::to_string(status);
            return false;
        }
        total = length;
        file = std::fopen(path.c_str(), "wb");
        if (!file) {
            error = "could not write '" + path + "'";
            return false;
        }
        count = 0;
        if (events->responseStart)
            events->responseStart(total);
        return true;
    }

    bool write(const char *data, size_t n)
    {
        if (!file)
            return false;
        if (std::fwrite(data, 1, n, file) != n) {
            error = "could not write '" + path + "'";
            return false;
        }
        count += static_cast<long long>(n);
        if (events->dataAvailable)
            events->dataAvailable(count);
        return true;
    }
};

} // namespace

std::string zmCheckZipFile(const std::string &path)
{
    int code = 0;
    zip_t *z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        std::string why = std::string("the download is no ZIP archive (") + zip_error_strerror(&e) + ")";
        zip_error_fini(&e);
        return why;
    }
    zip_discard(z);
    return "";
}

std::string zmDownloadFile(const std::string &url, const std::string &path, const ZmDownloadEvents &events,
                           int stallSeconds)
{
    Transfer t;
    t.events = &events;
    t.path = path;
    ZmCurlRequest req;
    req.url = url;
    req.caFile = zmCaBundlePath();
    req.follow = true;
    req.maxRedirects = 5;
    // No bound on the whole: a package on a slow line takes what it takes.
    req.connectTimeoutMs = 30000;
    req.stallSeconds = stallSeconds;
    req.onResponse = [&t](long status, int64_t length) { return t.begin(status, length); };
    req.onBody = [&t](const char *data, size_t n) { return t.write(data, n); };
    req.onProgress = [] {
        QCoreApplication::processEvents();
        return true;
    };
    ZmCurlResult result;
    zmCurlTransfer(req, &result);
    QCoreApplication::processEvents();

    if (t.file) {
        std::fclose(t.file);
        if (events.responseFinished)
            events.responseFinished();
    }
    std::string why = t.error;
    if (why.empty() && result.code == ZM_CURLE_FAILED_INIT)
        why = "the transfer could not be set up";
    if (why.empty() && result.code != ZM_CURLE_OK)
        why = zmCurlCodeText(result.code);
    if (why.empty() && !t.started)
        why = result.status ? "the server answered with status " + std::to_string(result.status)
                            : "the server sent no answer";
    if (why.empty() && t.total >= 0 && t.count < t.total)
        why = "the server sent " + std::to_string(t.count) + " of " + std::to_string(t.total) + " bytes";
    if (why.empty())
        why = zmCheckZipFile(path);
    if (!why.empty())
        std::remove(path.c_str());
    return why;
}
