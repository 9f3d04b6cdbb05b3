#include "agent/netcheck/vaworker.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "agent/collect/packets.h"
#include "agent/core/comrec.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vaintegrity.h"
#include "agent/netcheck/vaping.h"
#include "agent/netcheck/vautil.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/clock.h"

namespace
{

// Most OIDs a GET of the virtual agents puts into one request.
constexpr int kPerRequest = 30;
constexpr time_t kHour = 3600;

void logLine(zmVaWorkerRec *w, const char *format, const std::string &arg)
{
    zmDebugLog(&w->log, format, arg.c_str());
}

void runPing(zmVaWorkerRec *w, time_t now, time_t lastRun, bool *failed)
{
    zmVaDevice &d = w->va->dev;
    if (!d.cfg.pingOn || !zmVaDue(now, d.nextPing, lastRun))
        return;
    std::string address = zmVaResolve(d.pingHost);
    if (address.empty()) {
        // The next ping time stays: the next run tries the name again.
        *failed = true;
        if (d.pingUnresolved.active) {
            logLine(w, "PING ALARM (continue): Could not find IP address for '%s'.\n", d.pingHost);
        } else {
            logLine(w, "PING ALARM: Could not find IP address for '%s'.\n", d.pingHost);
            zmVaDnsFailAlarm(w, &d.pingUnresolved, 'c', d.pingHost);
        }
        return;
    }
    d.pingAddress = address;
    if (d.pingUnresolved.active)
        zmVaDnsFailClear(w, &d.pingUnresolved, 'c', d.pingHost);
    const std::string &id = w->va->clientId;
    logLine(w, "zmVaWorkerThread(): Starting Ping for '%s'.\n", id);
    zmVaPingCheck(w, zmVaPingRun(w));
    logLine(w, "zmVaWorkerThread(): Finished Ping for '%s'.\n", id);
    d.nextPing = zmTimeAddSeconds(now, d.cfg.pingFreq);
}

void runUtilization(zmVaWorkerRec *w)
{
    const std::string &id = w->va->clientId;
    logLine(w, "zmVaWorkerThread(): Starting SNMP Utilization for '%s'.\n", id);
    zmVaSnmpUtilization(w);
    logLine(w, "zmVaWorkerThread(): Finished SNMP Utilization for '%s'.\n", id);
}

void runSnmp(zmVaWorkerRec *w, time_t now, time_t lastRun, bool *failed, bool *integrityRan)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    if (!s.snmpOn)
        return;
    const std::string &id = w->va->clientId;
    std::string address = zmVaResolve(d.snmpHost);
    if (address.empty()) {
        *failed = true;
        if (d.snmpUnresolved.active) {
            logLine(w, "SNMP ALARM (continue): Could not find IP address for '%s'.\n", d.snmpHost);
        } else {
            logLine(w, "SNMP ALARM: Could not find IP address for '%s'.\n", d.snmpHost);
            zmVaDnsFailAlarm(w, &d.snmpUnresolved, 'B', d.snmpHost);
        }
        if (d.nextIntegrity > 1 && zmVaDue(now, d.nextIntegrity, lastRun))
            d.nextIntegrity = zmTimeAddSeconds(now, s.integrityFreq);
        if (d.nextUtil > 1 && zmVaDue(now, d.nextUtil, lastRun))
            d.nextUtil = zmTimeAddSeconds(now, s.utilFreq);
        return;
    }
    // A name that now resolves elsewhere needs a session to the new peer.
    if (address != d.snmpAddress) {
        d.snmpAddress = address;
        d.psc.reset();
    }
    if (d.snmpUnresolved.active)
        zmVaDnsFailClear(w, &d.snmpUnresolved, 'B', d.snmpHost);
    if (d.nextIntegrity > 1 && zmVaDue(now, d.nextIntegrity, lastRun)) {
        logLine(w, "zmVaWorkerThread(): Starting SNMP Integrity for '%s'.\n", id);
        zmVaIntegrityCheck(w);
        logLine(w, "zmVaWorkerThread(): Finished SNMP Integrity for '%s'.\n", id);
        d.nextIntegrity = zmTimeAddSeconds(now, s.integrityFreq);
        *integrityRan = true;
    }
    if (d.nextUtil >= 2 && zmVaDue(now, d.nextUtil, lastRun)) {
        runUtilization(w);
        if (d.firstUtil) {
            d.firstUtil = 0;
            zmDebugLogText(&w->log,
                           "zmVaWorkerThread(): First Run on SMP Utilization. Sleeping 5 seconds and "
                           "reruning to calculate inital values.\n");
            zmPlatSleep(5000);
            runUtilization(w);
        }
        d.nextUtil = zmTimeAddSeconds(now, s.utilFreq);
    }
}

