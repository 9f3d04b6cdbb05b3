#include "gateway/httptunnel/monitors.h"

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "common/logger.h"
#include "gateway/httptunnel/traceroute.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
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

// The trace of an alarm, its text handed to done as a step of the runner.
void traceLater(const std::string &address, const LaterEchoes &echoes, std::function<void(std::string)> done)
{
    traceRouteLater(address, echoes, [address, done = std::move(done)](const TraceRecord &trace, int result) {
        done(formatTrace(trace, address, result));
    });
}

// A monitor runs once the runner has a thread; without one it does not run,
// and the agent's other monitors and the gateway go on.
bool startRunner(MonitorRunner &runner, const MonitorTarget &target, const char *kind)
{
    std::string err;
    if (runner.start(&err))
        return true;
    ZM_GWLOG(kModule, "No thread for the %s monitor of clientid %s and ip %s (%s), it does not run", kind,
             target.clientId.c_str(), target.address.c_str(), err.c_str());
    return false;
}

void ended()
{
    ZM_GWDEBUG(kModule, "Exited monitoring worker function, deleting monitor");
}

// The attempts of one ping: up to `attempts` echoes, stopping at the first
// that answers with success; the lines they log and the verdict, whoever
// sends the echoes.
class PingAttempts
{
public:
    PingAttempts(std::string address, int attempts) : address_(std::move(address)), attempts_(attempts)
    {
        in_addr addr{};
        dotted_ = inet_pton(AF_INET, address_.c_str(), &addr) == 1;
        destination_ = addr.s_addr;
    }
    bool more() const { return retry_ < attempts_ && !success_; }
    bool success() const { return success_; }
    // False when the address is no dotted one: no echo goes out, and that
    // attempt fails as an echo that could not be sent.
    bool destination(uint32_t *to) const
    {
        *to = destination_;
        if (!dotted_)
            zmPlatSetLastError(ZM_ERROR_INVALID_PARAMETER);
        return dotted_;
    }
    // replies 0: none came, the reason in the last error.
    void answered(ZmDword replies, const ZmIcmpEchoReply &reply)
    {
        if (replies == 0) {
            ZM_GWLOG(kModule, "PING ERROR:Call to IcmpSendEcho() failed.");
            logLastError();
        } else {
            ZM_GWDEBUG(kModule, "Ping performed for address %s found %lu replies, retry count:%d.",
                       address_.c_str(), static_cast<unsigned long>(replies), retry_);
            if (reply.status == ZM_IP_SUCCESS) {
                ZM_GWDEBUG(kModule, "Reply has success");
                success_ = true;
            }
        }
        retry_++;
    }

private:
    std::string address_;
    int attempts_, retry_ = 0;
    bool dotted_ = false, success_ = false;
    uint32_t destination_ = 0;
};

void noHandle()
{
    ZM_GWLOG(kModule, "PING ERROR:Unable to open icmp file handle.");
    logLastError();
}

// One ping of pingAddressLater, alive until its last answer.
struct LaterPing : std::enable_shared_from_this<LaterPing> {
    LaterPing(const std::string &address, int attempts) : attempts(address, attempts) {}
    PingAttempts attempts;
    int timeoutMs = 0;
    LaterEchoes echoes;
    std::function<void(bool)> done;

    void next()
    {
        while (attempts.more()) {
            uint32_t to = 0;
            auto self = shared_from_this();
            if (attempts.destination(&to) &&
                echoes.send(to, nullptr, static_cast<ZmDword>(timeoutMs),
                            [self](ZmDword replies, const ZmIcmpEchoReply &reply) {
                                if (replies == 0)
                                    zmPlatSetLastError(reply.status);
                                self->attempts.answered(replies, reply);
                                self->next();
                            }))
                return;
            attempts.answered(0, {});
        }
        done(attempts.success());
    }
};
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
        noHandle();
        return false;
    }
    const std::vector<uint8_t> data(ZM_ECHO_DATA_SIZE, ZM_ECHO_DATA_BYTE);
    PingAttempts ping(address, attempts);
    while (ping.more()) {
        ZmIcmpEchoReply reply;
        ZmDword replies = 0;
        uint32_t to = 0;
        if (ping.destination(&to))
            replies = icmp.send(h, to, data.data(), ZM_ECHO_DATA_SIZE, nullptr, &reply,
                                static_cast<ZmDword>(timeoutMs));
        ping.answered(replies, reply);
    }
    if (!icmp.close(h))
        logLastError();
    return ping.success();
}

void pingAddressLater(const std::string &address, int attempts, int timeoutMs, const LaterEchoes &echoes,
                      std::function<void(bool answered)> done)
{
    if (!echoes.open()) {
        noHandle();
        done(false);
        return;
    }
    auto ping = std::make_shared<LaterPing>(address, attempts);
    ping->timeoutMs = timeoutMs;
    ping->echoes = echoes;
    ping->done = std::move(done);
    ping->next();
}

