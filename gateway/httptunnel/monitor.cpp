// The process's monitor factory.
#include "gateway/httptunnel/monitor.h"

#include <mutex>

namespace
{
std::mutex factoryLock;
std::shared_ptr<MonitorFactory> factory;
} // namespace

void setMonitorFactory(std::shared_ptr<MonitorFactory> made)
{
    std::lock_guard<std::mutex> hold(factoryLock);
    factory = std::move(made);
}

std::shared_ptr<MonitorFactory> monitorFactory()
{
    std::lock_guard<std::mutex> hold(factoryLock);
    return factory;
}