void runTrend(zmVaWorkerRec *w, time_t now, time_t lastRun, bool pingFailed, bool snmpFailed,
              bool integrityRan)
{
    zmVaDevice &d = w->va->dev;
    const zmVaSettings &s = d.cfg;
    if (!s.trendOn || !zmVaDue(now, d.nextTrend, lastRun))
        return;
    const std::string &id = w->va->clientId;
    // A device whose SNMP is off gets no SNMP request, for its trend neither.
    if (s.snmpOn && !snmpFailed) {
        if (s.trendProfile) {
            logLine(w, "zmVaWorkerThread(): Starting SNMP Profile for '%s'.\n", id);
            if (d.nextIntegrity >= 2 && !integrityRan) {
                logLine(w, "zmVaWorkerThread(): Starting SNMP Integrity Before Profile for '%s'.\n", id);
                zmVaIntegrityCheck(w);
                logLine(w, "zmVaWorkerThread(): Finished SNMP Integrity Before Profile for '%s'.\n", id);
                d.nextIntegrity = zmTimeAddSeconds(now, s.integrityFreq);
            }
            // Once a run: nothing more when the integrity check walked it.
            processSnmpGetProfile(w);
            zmVaBuildTrendPkt(w);
            logLine(w, "zmVaWorkerThread(): Finished SNMP Profile for '%s'.\n", id);
        }
        if (s.trendBandwidth) {
            logLine(w, "zmVaWorkerThread(): Starting SNMP Bandwidth Trend for '%s'.\n", id);
            zmSnmpBandwidthTrendPkt(w);
            logLine(w, "zmVaWorkerThread(): Finished SNMP Bandwidth Trend for '%s'.\n", id);
        }
    }
    if (!pingFailed && s.pingOn) {
        logLine(w, "zmVaWorkerThread(): Starting Ping Trend for '%s'.\n", d.pingHost);
        zmVaPingTrendPkt(w);
        logLine(w, "zmVaWorkerThread(): Finished Ping Trend for '%s'.\n", d.pingHost);
        zmCalcRecReset(&d.rspTime);
        zmCalcRecReset(&d.pktLoss);
        zmCalcRecReset(&d.avail);
    }
    d.nextTrend = zmTimeAddSeconds(now, s.trendFreq);
    zmVaTrendStateWrite(w->va);
}

time_t nextRunOf(const zmVaDevice &d, time_t now)
{
    const zmVaSettings &s = d.cfg;
    time_t next = d.nextHourly;
    if (s.pingOn)
        next = std::min(next, d.nextPing);
    if (s.snmpOn && s.integrityOn)
        next = std::min(next, d.nextIntegrity);
    if (s.snmpOn && s.utilOn)
        next = std::min(next, d.nextUtil);
    if (s.trendOn)
        next = std::min(next, d.nextTrend);
    return next > now ? next : now + 10;
}

} // namespace

zmVaCheckState &zmVaChecks(zmVaDevice &d)
{
    if (!d.checks)
        d.checks = std::make_shared<zmVaCheckState>();
    return *d.checks;
}