// --- ping ------------------------------------------------------------------

PingMonitor::PingMonitor(StatusWriter &writer, MonitorTarget target, const PingSettings &settings,
                         std::shared_ptr<MonitorRunner> runner)
    : Monitor(writer, resolved(std::move(target))), runner_(std::move(runner)),
      intervalSec_(settings.intervalSec), attempts_(settings.retries + 1), timeoutMs_(settings.timeoutMs)
{
}

void PingMonitor::start()
{
    if (!startRunner(*runner_, target_, "ping"))
        return;
    runner_->post([self = self()] {
        ZM_GWDEBUG(kModule, "Ping monitoring started for clientid %s and ip %s",
                   self->target_.clientId.c_str(), self->target_.address.c_str());
        if (self->stop_)
            self->end();
        else
            self->check();
    });
}

void PingMonitor::stop()
{
    stop_ = true;
    // Resting, it ends now; checking, it ends when the check has.
    runner_->post([self = self()] {
        if (self->rest_ && self->runner_->cancel(self->rest_)) {
            self->rest_ = 0;
            self->end();
        }
    });
}

void PingMonitor::check()
{
    pingAddressLater(target_.address, attempts_, timeoutMs_, runner_->echoes(),
                     [self = self()](bool answered) { self->checked(answered); });
}

void PingMonitor::checked(bool answered)
{
    if (stop_) {
        end();
        return;
    }
    if (answered && alarmActive_) {
        writer_.clearPingAlarm(target_, alarmId_);
        alarmActive_ = false;
    } else if (!answered && !alarmActive_ && writer_.graceOver()) {
        const RaisedAlarm raised = writer_.raisePingAlarm(target_, timeoutMs_, attempts_);
        alarmId_ = raised.alarmId;
        alarmActive_ = true;
        traceLater(target_.address, runner_->echoes(), [self = self(), raised](std::string trace) {
            self->writer_.writeDiagnostic(self->target_, raised, trace);
            self->rest();
        });
        return;
    }
    rest();
}

void PingMonitor::rest()
{
    if (stop_) {
        end();
        return;
    }
    // An interval of 0 or less would spin: one second is the shortest.
    const int64_t waitMs = intervalSec_ > 0 ? static_cast<int64_t>(intervalSec_) * 1000 : 1000;
    rest_ = runner_->after(waitMs, [self = self()] {
        self->rest_ = 0;
        if (self->stop_)
            self->end();
        else
            self->check();
    });
}

void PingMonitor::end()
{
    if (ended_)
        return;
    ended_ = true;
    ZM_GWDEBUG(kModule, "Ping monitoring ended for clientid %s and ip %s", target_.clientId.c_str(),
               target_.address.c_str());
    ended();
}

// --- connectivity ----------------------------------------------------------

ConnectivityMonitor::ConnectivityMonitor(StatusWriter &writer, MonitorTarget target,
                                         const ConnectivitySettings &settings,
                                         std::shared_ptr<MonitorRunner> runner)
    : AlertableOnPacket(writer, resolved(std::move(target))), runner_(std::move(runner)),
      pingAttempts_(settings.pingRetries + 1), pingTimeoutMs_(settings.pingTimeoutMs),
      thresholdSec_(settings.thresholdSec), pingVerification_(settings.pingVerification),
      lastPacket_(writer.now())
{
}

void ConnectivityMonitor::start()
{
    if (!startRunner(*runner_, target_, "connectivity"))
        return;
    runner_->post([self = self()] {
        ZM_GWLOG(kModule, "Connectivity monitoring started for clientid %s and ip %s, threshold is %d.",
                 self->target_.clientId.c_str(), self->target_.address.c_str(), self->thresholdSec_);
        self->top();
    });
}

void ConnectivityMonitor::stop()
{
    stop_ = true;
    dropSet_ = true;
    packetSet_ = true;
    kick();
}

void ConnectivityMonitor::kick()
{
    runner_->post([self = self()] { self->advance(); });
}

void ConnectivityMonitor::onPacket(const Packet &)
{
    ZM_GWDEBUG(kModule, "Connectivity Monitor:setting event for cid:%s ip:%s", target_.clientId.c_str(),
               target_.address.c_str());
    lastPacket_ = writer_.now();
    // One step for a run of packets: the first sets the event, the step takes it.
    if (waitingForPacket_ && !packetSet_.exchange(true))
        kick();
}

void ConnectivityMonitor::onConnectionDropped()
{
    if (!waitingForPacket_ && !dropSet_.exchange(true))
        kick();
}

// The head of the monitor's loop: wait for a dropped connection.
void ConnectivityMonitor::top()
{
    if (stop_) {
        end();
        return;
    }
    waitingForPacket_ = false;
    phase_ = Phase::Drop;
    advance();
}

