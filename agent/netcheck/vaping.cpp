#include "agent/netcheck/vaping.h"

#include <mutex>

#include "agent/collect/trend.h"
#include "agent/netcheck/vaworker.h"
#include "common/log.h"
#include "common/memory.h"
#include "zm/platform/clock.h"
#include "zm/platform/icmp.h"

namespace
{

std::mutex gEchoMu;
zmEchoFn gEcho;

int echoOnce(const zmEchoFn &echo, const char *address, int timeoutSec, int ttl, zmIcmpReply *reply)
{
    return echo ? echo(address, timeoutSec, ttl, reply) : zmIcmpEcho(address, timeoutSec, ttl, reply);
}

} // namespace

void zmVaSetEchoFn(zmEchoFn echo)
{
    std::lock_guard<std::mutex> g(gEchoMu);
    gEcho = std::move(echo);
}

zmEchoFn zmVaEchoFn()
{
    std::lock_guard<std::mutex> g(gEchoMu);
    return gEcho;
}

zmVaPingResult zmVaPingRun(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    zmVaPingResult r;
    zmEchoFn echo = zmVaEchoFn();
    for (int attempt = 0; attempt < s.pingTries; attempt++) {
        if (attempt > 0)
            zmPlatSleep(static_cast<int64_t>(s.pingDelay) * 1000);
        int answered = 0;
        double sum = 0;
        for (int i = 0; i < s.pingEchoes; i++) {
            zmIcmpReply reply{};
            if (echoOnce(echo, d.pingAddress.c_str(), s.pingTimeout, 255, &reply) &&
                (reply.status == static_cast<int>(ZM_IP_SUCCESS) ||
                 reply.status == static_cast<int>(ZM_IP_TTL_EXPIRED_TRANSIT))) {
                answered++;
                sum += reply.rtt;
            }
        }
        if (answered > 0) {
            r.ok = 1;
            r.avg = sum / answered;
            r.loss = 1.0 - static_cast<double>(answered) / s.pingEchoes;
            return r;
        }
    }
    return r;
}

void zmVaPingCheck(zmVaWorkerRec *w, const zmVaPingResult &r)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    const char *addr = d.pingAddress.c_str(), *host = d.pingHost.c_str();
    bool timeout = false, slow = false, loss = false;
    if (r.ok) {
        if (d.pingTimeoutAlarm.active)
            zmVaPingAlarmClear(w, &d.pingTimeoutAlarm, "TIMEOUT");
        if (s.detectSlow && r.avg > s.slowThreshold) {
            if (d.rspTimeAlarm.active) {
                zmDebugLog(&w->log, "ALARM (continue): Ping to %s (%s) took %.2f ms which is > %.2f ms.\n",
                           addr, host, r.avg, s.slowThreshold);
            } else {
                zmDebugLog(&w->log, "ALARM: Ping to %s (%s) took %.2f ms which is > %.2f ms.\n", addr, host,
                           r.avg, s.slowThreshold);
                slow = true;
            }
        } else {
            if (d.rspTimeAlarm.active)
                zmVaPingAlarmClear(w, &d.rspTimeAlarm, "RSP_TIME");
            zmDebugLog(&w->log, "Ping to %s (%s) took %.2f ms.\n", addr, host, r.avg);
        }
        // Vh counts percent, as its default of 50 and these lines do.
        double lossPct = r.loss * 100.0;
        if (s.detectPktLoss && lossPct > s.pktLossThreshold) {
            if (d.pktLossAlarm.active) {
                zmDebugLog(&w->log, "ALARM (continue): Packets Lost to %s (%s) is %.2f%% which is > %d%%.\n",
                           addr, host, lossPct, static_cast<int>(s.pktLossThreshold));
            } else {
                zmDebugLog(&w->log, "ALARM: Packets Lost to %s (%s) is %.2f%% which is > %d%%.\n", addr, host,
                           lossPct, static_cast<int>(s.pktLossThreshold));
                loss = true;
            }
        } else {
            if (d.pktLossAlarm.active)
                zmVaPingAlarmClear(w, &d.pktLossAlarm, "PKT_LOSS");
            zmDebugLog(&w->log, "Packets Lost to %s (%s) is %.2f%%.\n", addr, host, lossPct);
        }
        zmCalcRecAdd(&d.rspTime, r.avg);
        zmCalcRecAdd(&d.pktLoss, r.loss);
        zmCalcRecAdd(&d.avail, 100);
    } else {
        if (s.detectPingFail) {
            if (d.pingTimeoutAlarm.active) {
                zmDebugLog(&w->log, "ALARM (continue): Ping to %s (%s) failed.\n", addr, host);
            } else {
                zmDebugLog(&w->log, "ALARM: Ping to %s (%s) failed.\n", addr, host);
                timeout = true;
            }
        }
        zmCalcRecAdd(&d.avail, 0);
    }
    if (timeout || slow || loss)
        zmVaAlarmPing(w, timeout, slow, loss, r);
}

