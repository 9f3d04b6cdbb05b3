// The gateway's three monitor kinds and the factory that makes them:
//   pingAddress              echoes to an address until one answers with
//                            success (attempts, time-out each)
//   pingAddressLater         the same with echoes that answer later: the
//                            verdict comes as a step of the runner
//   resolveMonitorAddress    a dotted address as it is, else a name's first
//                            IPv4 address (a name that does not resolve is
//                            kept, and its pings fail)
//   PingMonitor              pings every interval (due that long after its
//                            last check ended): A and the traceroute's D at
//                            the first failure after the grace period, S at
//                            the next success
//   ConnectivityMonitor      after a dropped connection (and at creation) an
//                            A and D when no packet passes within the
//                            threshold, unless the verification ping
//                            answers; S at the next packet
//   LatencyMonitor           on the workers' threads: the time between two 'h'
//                            packets, an A when it stays above the threshold
//                            longer than the overtime, S on a good pair, and a
//                            T trend every trend interval (time passed, on the
//                            tick count, as the overtime)
//   GatewayMonitorFactory    the alarm manager's maker of the three kinds; its
//                            ping and connectivity monitors all run on its
//                            one runner (monitorrunner.h says why), in steps
//                            that never wait, so no row waits for another
// A monitor lives while anyone holds it (monitor.h): a step that is due or
// an echo that is out holds it until its run ends, so stop() and late calls
// from a worker's copy are safe. Once stopped, a monitor raises nothing new
// (an alarm under way still gets its D) and ends at its next step.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/httptunnel/monitor.h"
#include "gateway/httptunnel/monitorrunner.h"

bool pingAddress(const std::string &address, int attempts, int timeoutMs);
void pingAddressLater(const std::string &address, int attempts, int timeoutMs, const LaterEchoes &echoes,
                      std::function<void(bool answered)> done);
std::string resolveMonitorAddress(const std::string &address);

class PingMonitor : public Monitor
{
public:
    PingMonitor(StatusWriter &writer, MonitorTarget target, const PingSettings &settings,
                std::shared_ptr<MonitorRunner> runner);
    void start() override;
    void stop() override;

private:
    void check();
    void checked(bool answered);
    void rest();
    void end();
    std::shared_ptr<PingMonitor> self() { return std::static_pointer_cast<PingMonitor>(shared_from_this()); }

    std::shared_ptr<MonitorRunner> runner_;
    int intervalSec_, attempts_, timeoutMs_;
    std::atomic<bool> stop_{false};
    // The runner's thread only.
    bool alarmActive_ = false;
    std::string alarmId_;
    MonitorRunner::TimerId rest_ = 0; // the next check, while it is due
    bool ended_ = false;
};

class ConnectivityMonitor : public AlertableOnPacket
{
public:
    ConnectivityMonitor(StatusWriter &writer, MonitorTarget target, const ConnectivitySettings &settings,
                        std::shared_ptr<MonitorRunner> runner);
    void start() override;
    void stop() override;
    void onPacket(const Packet &packet) override;
    void onConnectionDropped() override;

private:
    // What the monitor waits for: a dropped connection, a packet within the
    // threshold, the verification ping, the alarm's trace, the clearing packet.
    enum class Phase { Drop, Packet, Verify, Trace, Clear, Ended };
    void kick();
    void advance();
    void top();
    void timedOut();
    void alarm();
    void end();
    std::shared_ptr<ConnectivityMonitor> self()
    {
        return std::static_pointer_cast<ConnectivityMonitor>(shared_from_this());
    }

    std::shared_ptr<MonitorRunner> runner_;
    int pingAttempts_, pingTimeoutMs_, thresholdSec_;
    bool pingVerification_;
    std::atomic<bool> waitingForPacket_{false};
    std::atomic<bool> stop_{false};
    std::atomic<time_t> lastPacket_;
    // The two events of the monitor: set by workers (and stop), taken by its
    // steps; the drop is set at creation.
    std::atomic<bool> packetSet_{false}, dropSet_{true};
    // The runner's thread only.
    Phase phase_ = Phase::Drop;
    MonitorRunner::TimerId threshold_ = 0;
    std::string alarmId_;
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
    GatewayMonitorFactory() : runner_(std::make_shared<MonitorRunner>()) {}
    std::shared_ptr<Monitor> makePing(StatusWriter &writer, const MonitorTarget &target,
                                      const PingSettings &settings) override;
    std::shared_ptr<Monitor> makeConnectivity(StatusWriter &writer, const MonitorTarget &target,
                                              const ConnectivitySettings &settings) override;
    std::shared_ptr<Monitor> makeLatency(StatusWriter &writer, const MonitorTarget &target,
                                         const LatencySettings &settings) override;

private:
    std::shared_ptr<MonitorRunner> runner_;
};
