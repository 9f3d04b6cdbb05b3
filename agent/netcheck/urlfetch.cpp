// One URL check through the HTTP client: the tries, the failing flags and
// the statistics.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "agent/netcheck/url.h"
#include "common/files.h"
#include "common/http.h"
#include "common/memory.h"
#include "zm/platform/clock.h"

namespace
{

const char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)";

void setFailing(zmUrlRec *rec, int code)
{
    rec->alarms[code].failing = 1;
}

// What a try finds, cleared before it runs.
void clearTry(zmUrlRec *rec, char **body, size_t *length)
{
    rec->elapsedMs = -1;
    rec->downloadSpeed = 0;
    rec->bodyCapped = 0;
    for (zmUrlAlarmBlock &b : rec->alarms)
        b.failing = 0;
    zmFreeAndNull(body);
    *length = 0;
}

// The tries of one check, with the body into memory (file NULL) or a file.
// examine: patterns are looked at. The body of the last try stays in *body.
void runTries(zmUrlRec *rec, int timeoutAsFail, FILE *file, bool examine, char **body, size_t *length)
{
    // Without libcurl no try is made: the check tells nothing of the URL.
    rec->unchecked = zmCurlUnavailable() != nullptr;
    if (rec->unchecked) {
        clearTry(rec, body, length);
        rec->responseCode = 0;
        rec->curlResult = ZM_CURLE_FAILED_INIT;
        return;
    }
    int tries = rec->retries > 0 ? rec->retries : 1;
    for (int i = 0; i < tries; i++) {
        clearTry(rec, body, length);
        // A try that fails half way must not leave its bytes before the next one's.
        if (file) {
            std::fflush(file);
            std::rewind(file);
            if (ftruncate(fileno(file), 0) != 0)
                return;
        }

        zmHttpRequest req;
        req.url = rec->url ? rec->url : "";
        req.timeoutSeconds = rec->timeout;
        req.userAgent = kUserAgent;
        req.file = file;
        zmHttpResult r;
        zmHttpTransfer(req, &r);
        rec->curlResult = r.curlResult;
        rec->responseCode = r.status;
        rec->downloadSpeed = r.downloadSpeed;
        rec->bodyCapped = r.bodyCapped;
        *length = r.body.size;
        *body = zmMemBufferTake(&r.body);

        // A page counts only when the transfer ended well: a status line of 200
        // before a cut, a time-out or an overlong body is a failed transfer.
        if (r.curlResult == ZM_CURLE_OK && r.status == 200) {
            rec->elapsedMs = static_cast<int>(r.totalSeconds * 1000);
            if (rec->threshold > 0 && rec->elapsedMs >= rec->threshold)
                setFailing(rec, ZM_URL_CONN_TIME);
            if (examine && rec->pattern && (*length == 0 || !zmRegExTestN(rec->patternRegex, *body, *length)))
                setFailing(rec, ZM_URL_PATTERN);
            if (examine && rec->antiPattern &&
                (*length == 0 || zmRegExTestN(rec->antiPatternRegex, *body, *length)))
                setFailing(rec, ZM_URL_ANTI_PATTERN);
            bool failing = false;
            for (const zmUrlAlarmBlock &b : rec->alarms)
                failing = failing || b.failing;
            if (!failing)
                return;
        } else if (r.curlResult == ZM_CURLE_COULDNT_RESOLVE_HOST) {
            setFailing(rec, ZM_URL_DNS_FAIL);
        } else if (r.curlResult == ZM_CURLE_OPERATION_TIMEDOUT) {
            setFailing(rec, timeoutAsFail ? ZM_URL_FAIL : ZM_URL_TIMEOUT);
        } else {
            setFailing(rec, ZM_URL_FAIL);
        }
        if (i + 1 < tries) {
            zmFreeAndNull(body);
            *length = 0;
            zmPlatSleep(static_cast<int64_t>(rec->retryPause) * 1000);
        }
    }
}

} // namespace

char *zmUrlFetch(zmUrlRec *rec, int returnBody, int timeoutAsFail, size_t *length)
{
    char *body = nullptr;
    size_t size = 0;
    runTries(rec, timeoutAsFail, nullptr, true, &body, &size);
    if (!returnBody && !rec->unchecked) {
        // The trend builder reads and restarts them under "url" while checks run.
        zmUrlLock("zmUrlFetch");
        if (rec->responseCode == 200 && rec->elapsedMs >= 0) {
            zmCalcRecAdd(&rec->connTimeStats, rec->elapsedMs);
            zmCalcRecAdd(&rec->availStats, 100);
        } else {
            zmCalcRecAdd(&rec->availStats, 0);
        }
        zmUrlUnlock("zmUrlFetch");
    }
    if (length)
        *length = size;
    return body;
}

int zmUrlFetchToFile(zmUrlRec *rec, int timeoutAsFail, const char *path, int binary)
{
    std::string dir = zmPathDir(path);
    if (!dir.empty())
        zmDirMakePath(dir.c_str());
    // Linux keeps text as it is: "w" and "wb" write the same bytes.
    FILE *file = std::fopen(path, binary ? "wb" : "w");
    if (!file)
        return 0;
    char *body = nullptr;
    size_t size = 0;
    runTries(rec, timeoutAsFail, file, false, &body, &size);
    zmFreeMemory(body);
    std::fclose(file);
    return 1;
}
