#include "gateway/httptunnel/monitors.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "common/logger.h"
#include "gateway/httptunnel/traceroute.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/thread.h"
#include "zm/platform/winerror.h"

namespace
{
constexpr char kModule[] = "monitors";

MonitorTarget resolved(MonitorTarget target)
{
    target.address = resolveMonitorAddress(target.address);
    ZM_GWDEBUG(kModule, "clientid %s", target.clientId.c_str());
    return target;
}

std::string traceTo(const std::string &address)
{
    TraceRecord trace;
    trace.target = address;
    const int result = doTraceRoute(trace);
    return formatTrace(trace, address, result);
}

// The monitor's thread holds it until run ends. Without a thread the monitor
// does not run, and the agent's other monitors and the gateway go on.
template <typename Kind> void startThread(const std::shared_ptr<Kind> &self, const char *kind)
{
    std::string err;
    if (zmCreateThread(
            [self] {
                self->run();
                ZM_GWDEBUG(kModule, "Exited monitoring worker function, deleting monitor");
            },
            &err))
        return;
    ZM_GWLOG(kModule, "No thread for the %s monitor of clientid %s and ip %s (%s), it does not run", kind,
             self->target().clientId.c_str(), self->target().address.c_str(), err.c_str());
}
} // namespace

std::string resolveMonitorAddress(const std::string &address)
{
    in_addr addr{};
    if (inet_pton(AF_INET, address.c_str(), &addr) == 1)
        return address;
    std::string dotted;
    const int rc = zmNetResolve(address, &dotted);
    if (rc != 0 || dotted.empty()) {
        zmPlatSetLastError(static_cast<ZmDword>(rc));
        ZM_GWLOG(kModule, "Error trying to resolve name:%s", address.c_str());
        logLastError();
        return address;
    }
    ZM_GWDEBUG(kModule, "Host name %s resolved to %s", address.c_str(), dotted.c_str());
    return dotted;
}

bool pingAddress(const std::string &address, int attempts, int timeoutMs)
{
    const GatewayIcmp &icmp = gatewayIcmp();
    ZmIcmpHandle h = icmp.create();
    if (!h) {
        ZM_GWLOG(kModule, "PING ERROR:Unable to open icmp file handle.");
        logLastError();
        return false;
    }
    in_addr addr{};
    const bool dotted = inet_pton(AF_INET, address.c_str(), &addr) == 1;
    const std::vector<uint8_t> data(ZM_ECHO_DATA_SIZE, ZM_ECHO_DATA_BYTE);
    bool success = false;
    for (int retry = 0; retry < attempts && !success; retry++) {
        ZmIcmpEchoReply reply;
        ZmDword replies = 0;
        if (dotted)
            replies = icmp.send(h, addr.s_addr, data.data(), ZM_ECHO_DATA_SIZE, nullptr, &reply,
                                static_cast<ZmDword>(timeoutMs));
        else
            zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        if (replies == 0) {
            ZM_GWLOG(kModule, "PING ERROR:Call to IcmpSendEcho() failed.");
            logLastError();
            continue;
        }
        ZM_GWDEBUG(kModule, "Ping performed for address %s found %lu replies, retry count:%d.",
                   address.c_str(), static_cast<unsigned long>(replies), retry);
        if (reply.status == ZM_IP_SUCCESS) {
            ZM_GWDEBUG(kModule, "Reply has success");
            success = true;
        }
    }
    if (!icmp.close(h))
        logLastError();
    return success;
}

// --- ping ------------------------------------------------------------------

PingMonitor::PingMonitor(StatusWriter &writer, MonitorTarget target, const PingSettings &settings)
    : Monitor(writer, resolved(std::move(target))), intervalSec_(settings.intervalSec),
      attempts_(settings.retries + 1), timeoutMs_(settings.timeoutMs), stopEvent_(zmCreateEvent(true, false))
{
}

PingMonitor::~PingMonitor()
{
    zmCloseEvent(stopEvent_);
}

void PingMonitor::start()
{
    startThread(std::static_pointer_cast<PingMonitor>(shared_from_this()), "ping");
}

void PingMonitor::stop()
{
    stop_ = true;
    zmSetEvent(stopEvent_);
}

void PingMonitor::run()
{
    const char *cid = target_.clientId.c_str(), *ip = target_.address.c_str();
    ZM_GWDEBUG(kModule, "Ping monitoring started for clientid %s and ip %s", cid, ip);
    while (!stop_) {
        check();
        // An interval of 0 or less would spin: one second is the shortest.
        const int64_t waitMs = intervalSec_ > 0 ? static_cast<int64_t>(intervalSec_) * 1000 : 1000;
        zmWaitForSingleObject(stopEvent_, static_cast<ZmDword>(waitMs));
    }
    ZM_GWDEBUG(kModule, "Ping monitoring ended for clientid %s and ip %s", cid, ip);
}

