// The gateway's three monitor kinds and the factory that makes them:
//   pingAddress              echoes to an address until one answers with
//                            success (attempts, time-out each)
//   resolveMonitorAddress    a dotted address as it is, else a name's first
//                            IPv4 address (a name that does not resolve is
//                            kept, and its pings fail)
//   PingMonitor              pings every interval on its own thread: A and the
//                            traceroute's D at the first failure after the
//                            grace period, S at the next success
//   ConnectivityMonitor      on its own thread: after a dropped connection (and
//                            at creation) an A and D when no packet passes
//                            within the threshold, unless the verification
//                            ping answers; S at the next packet
//   LatencyMonitor           on the workers' threads: the time between two 'h'
//                            packets, an A when it stays above the threshold
//                            longer than the overtime, S on a good pair, and a
//                            T trend every trend interval (time passed, on the
//                            tick count, as the overtime)
//   GatewayMonitorFactory    the alarm manager's maker of the three kinds
// A monitor lives while anyone holds it (monitor.h): its thread holds it until
// its run ends, so stop() and late calls from a worker's copy are safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/httptunnel/monitor.h"
#include "zm/platform/event.h"

bool pingAddress(const std::string &address, int attempts, int timeoutMs);
std::string resolveMonitorAddress(const std::string &address);

// Waits of the connectivity monitor after a failed event wait.
constexpr int64_t ZM_MONITOR_WAIT_ERROR_PAUSE_MS = 20000;

class PingMonitor : public Monitor
{
public:
    PingMonitor(StatusWriter &writer, MonitorTarget target, const PingSettings &settings);
    ~PingMonitor() override;
    void start() override;
    void stop() override;
    void run();

private:
    void check();

    int intervalSec_, attempts_, timeoutMs_;
    bool alarmActive_ = false; // only the monitor's thread changes it
    std::string alarmId_;
    std::atomic<bool> stop_{false};
    ZmEvent stopEvent_;
};

class ConnectivityMonitor : public AlertableOnPacket
{
public:
    ConnectivityMonitor(StatusWriter &writer, MonitorTarget target, const ConnectivitySettings &settings);
    ~ConnectivityMonitor() override;
    void start() override;
    void stop() override;
    void onPacket(const Packet &packet) override;
    void onConnectionDropped() override;
    void run();

private:
    void alarm();

    int pingAttempts_, pingTimeoutMs_, thresholdSec_;
    bool pingVerification_;
    std::atomic<bool> waitingForPacket_{false};
    std::atomic<bool> stop_{false};
    std::atomic<time_t> lastPacket_;
    ZmEvent packetEvent_, dropEvent_;
};

class LatencyMonitor : public AlertableOnPacket
{
public:
    LatencyMonitor(StatusWriter &writer, MonitorTarget target, const LatencySettings &settings);
    void start() override {}
    void stop() override {}
    void onPacket(const Packet &packet) override;
    void onConnectionDropped() override;

private:
    void measured(int64_t latencyMs, int64_t nowMs);

    const int thresholdMs_, overtimeMs_, trendIntervalSec_;
    const bool trend_, alarm_;
    // Two connections of one agent hand packets in at once.
    std::mutex lock_;
    bool counterRunning_ = false;
    int64_t counterStartMs_ = 0;
    bool overThreshold_ = false;
    int64_t overStartMs_ = 0;
    bool alarmActive_ = false;
    std::string alarmId_;
    // The tick count of the last trend packet, once there was one.
    bool trendTaken_ = false;
    int64_t lastTrendMs_ = 0;
};

class GatewayMonitorFactory : public MonitorFactory
{
public:
    std::shared_ptr<Monitor> makePing(StatusWriter &writer, const MonitorTarget &target,
                                      const PingSettings &settings) override;
    std::shared_ptr<Monitor> makeConnectivity(StatusWriter &writer, const MonitorTarget &target,
                                              const ConnectivitySettings &settings) override;
    std::shared_ptr<Monitor> makeLatency(StatusWriter &writer, const MonitorTarget &target,
                                         const LatencySettings &settings) override;
};
