#include "agent/netcheck/urlthread.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/collect/trend.h"
#include "agent/core/cfgbuf.h"
#include "agent/core/service.h"
#include "agent/core/startup.h"
#include "agent/netcheck/url.h"
#include "common/http.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/slotpool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{

// The pool. Its records, jobs and the records' busy flags change under the
// slots' lock only; a worker sleeps until a job is handed to its slot, so a
// check starts at its dispatch.
struct Pool {
    ZmSlotPool slots;
    std::vector<zmUrlWorkerRec *> workers;
    std::function<char *(zmUrlRec *)> fetch;
};
Pool gPool;

uint32_t gCfgCrc = 0;
time_t gPassTime = 0;

zmUrlWorkerRec *zmUrlWorkerAllocate(int index)
{
    zmUrlWorkerRec *w = new zmUrlWorkerRec{index, {}, nullptr, nullptr};
    zmDebugRecAllocate(("urlThread" + std::to_string(index) + ".dbg").c_str(), &w->log);
    zmDebugOpen(&w->log, 1);
    zmDebugLog(&w->log, "Start of URL Thread %d.\n", index);
    return w;
}

bool anyBusy()
{
    return gPool.slots.anyBusy();
}

bool recBusy(const zmUrlRec *rec)
{
    bool busy = false;
    gPool.slots.locked([&] { busy = rec->busy != 0; });
    return busy;
}

void logOutcome(zmDebugRec **log, const zmUrlRec *rec)
{
    const zmUrlAlarmBlock *a = rec->alarms;
    if (rec->unchecked) {
        zmDebugLogText(log, "zmUrlWorkerThread(): NOT CHECKED (no transfer can be made).\n");
        return;
    }
    if (a[ZM_URL_FAIL].failing) {
        zmDebugLogText(log, "zmUrlWorkerThread(): FAILED.\n");
        if (rec->bodyCapped)
            zmDebugLog(log, "zmUrlWorkerThread(): Page larger than %zu bytes; transfer stopped.\n",
                       ZM_HTTP_BODY_CAP);
        return;
    }
    if (a[ZM_URL_DNS_FAIL].failing) {
        zmDebugLogText(log, "zmUrlWorkerThread(): DNS ISSUE.\n");
        return;
    }
    if (a[ZM_URL_TIMEOUT].failing) {
        zmDebugLogText(log, "zmUrlWorkerThread(): TIMEOUT.\n");
        return;
    }
    zmDebugLog(log, "zmUrlWorkerThread(): Retrieved in %d (ms).\n", rec->elapsedMs);
    if (a[ZM_URL_CONN_TIME].failing)
        zmDebugLog(log, "zmUrlWorkerThread(): SLOW. %d >= %d\n", rec->elapsedMs, rec->threshold);
    if (a[ZM_URL_PATTERN].failing)
        zmDebugLog(log,
                   rec->patternCase ? "zmUrlWorkerThread(): PATTERN NOT FOUND '%s' (case sensitive)\n"
                                    : "zmUrlWorkerThread(): PATTERN NOT FOUND '%s'\n",
                   rec->pattern ? rec->pattern : "");
    if (a[ZM_URL_ANTI_PATTERN].failing)
        zmDebugLog(log,
                   rec->antiPatternCase ? "zmUrlWorkerThread(): PATTERN FOUND '%s' (case sensitive)\n"
                                        : "zmUrlWorkerThread(): PATTERN FOUND '%s'\n",
                   rec->antiPattern ? rec->antiPattern : "");
}

// One second of a pass's wait on its workers, without "url": the collection
// thread's trend builder takes it while checks run. The workers take it only
// for their statistics, and only this thread changes the list.
void napUnlocked()
{
    zmUrlUnlock("urlThread");
    zmPlatSleep(1000);
    zmUrlLock("urlThread");
}

void parseChanged()
{
    std::optional<std::string> text;
    if (zmCfgBufGet(&text, &gCfgCrc) && text) {
        zmUrlLock("urlThread");
        zmCfgUrlParse(text->c_str());
        zmUrlUnlock("urlThread");
    }
}

} // namespace

int zmUrlPoolSize()
{
    return gPool.slots.size();
}

int zmUrlTheadPoolCreate(int size, char *err)
{
    for (int i = 0; i < size; i++) {
        zmUrlWorkerRec *w = zmUrlWorkerAllocate(i);
        gPool.slots.locked([&] { gPool.workers.push_back(w); });
        gPool.slots.add();
        try {
            w->thread = std::thread(zmUrlWorkerThread, i);
        } catch (const std::system_error &e) {
            zmErrSet(err, "CreateThread() failed (%d)", e.code().value());
            return 0;
        }
    }
    return 1;
}

int zmUrlThreadInit()
{
    char err[ZM_ERR_LEN] = "";
    zmAdvLogAddHook([](int on) { on ? zmUrlWorkerLogsOpen() : zmUrlWorkerLogsClose(); });
    if (!zmUrlTheadPoolCreate(g_zmUrlCfg.threads, err)) {
        zmDebugLog(&zmDbgUrl, "zmUrlThreadInit(): zmUrlTheadPoolCreate() failed. Emsg: '%s'\n", err);
        return 0;
    }
    return 1;
}

int zmUrlThreadDispatch(int poolSize, zmUrlRec *rec)
{
    return gPool.slots.handOut(poolSize, [rec](int i) {
        zmDebugLog(&zmDbgUrl, "Dispatching %s to thread %d.\n", rec->name ? rec->name : "", i);
        rec->busy = 1;
        gPool.workers[i]->job = rec;
    }) >= 0;
}

