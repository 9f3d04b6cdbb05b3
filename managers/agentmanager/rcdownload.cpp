#include "managers/agentmanager/rcdownload.h"

#include <QCoreApplication>
#include <cstdio>
#include <curl/curl.h>
#include <zip.h>

#include "common/cabundle.h"
#include "common/http.h"
#include "zm/platform/clock.h"

namespace
{

struct Transfer {
    const ZmDownloadEvents *events;
    std::string path;
    CURL *curl = nullptr;
    FILE *file = nullptr;
    bool started = false;
    long status = 0;
    long long total = -1, count = 0;
    std::string error;
};

// The end of a header block: the answer that carries the body begins, unless
// it is an interim answer or a redirect that libcurl follows.
size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    size_t n = size * count;
    if (t->started || (!(n == 2 && data[0] == '\r') && !(n == 1 && data[0] == '\n')))
        return n;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || (status >= 300 && status < 400))
        return n;
    t->status = status;
    t->started = true;
    if (status != 200) {
        t->error = "the server answered with status " + std::to_string(status);
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->total = length;
    t->file = std::fopen(t->path.c_str(), "wb");
    if (!t->file) {
        t->error = "could not write '" + t->path + "'";
        return 0;
    }
    t->count = 0;
    if (t->events->responseStart)
        t->events->responseStart(t->total);
    return n;
}

size_t onData(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    size_t n = size * count;
    if (!t->file)
        return 0;
    if (std::fwrite(data, 1, n, t->file) != n) {
        t->error = "could not write '" + t->path + "'";
        return 0;
    }
    t->count += static_cast<long long>(n);
    if (t->events->dataAvailable)
        t->events->dataAvailable(t->count);
    return n;
}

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

std::string zmDownloadFile(const std::string &url, const std::string &path, const ZmDownloadEvents &events)
{
    zmHttpGlobalInit();
    Transfer t;
    t.events = &events;
    t.path = path;
    t.curl = curl_easy_init();
    CURLM *multi = curl_multi_init();
    if (!t.curl || !multi) {
        curl_easy_cleanup(t.curl);
        curl_multi_cleanup(multi);
        return "the transfer could not be set up";
    }
    std::string ca = zmCaBundlePath();
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(t.curl, CURLOPT_PROXY, "");
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty())
        curl_easy_setopt(t.curl, CURLOPT_CAINFO, ca.c_str());
    // A server that sends nothing for a minute has gone; the whole transfer
    // is bounded below, on the platform clock.
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_multi_add_handle(multi, t.curl);

    CURLcode result = CURLE_OK;
    int64_t since = zmPlatMonoMs();
    for (int running = 1; running;) {
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            break;
        int left = 0;
        while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE)
                result = m->data.result;
        }
        if (running && zmPlatMonoMs() - since >= ZM_DOWNLOAD_LIMIT_MS) {
            t.error = "the download took longer than " + std::to_string(ZM_DOWNLOAD_LIMIT_MS / 1000) + " s";
            break;
        }
        if (running)
            curl_multi_poll(multi, nullptr, 0, 50, nullptr);
        QCoreApplication::processEvents();
    }
    if (t.file) {
        std::fclose(t.file);
        if (events.responseFinished)
            events.responseFinished();
    }
    std::string why = t.error;
    if (why.empty() && result != CURLE_OK)
        why = curl_easy_strerror(result);
    if (why.empty() && !t.started) {
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        why = status ? "the server answered with status " + std::to_string(status)
                     : "the server sent no answer";
    }
    if (why.empty() && t.total >= 0 && t.count < t.total)
        why = "the server sent " + std::to_string(t.count) + " of " + std::to_string(t.total) + " bytes";
    if (why.empty())
        why = zmCheckZipFile(path);
    curl_multi_remove_handle(multi, t.curl);
    curl_easy_cleanup(t.curl);
    curl_multi_cleanup(multi);
    if (!why.empty())
        std::remove(path.c_str());
    return why;
}
