// The gateway's monitors as the alarm manager sees them:
//   MonitorTarget     the agent a monitor watches: client id, VAR ID and the
//                     address it checks (the row's, else the agent's)
//   StatusWriter      what monitors write through: the S, A, D and T status
//                     packets, the time stamps on the gateway's and the
//                     server's clock, and the grace period before alarms;
//                     the payload of every packet kind as one call
//   Monitor           one watch on one agent: start, stop, and (for kinds
//                     that answer isAlertableOnPacket) every packet of the
//                     agent's connections and each dropped connection
//   AlertableOnPacket the kinds that follow the agent's traffic
//   PingSettings, ConnectivitySettings, LatencySettings
//                     a kind's values, read from the configuration's rows
//   MonitorFactory    makes a monitor of each kind (none: that kind is not
//                     built); configureMonitors asks it for every row
//   setMonitorFactory, monitorFactory   the process's factory (none at first)
// Monitors are held by std::shared_ptr: the alarm manager's lists, the
// copies a worker calls outside the lock and the steps that run a monitor
// each hold one, so a stopped monitor lives until the last of them lets go. The
// StatusWriter outlives every monitor it is given (the alarm manager lives
// for the process).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/httptunnel/packet.h"

struct MonitorTarget {
    std::string clientId;
    std::string varId;
    std::string address;
};

// Written by a monitor when it raises an alarm: alarmId ("gw" and 12 digits)
// goes into the alarm's D and clearing S packets, packetId (the A file's
// data-point id) names the D file.
struct RaisedAlarm {
    std::string alarmId;
    std::string packetId;
};

class StatusWriter
{
public:
    virtual ~StatusWriter() = default;

    // One file each, named by a fresh data-point id (writeD: by the alarm's
    // A packet's id); lines are the payload, each ended by a line feed.
    virtual void writeS(const std::vector<std::string> &lines) = 0;
    virtual void writeT(const std::vector<std::string> &lines) = 0;
    virtual std::string writeA(const std::vector<std::string> &lines) = 0;
    virtual void writeD(const std::vector<std::string> &lines, const std::string &packetId) = 0;

    // The gateway's epoch seconds now.
    virtual time_t now() const = 0;
    // "%Y%m%d%H%M%S" in local time; the server's reads the same instant on
    // the server's clock.
    virtual std::string gatewayStamp(time_t t) const = 0;
    virtual std::string serverStamp(time_t t) const = 0;
    // No alarm is raised before this is true (30 s after start).
    virtual bool graceOver() const = 0;

    // The packets of each kind, with their payloads laid out here.
    void writeNotSetStatus(const std::string &clientId, const std::string &varId);
    RaisedAlarm raisePingAlarm(const MonitorTarget &target, int timeoutMs, int attempts);
    void clearPingAlarm(const MonitorTarget &target, const std::string &alarmId);
    // lastPacket: the time the agent was last seen (or the monitor made).
    // verifyAttempts > 0 adds the ping verification's address and attempts.
    RaisedAlarm raiseConnectivityAlarm(const MonitorTarget &target, time_t lastPacket, int thresholdSec,
                                       int verifyAttempts);
    void clearConnectivityAlarm(const MonitorTarget &target, const std::string &alarmId);
    RaisedAlarm raiseLatencyAlarm(const MonitorTarget &target, int latencyMs, int thresholdMs);
    void clearLatencyAlarm(const MonitorTarget &target, const std::string &alarmId);
    void writeLatencyTrend(const MonitorTarget &target, int latencyMs, int thresholdMs);
    // The traceroute's text under the alarm it explains.
    void writeDiagnostic(const MonitorTarget &target, const RaisedAlarm &alarm, const std::string &trace);

    // "gw" and the last 12 digits of the gateway's stamp now.
    std::string makeAlarmId() const;
};

class Monitor : public std::enable_shared_from_this<Monitor>
{
public:
    Monitor(StatusWriter &writer, MonitorTarget target) : writer_(writer), target_(std::move(target)) {}
    virtual ~Monitor() = default;
    Monitor(const Monitor &) = delete;
    Monitor &operator=(const Monitor &) = delete;

    // Kinds that run by themselves start here; what runs them holds
    // shared_from_this() until their run ends (a monitor the system has no
    // thread for is logged and does not run). Called once, right after the
    // monitor is made.
    virtual void start() = 0;
    // Asks the monitor to end; it may still be called afterwards (copies of
    // the lists) and must then do no harm. Called from any thread.
    virtual void stop() = 0;
    virtual bool isAlertableOnPacket() const { return false; }
    // From the socket workers' threads, possibly two at once.
    virtual void onPacket(const Packet &) {}
    virtual void onConnectionDropped() {}

    const MonitorTarget &target() const { return target_; }

protected:
    StatusWriter &writer_;
    MonitorTarget target_;
};

class AlertableOnPacket : public Monitor
{
public:
    using Monitor::Monitor;
    bool isAlertableOnPacket() const override { return true; }
    void onPacket(const Packet &packet) override = 0;
    void onConnectionDropped() override = 0;
};

// A "cc" row: enabled, address, interval, retries, time-out.
struct PingSettings {
    int intervalSec = 0;
    int retries = 0;
    int timeoutMs = 0;
};

// The "ca" row (enabled, threshold) and, when its first field is "1", the
// "cb" row (enabled, address, retries, time-out) of the ping verification.
struct ConnectivitySettings {
    int thresholdSec = 0;
    bool pingVerification = false;
    int pingRetries = 0;
    int pingTimeoutMs = 0;
};

// The "cg" row (alarm, threshold, overtime) with the "cm" and "TO" rows
// that switch the trend and give its interval.
struct LatencySettings {
    bool alarm = false;
    int thresholdMs = 0;
    int overtimeMs = 0;
    bool trend = false;
    int trendIntervalSec = 3600;
};

class MonitorFactory
{
public:
    virtual ~MonitorFactory() = default;
    // The monitor is not started yet; a null result builds nothing.
    virtual std::shared_ptr<Monitor> makePing(StatusWriter &writer, const MonitorTarget &target,
                                              const PingSettings &settings) = 0;
    virtual std::shared_ptr<Monitor> makeConnectivity(StatusWriter &writer, const MonitorTarget &target,
                                                      const ConnectivitySettings &settings) = 0;
    virtual std::shared_ptr<Monitor> makeLatency(StatusWriter &writer, const MonitorTarget &target,
                                                 const LatencySettings &settings) = 0;
};

// Set once at start-up, before the alarm manager is made.
void setMonitorFactory(std::shared_ptr<MonitorFactory> factory);
std::shared_ptr<MonitorFactory> monitorFactory();
