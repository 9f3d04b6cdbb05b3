#include "agent/netcheck/vathread.h"

#include <string>
#include <system_error>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/core/comrec.h"
#include "agent/core/runflags.h"
#include "agent/core/service.h"
#include "agent/core/startup.h"
#include "agent/netcheck/vaload.h"
#include "agent/netcheck/vaworker.h"
#include "common/log.h"
#include "common/slotpool.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{

// The pool. Its records, their devices and busy flags change under the
// slots' lock; a worker (slot w->id) sleeps until a device is handed to it.
struct Pool {
    ZmSlotPool slots;
    std::vector<zmVaWorkerRec *> workers;
};
Pool gPool;
time_t gPassTime = 0;

void workerBody(zmVaWorkerRec *w)
{
    while (gPool.slots.wait(w->id)) {
        zmVaWorkerRun(w);
        gPool.slots.release(w->id, [w] {
            w->va->dev.busy = 0;
            w->va = nullptr;
        });
    }
}

void openLog(zmVaWorkerRec *w)
{
    zmDebugOpen(&w->log, 1);
    zmDebugLog(&w->log, "Start of Virtual Agent Thread %d.\n", w->id);
}

// The records to look at this pass; the list only grows and its records
// are never freed.
std::vector<zmVaCfgRec *> devices()
{
    std::vector<zmVaCfgRec *> out;
    zmMutexLock(&g_zmVaMutex, "vaThread");
    for (auto &r : zmVaListEntries())
        out.push_back(r.get());
    zmMutexUnlock(&g_zmVaMutex, "vaThread");
    return out;
}

bool tryDispatch(zmVaCfgRec *va)
{
    return gPool.slots.handOut(gPool.slots.size(), [va](int i) {
        zmVaWorkerRec *w = gPool.workers[i];
        zmDebugLog(&zmDbgVirtualAgent, "Dispatching '%s' to thread %d.\n", va->clientId.c_str(), w->id);
        va->dev.busy = 1;
        w->va = va;
    }) >= 0;
}

} // namespace

int zmVaTheadPoolCreate(int size, char *err)
{
    for (int i = 0; i < size; i++) {
        zmVaWorkerRec *w = new zmVaWorkerRec;
        w->id = i;
        zmDebugRecAllocate(("vaThread" + std::to_string(i) + ".dbg").c_str(), &w->log);
        openLog(w);
        gPool.slots.locked([&] { gPool.workers.push_back(w); });
        gPool.slots.add();
        try {
            w->thread = std::thread(workerBody, w);
        } catch (const std::system_error &e) {
            zmErrSet(err, "CreateThread() failed: %d\n", e.code().value());
            return 0;
        }
    }
    return 1;
}

int zmVaThreadInit()
{
    // The list stamp is left as it is: the load at start applied the list it
    // counts, and a list that came since must still be applied.
    char err[ZM_ERR_LEN] = "";
    zmAdvLogAddHook([](int on) { on ? zmVaWorkerLogsOpen() : zmVaWorkerLogsClose(); });
    if (!zmVaTheadPoolCreate(zmAgentPoolsInForce().vaThreads, err)) {
        zmDebugLog(&zmDbgVirtualAgent, "zmVaThreadInit(): zmVaTheadPoolCreate() failed. Emsg: '%s'\n", err);
        return 0;
    }
    return 1;
}

void zmVaDispatch(zmVaCfgRec *va)
{
    if (tryDispatch(va))
        return;
    zmDebugLog(&zmDbgVirtualAgent,
               "No threads available to service request for '%s'. Waiting for one to become available.\n",
               va->clientId.c_str());
    while (!tryDispatch(va))
        zmPlatSleep(2000);
}

void zmVaThreadPass()
{
    if (zmRebootHoldOffUntil() > zmPlatNow())
        return;
    zmVaCfgUpdate(1);
    std::vector<zmVaCfgRec *> list = devices();
    if (zmTrendOverrideRun()) {
        for (zmVaCfgRec *va : list) {
            while (va->dev.busy)
                zmPlatSleep(1000);
            va->dev.nextRun = va->dev.nextTrend = -1;
        }
        zmTrendOverrideRunSet(0);
    }
    // Without a worker nothing could ever be taken; the pass must not wait for one.
    if (gPool.slots.size() == 0)
        return;
    time_t now = zmTimeAfter(gPassTime);
    gPassTime = now;
    for (zmVaCfgRec *va : list) {
        zmVaDevice &d = va->dev;
        if (!d.present || !d.enabled || d.busy || d.removed)
            continue;
        zmVaCheckState &c = zmVaChecks(d);
        if (now < d.nextRun && now > c.lastRun) {
            c.lastRun = now;
            continue;
        }
        zmVaDispatch(va);
    }
}

void vaThread()
{
    while (!zmCollectWarmupDone())
        zmPlatSleep(1000);
    if (g_zmRun.serverType && !zmVaThreadInit()) {
        zmDebugLogText(&zmDbgAgent, "vaThread(): zmVaThreadInit() failed. Exiting.\n");
        zmAgentExit(0);
    }
    for (;;) {
        zmVaThreadPass();
        zmPlatSleep(1000);
    }
}

void zmVaWorkerLogsOpen()
{
    gPool.slots.locked([] {
        for (zmVaWorkerRec *w : gPool.workers)
            openLog(w);
    });
}

void zmVaWorkerLogsClose()
{
    gPool.slots.locked([] {
        for (zmVaWorkerRec *w : gPool.workers)
            zmDebugClose(&w->log, 1);
    });
}

bool zmVaPoolBusy()
{
    return gPool.slots.anyBusy();
}

void zmVaThreadPoolStop()
{
    std::vector<zmVaWorkerRec *> workers;
    gPool.slots.stop();
    gPool.slots.locked([&] { workers.swap(gPool.workers); });
    for (zmVaWorkerRec *w : workers) {
        if (w->thread.joinable())
            w->thread.join();
        zmDebugRecFree(&w->log);
        delete w;
    }
    gPool.slots.clear();
    gPassTime = 0;
}
