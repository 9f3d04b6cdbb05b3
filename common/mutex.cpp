#include "common/mutex.h"

#include <cstring>
#include <string>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/override.h"

namespace
{

std::atomic<int> traceOn{0};
std::atomic<int64_t> traceCap{ZM_LOG_CAP_DEFAULT};
std::atomic<int> sharedCount{0};
std::atomic<int64_t> sharedBytes{0};
std::mutex prefixLock;
std::string tracePrefix = "mutex_";

void trace(zmMutex *m, const char *format, const char *a, const char *b = nullptr)
{
    if (!traceOn || !m->name)
        return;
    char line[512];
    std::snprintf(line, sizeof line, format, a ? a : "", b ? b : "");
    zmMutexLogWrite(m, line);
}

} // namespace

void zmMutexTraceSet(int on, int64_t capBytes)
{
    traceOn = on ? 1 : 0;
    traceCap = capBytes > 0 ? capBytes : ZM_LOG_CAP_DEFAULT;
}

int zmMutexTraceOn()
{
    return traceOn;
}
int64_t zmMutexTraceCap()
{
    return traceCap;
}

void zmMutexTraceSetPrefix(const char *prefix)
{
    std::lock_guard<std::mutex> g(prefixLock);
    tracePrefix = prefix ? prefix : "mutex_";
}

void zmMutexTraceSetSharedCount(int on)
{
    sharedCount = on ? 1 : 0;
    sharedBytes = 0;
}

void zmMutexInit(zmMutex *m, const char *name)
{
    if (!m || !name)
        return;
    std::string prefix;
    {
        std::lock_guard<std::mutex> g(prefixLock);
        prefix = tracePrefix;
    }
    std::string base = zmHomePath(std::string("log/") + prefix + name);
    std::lock_guard<std::mutex> g(m->traceLock);
    m->traceBytes = 0;
    zmStrAssign(&m->tracePath, (base + ".dbg").c_str());
    zmStrAssign(&m->rotatedTracePath, (base + ".1").c_str());
    zmStrAssign(&m->name, name);
}

void zmMutexLock(zmMutex *m, const char *caller)
{
    if (!m)
        return;
    trace(m, "zmMutexLock(): Waiting on %s from %s...\n", m->name, caller);
    if (m->owner.load() == std::this_thread::get_id()) {
        m->depth++;
    } else {
        m->handle.lock();
        m->owner = std::this_thread::get_id();
        m->depth = 1;
    }
    trace(m, "zmMutexLock(): Got %s.\n", caller);
}

void zmMutexUnlock(zmMutex *m, const char *caller)
{
    if (!m || m->owner.load() != std::this_thread::get_id())
        return;
    if (--m->depth == 0) {
        m->owner = std::thread::id();
        m->handle.unlock();
    }
    trace(m, "zmMutexUnlock(): Releasing %s from %s.\n", m->name, caller);
}

void zmMutexOverride()
{
    int on = zmOverrideMutexChk();
    int mb = 0;
    int64_t cap = zmOverrideReadInt("maxmutexlog", &mb) && mb > 0 ? zmMbToBytes(mb) : ZM_LOG_CAP_DEFAULT;
    zmMutexTraceSet(on, cap);
    if (on) {
        zmDebugLog(&zmDbgAgent, "zmMutexOverride(): Mutex Log override is ON.\n");
        zmDebugLog(&zmDbgAgent, "zmMutexOverride(): Max Mutex Log Size: %lld\n", static_cast<long long>(cap));
    }
}

void zmMutexLogWrite(zmMutex *m, const char *line)
{
    if (!m || !line || !m->tracePath)
        return;
    bool rotate = false;
    {
        std::lock_guard<std::mutex> g(m->traceLock);
        zmFileWriteText(m->tracePath, line, 1);
        auto len = static_cast<int64_t>(std::strlen(line));
        if (sharedCount) {
            // One count for every trace: the write that passes the cap
            // restarts it, whichever file it went to.
            int64_t total = sharedBytes += len;
            if (total > traceCap && sharedBytes.compare_exchange_strong(total, 0))
                rotate = true;
        } else if ((m->traceBytes += len) > traceCap) {
            m->traceBytes = 0;
            rotate = true;
        }
    }
    // Outside the trace lock: a replace that fails logs, which takes the
    // 'debug' mutex, whose holder may be waiting for this trace lock.
    if (rotate)
        zmFileReplace(m->tracePath, m->rotatedTracePath);
}