void PingMonitor::check()
{
    const bool answered = pingAddress(target_.address, attempts_, timeoutMs_);
    if (answered && alarmActive_) {
        writer_.clearPingAlarm(target_, alarmId_);
        alarmActive_ = false;
    } else if (!answered && !alarmActive_ && writer_.graceOver()) {
        const RaisedAlarm raised = writer_.raisePingAlarm(target_, timeoutMs_, attempts_);
        alarmId_ = raised.alarmId;
        alarmActive_ = true;
        writer_.writeDiagnostic(target_, raised, traceTo(target_.address));
    }
}

// --- connectivity ----------------------------------------------------------

ConnectivityMonitor::ConnectivityMonitor(StatusWriter &writer, MonitorTarget target,
                                         const ConnectivitySettings &settings)
    : AlertableOnPacket(writer, resolved(std::move(target))), pingAttempts_(settings.pingRetries + 1),
      pingTimeoutMs_(settings.pingTimeoutMs), thresholdSec_(settings.thresholdSec),
      pingVerification_(settings.pingVerification), lastPacket_(writer.now()),
      packetEvent_(zmCreateEvent(false, false)), dropEvent_(zmCreateEvent(false, true))
{
}

ConnectivityMonitor::~ConnectivityMonitor()
{
    zmCloseEvent(packetEvent_);
    zmCloseEvent(dropEvent_);
}

void ConnectivityMonitor::start()
{
    startThread(std::static_pointer_cast<ConnectivityMonitor>(shared_from_this()), "connectivity");
}

void ConnectivityMonitor::stop()
{
    stop_ = true;
    zmSetEvent(dropEvent_);
    zmSetEvent(packetEvent_);
}

void ConnectivityMonitor::onPacket(const Packet &)
{
    ZM_GWDEBUG(kModule, "Connectivity Monitor:setting event for cid:%s ip:%s", target_.clientId.c_str(),
               target_.address.c_str());
    lastPacket_ = writer_.now();
    if (waitingForPacket_)
        zmSetEvent(packetEvent_);
}

void ConnectivityMonitor::onConnectionDropped()
{
    if (!waitingForPacket_)
        zmSetEvent(dropEvent_);
}

void ConnectivityMonitor::run()
{
    const char *cid = target_.clientId.c_str(), *ip = target_.address.c_str();
    ZM_GWLOG(kModule, "Connectivity monitoring started for clientid %s and ip %s, threshold is %d.", cid, ip,
             thresholdSec_);
    while (!stop_) {
        waitingForPacket_ = false;
        ZmDword rc = zmWaitForSingleObject(dropEvent_, ZM_INFINITE);
        ZM_GWDEBUG(kModule, "Connection Dropped");
        if (stop_)
            break;
        if (rc == ZM_WAIT_OBJECT_0) {
            waitingForPacket_ = true;
            ZM_GWLOG(kModule, "Connectivity monitor: no connection for clientid:%s", cid);
            const int64_t thresholdMs = thresholdSec_ > 0 ? static_cast<int64_t>(thresholdSec_) * 1000 : 0;
            rc = zmWaitForSingleObject(packetEvent_, static_cast<ZmDword>(thresholdMs));
            ZM_GWDEBUG(kModule, "Never received any packets for keepalive");
            if (stop_)
                break;
            if (rc == ZM_WAIT_OBJECT_0) {
                ZM_GWDEBUG(kModule, "Packet arrived in time for cid:%s ip:%s, setting connected status", cid,
                           ip);
                continue;
            }
        }
        if (rc == ZM_WAIT_TIMEOUT) {
            ZM_GWLOG(kModule,
                     "Connectivity monitor, no packet arrived in time after connection drop, cid:%s ip:%s.",
                     cid, ip);
            if (pingVerification_) {
                ZM_GWDEBUG(kModule, "Connectyvity monitor, doing ping as requested.");
                if (pingAddress(target_.address, pingAttempts_, pingTimeoutMs_)) {
                    ZM_GWLOG(kModule,
                             "Connectivity monitor: will not alarm for cid:%s because ping verification "
                             "succesful",
                             cid);
                    zmSetEvent(dropEvent_);
                    continue;
                }
            }
            alarm();
            continue;
        }
        ZM_GWLOG(kModule, "An error occurred waiting on event object result code:%d", static_cast<int>(rc));
        logLastError();
        zmPlatSleep(ZM_MONITOR_WAIT_ERROR_PAUSE_MS);
    }
    ZM_GWLOG(kModule, "Connectivity monitoring stopped for clientid %s and ip %s", cid, ip);
}