void zmUrlWorkerThread(int index)
{
    zmUrlWorkerRec *w = nullptr;
    gPool.slots.locked([&] { w = gPool.workers[index]; });
    while (gPool.slots.wait(index)) {
        zmUrlRec *job = nullptr;
        std::function<char *(zmUrlRec *)> fetch;
        gPool.slots.locked([&] {
            job = w->job;
            fetch = gPool.fetch;
        });

        zmCheckHeapAndAbort("URLW 1");
        // The name outlives the release: the record may be reused after it.
        std::string name = job->name ? job->name : "";
        zmDebugLog(&w->log, "zmUrlWorkerThread(): Giving thread to '%s'.\n", name.c_str());
        zmDebugLog(&w->log, "zmUrlWorkerThread(): Getting '%s'.\n", job->url ? job->url : "");
        char *body = fetch ? fetch(job) : zmUrlFetch(job, 0, 0);
        logOutcome(&w->log, job);
        zmFreeMemory(body);
        job->nextDue = job->dispatchTime + job->frequency;
        zmCheckHeapAndAbort("URLW 2");

        gPool.slots.release(index, [job] { job->busy = 0; });
        zmDebugLog(&w->log, "zmUrlWorkerThread(): Releasing thread from '%s'.\n", name.c_str());
    }
}

void zmUrlWorkerLogsOpen()
{
    gPool.slots.locked([] {
        for (zmUrlWorkerRec *w : gPool.workers) {
            zmDebugOpen(&w->log, 1);
            zmDebugLog(&w->log, "Start of URL Thread %d.\n", w->id);
        }
    });
}

void zmUrlWorkerLogsClose()
{
    gPool.slots.locked([] {
        for (zmUrlWorkerRec *w : gPool.workers)
            zmDebugClose(&w->log, 1);
    });
}

int zmUrlThreadStart()
{
    zmUrlCfgReset();
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
    parseChanged();
    return zmUrlThreadInit();
}

void zmUrlThreadPass()
{
    parseChanged();
    if (!g_zmUrlCfg.enabled || zmRebootHoldOffUntil() > zmPlatNow())
        return;
    int poolSize = zmUrlPoolSize();
    // Without a worker nothing could ever be taken; the pass must not wait for one.
    if (poolSize < 1)
        return;
    zmUrlLock("urlThread");
    time_t passTime = gPassTime = zmTimeAfter(gPassTime);
    int dispatchedAny = 0;
    for (zmListNode *n = g_zmUrlList.head; n; n = n->next) {
        zmUrlRec *rec = static_cast<zmUrlRec *>(n->data);
        if (!rec)
            continue;
        rec->dispatched = 0;
        if (recBusy(rec) || !rec->enabled)
            continue;
        if (passTime >= rec->nextDue || passTime <= rec->lastPass) {
            rec->dispatched = 1;
            rec->dispatchTime = passTime;
            dispatchedAny = 1;
            zmCheckHeapAndAbort("URL 1");
            bool logged = false;
            while (!zmUrlThreadDispatch(poolSize, rec)) {
                if (!logged)
                    zmDebugLog(&zmDbgUrl,
                               "No threads available to service request for '%s'. Waiting for one to become "
                               "available.\n",
                               rec->name ? rec->name : "");
                logged = true;
                napUnlocked();
            }
            zmCheckHeapAndAbort("URL 2");
        }
        rec->lastPass = passTime;
    }
    while (anyBusy())
        napUnlocked();
    // Checks that made no transfer are no sample: the pass says so once.
    int unchecked = 0;
    for (zmListNode *n = g_zmUrlList.head; n; n = n->next) {
        const zmUrlRec *rec = static_cast<const zmUrlRec *>(n->data);
        unchecked += rec && rec->dispatched && rec->unchecked;
    }
    if (const char *why = unchecked ? zmCurlUnavailable() : nullptr)
        zmDebugLog(&zmDbgUrl,
                   "zmUrlThreadPass(): %d URL check(s) not made: %s. No alarm, clear or trend sample comes "
                   "of them.\n",
                   unchecked, why);
    if (dispatchedAny)
        zmUrlAlarmProcess(passTime);
    zmUrlUnlock("urlThread");
}

void urlThread()
{
    if (!zmUrlThreadStart()) {
        zmDebugLogText(&zmDbgAgent, "main(): zmUrlThreadInit() failed. Exiting.\n");
        zmAgentExit(0);
    }
    for (;;) {
        zmUrlThreadPass();
        zmPlatSleep(1000);
    }
}

void zmUrlConnect()
{
    zmAgentSetThreadBody(ZM_THR_URL, urlThread);
    zmAgentAddSubsystemInit([](int typeKnown) {
        if (!typeKnown)
            zmUrlInit();
    });
    g_zmTrendParts.url = zmUrlTrendPkt;
}

void zmUrlSetFetchFn(std::function<char *(zmUrlRec *rec)> fetch)
{
    gPool.slots.locked([&] { gPool.fetch = std::move(fetch); });
}

void zmUrlThreadPoolStop()
{
    std::vector<zmUrlWorkerRec *> workers;
    gPool.slots.locked([&] { workers = gPool.workers; });
    gPool.slots.stop();
    for (zmUrlWorkerRec *w : workers)
        if (w->thread.joinable())
            w->thread.join();
    gPool.slots.locked([&] {
        for (zmUrlWorkerRec *w : workers) {
            zmDebugRecFree(&w->log);
            delete w;
        }
        gPool.workers.clear();
    });
    gPool.slots.clear();
    gCfgCrc = 0;
    gPassTime = 0;
}
