#include "updaters/core/runtime.h"

#include <cstring>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"

namespace
{
zmDebugRec *g_heapLog = nullptr;
std::string g_heapHome; // where g_heapLog was opened
} // namespace

void zmUpdaterRuntimeInit()
{
    zmLogSetStyle(ZM_LOG_THREAD_ID | ZM_LOG_FORCE_LF);
    zmFileDeleteSetLog(nullptr);
    zmMutexTraceSetSharedCount(1);
}

void zmUpdaterHeapChecks()
{
    // Switched on again in the same home the open log goes on; a record
    // left from another home would write into that home's file.
    if (g_heapLog && g_heapHome != zmHomeGet())
        zmDebugRecFree(&g_heapLog);
    g_heapHome = zmHomeGet();
    zmDebugRecAllocate("heap.dbg", &g_heapLog);
    zmDebugOpen(&g_heapLog, 1);
    zmHeapCheckSetLog(&g_heapLog);
    zmMemCheckSet(1);
}

int zmFileDeleteRetry(const char *path)
{
    return zmFileDelete(path);
}

const char *zmFileNamePart(const char *path)
{
    if (!path)
        return "";
    const char *cut = std::strrchr(path, '/');
    if (!cut)
        cut = std::strrchr(path, '\\');
    return cut ? cut + 1 : path;
}

std::string zmStrStripChar(const char *text, char c)
{
    std::string out;
    for (const char *p = text; p && *p; ++p)
        if (*p != c)
            out += *p;
    return out;
}