void ConnectivityMonitor::alarm()
{
    const char *cid = target_.clientId.c_str(), *ip = target_.address.c_str();
    ZM_GWLOG(kModule, "Connectyvity monitor, alarming, cid:%s ip:%s.", cid, ip);
    const RaisedAlarm raised = writer_.raiseConnectivityAlarm(target_, lastPacket_.load(), thresholdSec_,
                                                              pingVerification_ ? pingAttempts_ : 0);
    if (pingVerification_)
        ZM_GWDEBUG(kModule, "Connectivity Monitor:alarms lines ping ready");
    writer_.writeDiagnostic(target_, raised, traceTo(target_.address));
    const ZmDword rc = zmWaitForSingleObject(packetEvent_, ZM_INFINITE);
    if (rc == ZM_WAIT_OBJECT_0 && !stop_) {
        ZM_GWLOG(kModule, "Connectivity monitor, resetting alarm on packet receival, cid:%s ip:%s.", cid, ip);
        writer_.clearConnectivityAlarm(target_, raised.alarmId);
    }
}

// --- latency ---------------------------------------------------------------

LatencyMonitor::LatencyMonitor(StatusWriter &writer, MonitorTarget target, const LatencySettings &settings)
    : AlertableOnPacket(writer, resolved(std::move(target))), thresholdMs_(settings.thresholdMs),
      overtimeMs_(settings.overtimeMs), trendIntervalSec_(settings.trendIntervalSec), trend_(settings.trend),
      alarm_(settings.alarm)
{
    ZM_GWDEBUG(kModule, "Latency monitoring created for clientid %s and ip %s", target_.clientId.c_str(),
               target_.address.c_str());
}

void LatencyMonitor::onPacket(const Packet &packet)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (packet.command != 'h') {
        counterRunning_ = false;
        return;
    }
    const int64_t nowMs = zmPlatMonoMs();
    if (!counterRunning_) {
        ZM_GWDEBUG(kModule, "LatencyMonitor: arrived h from %s counter started", target_.clientId.c_str());
        counterStartMs_ = nowMs;
        counterRunning_ = true;
        return;
    }
    counterRunning_ = false;
    const int64_t latency = nowMs - counterStartMs_;
    ZM_GWDEBUG(kModule, "LatencyMonitor: arrived h from %s counter stopped, latency:%dms",
               target_.clientId.c_str(), static_cast<int>(latency));
    measured(latency, nowMs);
}

void LatencyMonitor::measured(int64_t latencyMs, int64_t nowMs)
{
    const int latency = static_cast<int>(latencyMs);
    // The interval is time passed, on the tick count; the packets' stamps
    // stay the wall clock's.
    const int64_t sinceSec = trendTaken_ ? (nowMs - lastTrendMs_) / 1000 : nowMs / 1000;
    if (trend_ && (!trendTaken_ || nowMs - lastTrendMs_ > static_cast<int64_t>(trendIntervalSec_) * 1000)) {
        ZM_GWDEBUG(kModule, "Issuing a trend packet now %d last tend %d difference %d rate %d",
                   static_cast<int>(nowMs / 1000), static_cast<int>(trendTaken_ ? lastTrendMs_ / 1000 : 0),
                   static_cast<int>(sinceSec), trendIntervalSec_);
        if (!alarmActive_) {
            ZM_GWDEBUG(kModule, "about to issue latency trend timestamp ");
            ZM_GWDEBUG(kModule, "about to issue J ");
            ZM_GWDEBUG(kModule, "about to issue space ");
            ZM_GWDEBUG(kModule, "about to push currentMillis");
            ZM_GWDEBUG(kModule, "about to push alarmlines");
            writer_.writeLatencyTrend(target_, latency, thresholdMs_);
        }
        lastTrendMs_ = nowMs;
        trendTaken_ = true;
    }
    if (latencyMs <= thresholdMs_) {
        overThreshold_ = false;
        if (alarmActive_) {
            writer_.clearLatencyAlarm(target_, alarmId_);
            alarmActive_ = false;
        }
        return;
    }
    if (!overThreshold_) {
        overStartMs_ = nowMs;
        overThreshold_ = true;
        return;
    }
    if (nowMs - overStartMs_ > overtimeMs_ && alarm_ && !alarmActive_ && writer_.graceOver()) {
        alarmId_ = writer_.raiseLatencyAlarm(target_, latency, thresholdMs_).alarmId;
        alarmActive_ = true;
    }
}

void LatencyMonitor::onConnectionDropped()
{
    std::lock_guard<std::mutex> hold(lock_);
    counterRunning_ = false;
}

// --- factory ---------------------------------------------------------------

std::shared_ptr<Monitor> GatewayMonitorFactory::makePing(StatusWriter &writer, const MonitorTarget &target,
                                                         const PingSettings &settings)
{
    return std::make_shared<PingMonitor>(writer, target, settings);
}

std::shared_ptr<Monitor> GatewayMonitorFactory::makeConnectivity(StatusWriter &writer,
                                                                 const MonitorTarget &target,
                                                                 const ConnectivitySettings &settings)
{
    return std::make_shared<ConnectivityMonitor>(writer, target, settings);
}

std::shared_ptr<Monitor> GatewayMonitorFactory::makeLatency(StatusWriter &writer, const MonitorTarget &target,
                                                            const LatencySettings &settings)
{
    return std::make_shared<LatencyMonitor>(writer, target, settings);
}