void zmVaSnmpChecksRestart(zmVaDevice &d)
{
    d.utilRaise = d.utilClear = 0;
    d.firstMapping = d.firstUtil = 1;
    if (!d.checks)
        return;
    for (zmVaSnmpPort &p : d.checks->ports)
        for (zmVaPortDir &pd : p.dir)
            pd = zmVaPortDir{};
    d.checks->lastWalk[ZM_VA_IN] = d.checks->lastWalk[ZM_VA_OUT] = 0;
}

bool zmVaDue(time_t now, time_t t, time_t lastRun)
{
    return now >= t || lastRun >= now;
}

void zmVaWorkerRun(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    const std::string &id = w->va->clientId;
    zmCheckHeapAndAbort("VAW 1");
    logLine(w, "zmVaWorkerThread(): Giving thread to '%s'.\n", id);
    d.nextRun = 2147483647;
    c.typesWalked = c.speedsWalked = c.namesWalked = c.profileWalked = 0;
    time_t lastRun = c.lastRun;
    time_t now = zmTimeAfter(lastRun);
    zmSnmpPortListOverride(w);
    zmCheckHeapAndAbort("VAW 2");
    bool pingFailed = false, snmpFailed = false, integrityRan = false;
    runPing(w, now, lastRun, &pingFailed);
    zmCheckHeapAndAbort("VAW 3");
    runSnmp(w, now, lastRun, &snmpFailed, &integrityRan);
    zmCheckHeapAndAbort("VAW 4");
    runTrend(w, now, lastRun, pingFailed, snmpFailed, integrityRan);
    zmCheckHeapAndAbort("VAW 5");
    if (zmVaDue(now, d.nextHourly, lastRun)) {
        zmVaMetaData(w);
        d.nextHourly = zmTimeAddSeconds(now, kHour);
    }
    zmCheckHeapAndAbort("VAW 6");
    d.nextRun = nextRunOf(d, now);
    c.lastRun = now;
    logLine(w, "zmVaWorkerThread(): Releasing thread from '%s'.\n", id);
    zmCheckHeapAndAbort("VAW 7");
}

