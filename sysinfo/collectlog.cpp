#include "sysinfo/collectlog.h"

#include <atomic>

#include "common/log.h"

namespace
{

std::atomic<zmDebugRec **> g_log{nullptr};

} // namespace

zmDebugRec **zmCollectLog()
{
    zmDebugRec **log = g_log.load(std::memory_order_acquire);
    return log ? log : &zmDbgCollection;
}

void zmCollectSetLog(zmDebugRec **log)
{
    g_log.store(log, std::memory_order_release);
}