void ConnectivityMonitor::advance()
{
    const char *cid = target_.clientId.c_str(), *ip = target_.address.c_str();
    switch (phase_) {
    case Phase::Drop: {
        if (!dropSet_.exchange(false))
            return;
        ZM_GWDEBUG(kModule, "Connection Dropped");
        if (stop_) {
            end();
            return;
        }
        waitingForPacket_ = true;
        ZM_GWLOG(kModule, "Connectivity monitor: no connection for clientid:%s", cid);
        phase_ = Phase::Packet;
        if (!packetSet_.exchange(false)) {
            const int64_t thresholdMs = thresholdSec_ > 0 ? static_cast<int64_t>(thresholdSec_) * 1000 : 0;
            if (thresholdMs > 0) {
                threshold_ = runner_->after(thresholdMs, [self = self()] {
                    self->threshold_ = 0;
                    self->timedOut();
                });
                return;
            }
            timedOut();
            return;
        }
        break; // the packet came at once
    }
    case Phase::Packet:
        // A threshold that has run out already has its step on the way, and
        // the packet stays set for the alarm's wait, as an event would.
        if (!packetSet_ || !runner_->cancel(threshold_))
            return;
        threshold_ = 0;
        packetSet_ = false;
        break;
    case Phase::Clear:
        if (!packetSet_.exchange(false))
            return;
        if (!stop_) {
            ZM_GWLOG(kModule, "Connectivity monitor, resetting alarm on packet receival, cid:%s ip:%s.", cid,
                     ip);
            writer_.clearConnectivityAlarm(target_, alarmId_);
        }
        top();
        return;
    case Phase::Verify:
    case Phase::Trace:
    case Phase::Ended:
        return; // their own step comes
    }
    // A packet within the threshold.
    ZM_GWDEBUG(kModule, "Never received any packets for keepalive");
    if (stop_) {
        end();
        return;
    }
    ZM_GWDEBUG(kModule, "Packet arrived in time for cid:%s ip:%s, setting connected status", cid, ip);
    top();
}

void ConnectivityMonitor::timedOut()
{
    const char *cid = target_.clientId.c_str(), *ip = target_.address.c_str();
    ZM_GWDEBUG(kModule, "Never received any packets for keepalive");
    if (stop_) {
        end();
        return;
    }
    ZM_GWLOG(kModule, "Connectivity monitor, no packet arrived in time after connection drop, cid:%s ip:%s.",
             cid, ip);
    if (!pingVerification_) {
        alarm();
        return;
    }
    ZM_GWDEBUG(kModule, "Connectyvity monitor, doing ping as requested.");
    phase_ = Phase::Verify;
    pingAddressLater(
        target_.address, pingAttempts_, pingTimeoutMs_, runner_->echoes(), [self = self()](bool answered) {
            if (self->stop_) {
                self->end();
            } else if (answered) {
                ZM_GWLOG(kModule,
                         "Connectivity monitor: will not alarm for cid:%s because ping verification "
                         "succesful",
                         self->target_.clientId.c_str());
                // It waits for a packet once more.
                self->dropSet_ = true;
                self->top();
            } else {
                self->alarm();
            }
        });
}

void ConnectivityMonitor::alarm()
{
    ZM_GWLOG(kModule, "Connectyvity monitor, alarming, cid:%s ip:%s.", target_.clientId.c_str(),
             target_.address.c_str());
    const RaisedAlarm raised = writer_.raiseConnectivityAlarm(target_, lastPacket_.load(), thresholdSec_,
                                                              pingVerification_ ? pingAttempts_ : 0);
    if (pingVerification_)
        ZM_GWDEBUG(kModule, "Connectivity Monitor:alarms lines ping ready");
    alarmId_ = raised.alarmId;
    phase_ = Phase::Trace;
    traceLater(target_.address, runner_->echoes(), [self = self(), raised](std::string trace) {
        self->writer_.writeDiagnostic(self->target_, raised, trace);
        // Then the first packet clears it.
        self->phase_ = Phase::Clear;
        self->advance();
    });
}

void ConnectivityMonitor::end()
{
    if (phase_ == Phase::Ended)
        return;
    phase_ = Phase::Ended;
    ZM_GWLOG(kModule, "Connectivity monitoring stopped for clientid %s and ip %s", target_.clientId.c_str(),
             target_.address.c_str());
    ended();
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
    return std::make_shared<PingMonitor>(writer, target, settings, runner_);
}

std::shared_ptr<Monitor> GatewayMonitorFactory::makeConnectivity(StatusWriter &writer,
                                                                 const MonitorTarget &target,
                                                                 const ConnectivitySettings &settings)
{
    return std::make_shared<ConnectivityMonitor>(writer, target, settings, runner_);
}

std::shared_ptr<Monitor> GatewayMonitorFactory::makeLatency(StatusWriter &writer, const MonitorTarget &target,
                                                            const LatencySettings &settings)
{
    return std::make_shared<LatencyMonitor>(writer, target, settings);
}