void zmVaAlarmPing(zmVaWorkerRec *w, bool timeout, bool slow, bool loss, const zmVaPingResult &r)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    const char *host = d.pingHost.c_str();
    std::string sections;
    if (timeout)
        sections += zmVaFormat("c\nTIMEOUT[%s]\n1%d\n9%d\n\n", host, s.pingTimeout, s.pingTries);
    if (slow)
        sections += zmVaFormat("c\nRSP_TIME[%s]\n1%.2f\n6%.2f\n\n", host, r.avg, s.slowThreshold);
    if (loss)
        sections += zmVaFormat("c\nPKT_LOSS[%s]\n1%.2f\n6%.2f\n\n", host, r.loss, s.pktLossThreshold);

    zmDebugLog(&w->log, "zmVaAlarmPing(): Starting traceroute to %s.\n", d.pingAddress.c_str());
    zmTraceRec trace;
    trace.target = d.pingAddress;
    trace.timeout = s.pingTimeout;
    std::string traceErr;
    int rc = doTraceRoute(&trace, &traceErr, zmVaEchoFn());
    zmDebugLog(&w->log, "zmVaAlarmPing(): Finished traceroute to %s.\n", d.pingAddress.c_str());

    // The traceroute section follows the header of the alarm's id, which
    // zmVaSendAlarm puts in front of both texts.
    char *diag = zmTraceDiagText(d.pingAddress.c_str(), host, &trace, rc, "");
    std::string diagBody = diag ? diag : "D\n\n";
    zmFreeMemory(diag);
    std::string dpId;
    if (!zmVaSendAlarm(w, sections, diagBody, &dpId))
        return;
    for (auto [marked, slot] : {std::pair{timeout, &d.pingTimeoutAlarm}, std::pair{slow, &d.rspTimeAlarm},
                                std::pair{loss, &d.pktLossAlarm}})
        if (marked) {
            slot->active = 1;
            slot->dpId = dpId;
        }
}

void zmVaPingAlarmClear(zmVaWorkerRec *w, zmVaAlarmSlot *slot, const char *name)
{
    zmVaSendClear(w, slot->dpId, 'c', std::string(name) + "[" + w->va->dev.pingHost + "]");
    slot->active = 0;
}

int zmVaPingTrendPkt(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    std::string sections;
    if (s.trendAvail)
        sections += zmTrendSection("c", "AVAIL", d.avail);
    if (s.trendPktLoss)
        sections += zmTrendSection("c", "PKT_LOSS", d.pktLoss);
    if (s.trendRspTime)
        sections += zmTrendSection("c", "RSP_TIME", d.rspTime);
    if (sections.empty())
        return 0;
    zmVaStamp now = zmVaStampNow();
    int ok =
        zmVaQueue(w->va, now.text, now.t, 'T', zmVaTrendHeader(w->va, now) + sections, "zmVaPingTrendPkt");
    // The next point of this device gets another name.
    zmPlatSleep(1000);
    return ok;
}
