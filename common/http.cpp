#include "common/http.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/cabundle.h"
#include "common/memory.h"

size_t zmCurlWriteToMemory(void *bytes, size_t size, size_t count, void *buffer)
{
    zmMemBuffer *b = static_cast<zmMemBuffer *>(buffer);
    size_t cap = b->cap ? b->cap : ZM_HTTP_BODY_CAP;
    if (count && size > SIZE_MAX / count) {
        b->capped = 1;
        return 0;
    }
    size_t n = size * count;
    if (n > cap || b->size > cap - n) {
        b->capped = 1;
        return 0;
    }
    if (b->size + n + 1 > b->capacity) {
        // Doubling keeps a long body from being copied once per chunk.
        size_t want = b->capacity > (cap + 1) / 2 ? cap + 1 : b->capacity * 2;
        if (want < b->size + n + 1)
            want = b->size + n + 1;
        char *grown = static_cast<char *>(std::realloc(b->data, want));
        if (!grown)
            return 0;
        b->data = grown;
        b->capacity = want;
    }
    if (n)
        std::memcpy(b->data + b->size, bytes, n);
    b->size += n;
    b->data[b->size] = '\0';
    return n;
}

size_t zmCurlWriteToFile(void *bytes, size_t size, size_t count, void *stream)
{
    return std::fwrite(bytes, size, count, static_cast<FILE *>(stream)) * size;
}

char *zmMemBufferTake(zmMemBuffer *buffer)
{
    char *data = buffer->data;
    buffer->data = nullptr;
    buffer->size = buffer->capacity = 0;
    return data;
}

void zmMemBufferFree(zmMemBuffer *buffer)
{
    zmFreeMemory(zmMemBufferTake(buffer));
}

int zmHttpTransfer(const zmHttpRequest &request, zmHttpResult *result)
{
    zmMemBufferFree(&result->body);
    result->body = zmMemBuffer{};
    result->body.cap = request.bodyCap;

    ZmCurlRequest req;
    req.url = request.url;
    req.method = request.method;
    req.body = request.body;
    req.headers = request.headers;
    req.userAgent = request.userAgent;
    req.caFile = zmCaBundlePath();
    req.proxy = request.proxy;
    req.proxyUser = request.proxyUser;
    req.proxyPassword = request.proxyPassword;
    if (request.timeoutSeconds > 0 && request.paced) {
        req.connectTimeoutMs = static_cast<int64_t>(request.timeoutSeconds) * 1000;
        req.stallSeconds = request.timeoutSeconds;
    } else if (request.timeoutSeconds > 0) {
        req.timeoutMs = static_cast<int64_t>(request.timeoutSeconds) * 1000;
    }
    req.follow = request.followRedirects != 0;
    req.maxRedirects = request.maxRedirects;
    req.fileTime = request.fileTime != 0;
    req.onProgress = request.onProgress;
    // A file takes the whole body; memory only up to the cap.
    FILE *file = request.file;
    zmMemBuffer *memory = &result->body;
    if (!file)
        req.bodyCap = request.bodyCap ? request.bodyCap : ZM_HTTP_BODY_CAP;
    req.onBody = [file, memory](const char *bytes, size_t size) {
        void *data = const_cast<char *>(bytes);
        return (file ? zmCurlWriteToFile(data, 1, size, file) : zmCurlWriteToMemory(data, 1, size, memory)) ==
               size;
    };

    ZmCurlResult r;
    int ok = zmCurlTransfer(req, &r);
    result->curlResult = r.code;
    result->status = r.status;
    result->totalSeconds = r.totalSeconds;
    result->downloadSpeed = r.downloadSpeed;
    result->redirects = r.redirects;
    result->effectiveUrl = r.effectiveUrl;
    result->error = r.error;
    result->bodyCapped = r.bodyCapped || result->body.capped;
    result->headerText = r.headerText;
    result->fileTime = r.fileTime;
    return ok;
}