std::string zmVaFormat(const char *format, ...)
{
    // Profile values run to 2047 characters, two of them in one line.
    va_list ap, again;
    va_start(ap, format);
    va_copy(again, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

zmVaStamp zmVaStampNow()
{
    zmVaStamp s;
    s.t = zmPlatNow();
    zmTimeText(s.t, s.text);
    return s;
}

std::string zmVaHeader(const zmVaCfgRec *va, const char *id, const zmVaStamp &s)
{
    return va->clientId + "\n" + g_zmAgent.varId + "\n" + id + "\n" + s.text + "\n" + s.text + "\n";
}

std::string zmVaTrendHeader(const zmVaCfgRec *va, const zmVaStamp &s)
{
    return va->clientId + "\n" + g_zmAgent.varId + "\n" + s.text + "\n" + s.text + "\n";
}

int zmVaQueue(const zmVaCfgRec *va, const char *id, time_t t, char type, const std::string &text,
              const char *who)
{
    char err[ZM_ERR_LEN] = "";
    if (zmLogDpForVa(id, t, type, static_cast<int>(text.size()), text.c_str(), err))
        return 1;
    zmDebugLog(&zmDbgVirtualAgent, "%s(): Could not queue the '%c' point of '%s'. %s", who, type,
               va->clientId.c_str(), err);
    return 0;
}

int zmVaSendAlarm(zmVaWorkerRec *w, const std::string &body, const std::string &diagBody, std::string *dpId,
                  const char *diagLabel)
{
    zmVaStamp s = zmVaStampNow();
    char id[ZM_DP_ID_LEN];
    zmLogIdAlarm(s.t, s.text, id);
    std::string head = zmVaHeader(w->va, id, s);
    std::string alarm = head + body, diag = head + diagBody;
    int ok = zmVaQueue(w->va, id, s.t, 'A', alarm, "zmVaSendAlarm");
    zmDebugLog(&zmDbgAlarm, "NEW ALARM:\n%s", alarm.c_str());
    ok = zmVaQueue(w->va, id, s.t, 'D', diag, "zmVaSendAlarm") && ok;
    zmDebugLog(&zmDbgAlarm, "%s%s", diagLabel, diag.c_str());
    if (dpId)
        *dpId = id;
    return ok;
}

int zmVaSendClear(zmVaWorkerRec *w, const std::string &dpId, char cls, const std::string &item)
{
    zmVaStamp s = zmVaStampNow();
    char id[ZM_DP_ID_LEN];
    zmLogIdStatusForVa(s.t, s.text, id);
    std::string text = zmVaHeader(w->va, dpId.c_str(), s) + cls + "\n" + item + "\n\n";
    return zmVaQueue(w->va, id, s.t, 'S', text, "zmVaSendClear");
}

int allocPscIfNeeded(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    if (d.psc)
        return 1;
    const zmVaSettings &s = d.cfg;
    logLine(w, "allocPscIfNeeded(): Initializing SNMP PSC record for '%s'.\n", w->va->clientId);
    zmSnmpPsc *psc = nullptr;
    if (!zmSnmpInitializePSC(&psc, d.snmpAddress.c_str(), d.community.c_str(), s.version.c_str(),
                             s.snmpTimeout, s.snmpTimeout,
                             static_cast<unsigned>(s.snmpTries < 0 ? 0 : s.snmpTries), kPerRequest, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, zmSnmpPeerPort())) {
        zmDebugLogText(&w->log, "allocPscIfNeeded(): zmSnmpInitializePSC() Failed\n");
        return 0;
    }
    logLine(w, "allocPscIfNeeded(): Initializing SNMP Session for '%s'.\n", w->va->clientId);
    if (!zmSnmpInitializeSession(psc)) {
        if (const char *why = zmSnmpUnavailable())
            logLine(w, "allocPscIfNeeded(): %s.\n", why);
        zmDebugLogText(&w->log, "allocPscIfNeeded(): zmSnmpInitializeSession() Failed\n");
        zmSnmpPscFree(&psc);
        return 0;
    }
    d.psc = zmVaPscPtr(psc, zmSnmpPscDelete);
    return 1;
}

zmVaOidDescriptor *zmVaDescriptor(zmVaDevice &d, const char *oid, char cls)
{
    for (zmVaOidDescriptor &o : d.oids)
        if (o.oid == oid && o.cls == cls)
            return &o;
    return nullptr;
}

int zmVaWalk(zmVaWorkerRec *w, zmVaOidDescriptor *desc, zmSnmpOidList *out)
{
    std::string err;
    bool capped = false;
    size_t before = out->size(), tooLong = 0;
    int rc = zmSnmpWalk(w->va->dev.psc.get(), out, desc->oid, &err, &capped, &tooLong);
    if (capped)
        zmDebugLog(&w->log, "zmVaWalk(): The SNMP walk of %s (%s) for '%s' stopped at %zu entries.\n",
                   desc->oid.c_str(), desc->description.c_str(), w->va->clientId.c_str(),
                   out->size() - before);
    if (tooLong)
        zmDebugLog(
            &w->log,
            "zmVaWalk(): The SNMP walk of %s (%s) for '%s' left out %zu OIDs longer than %zu characters.\n",
            desc->oid.c_str(), desc->description.c_str(), w->va->clientId.c_str(), tooLong, ZM_SNMP_OID_MAX);
    if (rc == ZM_SNMP_OK) {
        if (desc->alarmActive)
            zmVaWalkAlarmClear(w, desc);
    } else {
        zmVaWalkAlarm(w, desc, rc);
    }
    return rc;
}

bool zmVaWalkOid(zmVaWorkerRec *w, const char *oid, char cls, const char *who, zmSnmpOidList *out)
{
    if (!allocPscIfNeeded(w)) {
        if (who)
            zmDebugLog(&w->log, "%s(): allocPscIfNeeded failed for '%s'.\n", who, w->va->clientId.c_str());
        return false;
    }
    zmVaOidDescriptor *desc = zmVaDescriptor(w->va->dev, oid, cls);
    return desc && zmVaWalk(w, desc, out) == ZM_SNMP_OK;
}

void zmVaWalkAlarm(zmVaWorkerRec *w, zmVaOidDescriptor *desc, int result)
{
    zmVaDevice &d = w->va->dev;
    const char *oid = desc->oid.c_str(), *what = desc->description.c_str(), *id = w->va->clientId.c_str();
    const char *host = d.snmpHost.c_str();
    const char *kind = result == ZM_SNMP_TIMEOUT        ? "timeout"
                       : result == ZM_SNMP_NO_SUCH_NAME ? "produced no data"
                                                        : "failure";
    if (desc->alarmActive) {
        // The continue line of a time-out spells it as the new line does not.
        zmDebugLog(&w->log, "ALARM (continue): SNMP walk %s to %s (%s) for '%s'\n",
                   result == ZM_SNMP_TIMEOUT ? "Timeout" : kind, oid, what, id);
        return;
    }
    zmDebugLog(&w->log, "ALARM: SNMP walk %s to %s (%s) for '%s'\n", kind, oid, what, id);
    std::string section;
    if (result == ZM_SNMP_TIMEOUT) {
        desc->alarmItem = zmVaFormat("TIMEOUT[%s]", host);
        section = zmVaFormat("%c\n%s\n1%d\n9%d\n\n", desc->cls, desc->alarmItem.c_str(), d.cfg.snmpTimeout,
                             d.cfg.snmpTries);
    } else if (result == ZM_SNMP_NO_SUCH_NAME) {
        desc->alarmItem = zmVaFormat("NO_DATA[%s]", oid);
        section = zmVaFormat("%c\n%s\n8walk\n9%s\n\n", desc->cls, desc->alarmItem.c_str(), host);
    } else {
        desc->alarmItem = zmVaFormat("SNMP_FAIL[%s]", host);
        section = zmVaFormat("%c\n%s\n8255/UDP\n\n", desc->cls, desc->alarmItem.c_str());
    }
    if (zmVaSendAlarm(w, section, "D\n\n", &desc->dpId))
        desc->alarmActive = 1;
}

void zmVaWalkAlarmClear(zmVaWorkerRec *w, zmVaOidDescriptor *desc)
{
    zmVaSendClear(w, desc->dpId, desc->cls, desc->alarmItem);
    desc->alarmActive = 0;
}

std::string zmVaResolve(const std::string &host)
{
    if (host.empty())
        return "";
    if (zmIsIpAddress(host.c_str()) && host.size() < 16)
        return host;
    char out[16] = "";
    char err[ZM_ERR_LEN] = "";
    return zmResolveHost(host.c_str(), out, err) ? out : "";
}

void zmVaDnsFailAlarm(zmVaWorkerRec *w, zmVaAlarmSlot *slot, char cls, const std::string &host)
{
    std::string section = zmVaFormat("%c\nDNS_FAIL[%s]\n\n", cls, host.c_str());
    if (zmVaSendAlarm(w, section, "D\n\n", &slot->dpId))
        slot->active = 1;
}

void zmVaDnsFailClear(zmVaWorkerRec *w, zmVaAlarmSlot *slot, char cls, const std::string &host)
{
    zmVaSendClear(w, slot->dpId, cls, "DNS_FAIL[" + host + "]");
    slot->active = 0;
}

void zmVaMetaData(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    logLine(w, "zmVaWorkerThread(): Doing Meta Data for '%s'.\n", d.snmpHost);
    std::string address = !d.pingAddress.empty() ? d.pingAddress : d.snmpAddress;
    if (address.empty())
        address = zmVaResolve(d.pingHost);
    if (address.empty())
        address = zmVaResolve(d.snmpHost);
    if (address.empty())
        return;
    zmVaStamp s = zmVaStampNow();
    char id[ZM_DP_ID_LEN];
    zmLogIdMeta(s.t, s.text, id);
    zmVaQueue(w->va, id, s.t, 'm', w->va->clientId + "\n" + g_zmAgent.varId + "\nAgent IP\n" + address + "\n",
              "zmVaMetaData");
}
