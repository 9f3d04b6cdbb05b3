#include "agent/netcheck/vautil.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "agent/collect/packets.h"
#include "agent/collect/trend.h"
#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vaworker.h"
#include "common/log.h"
#include "zm/platform/clock.h"

namespace
{

constexpr const char *kIfType = ".1.3.6.1.2.1.2.2.1.3";
constexpr const char *kIfSpeed = ".1.3.6.1.2.1.2.2.1.5";
constexpr const char *kIfDescr = ".1.3.6.1.2.1.2.2.1.2";
constexpr const char *kInOctets = ".1.3.6.1.2.1.2.2.1.10";
constexpr const char *kOutOctets = ".1.3.6.1.2.1.2.2.1.16";

int ifIndexOf(const std::string &oid)
{
    size_t dot = oid.rfind('.');
    return dot == std::string::npos ? -1 : std::atoi(oid.c_str() + dot + 1);
}

// The number of a value: "6", or an enumeration printed as "name(6)".
unsigned long numberOf(const std::string &value)
{
    size_t open = value.rfind('(');
    return std::strtoul(value.c_str() + (open == std::string::npos ? 0 : open + 1), nullptr, 10);
}

bool isEthernet(const zmVaSnmpPort &p)
{
    return p.type == 'e';
}

const char *dirItem(const zmVaSnmpPort &p, int dir)
{
    if (isEthernet(p))
        return dir == ZM_VA_IN ? "ETH_IN" : "ETH_OUT";
    return dir == ZM_VA_IN ? "SER_IN" : "SER_OUT";
}

std::string itemOf(const zmVaSnmpPort &p, int dir)
{
    return zmVaFormat("%s[if%d %s]", dirItem(p, dir), p.ifIndex, p.name.c_str());
}

double thresholdOf(const zmVaSettings &s, const zmVaSnmpPort &p, int dir)
{
    if (isEthernet(p))
        return dir == ZM_VA_IN ? s.inEthernetLimit : s.outEthernetLimit;
    return dir == ZM_VA_IN ? s.inSerialLimit : s.outSerialLimit;
}

// The switch of the port's kind and this direction.
bool switchOf(const zmVaSettings &s, const zmVaSnmpPort &p, int dir)
{
    if (isEthernet(p))
        return dir == ZM_VA_IN ? s.inEthernet : s.outEthernet;
    return dir == ZM_VA_IN ? s.inSerial : s.outSerial;
}

void walkCounters(zmVaWorkerRec *w, int dir)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, dir == ZM_VA_IN ? kInOctets : kOutOctets, 'B', "zmVaSnmpUtilization", &answers))
        return;
    time_t now = zmPlatNow();
    long elapsed = c.lastWalk[dir] ? static_cast<long>(now - c.lastWalk[dir]) : 0;
    c.lastWalk[dir] = now;
    for (const zmSnmpOidEntry &e : answers) {
        int ifIndex = ifIndexOf(e.oid);
        zmVaSnmpPort &p = zmVaPort(c, ifIndex);
        zmVaPortCounterUpdate(d, p, dir, static_cast<uint32_t>(numberOf(e.value)), elapsed,
                              zmVaPortListed(c.portsText, ifIndex));
    }
}

} // namespace

void zmSnmpPortListOverride(zmVaWorkerRec *w)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    std::string path = zmVaFilePath(w->va->clientId, ".ports");
    std::error_code ec;
    int64_t mtime = -1;
    if (!path.empty()) {
        auto t = std::filesystem::last_write_time(path, ec);
        if (!ec)
            mtime = static_cast<int64_t>(t.time_since_epoch().count());
    }
    if (mtime == c.portsMTime)
        return;
    // A deleted or emptied file leaves the list in force.
    c.portsMTime = mtime;
    std::ifstream in(path, std::ios::binary);
    std::string text =
        zmVaFoldBlanks(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    if (text.empty())
        return;
    c.portsText = text;
    zmDebugLog(&w->log, "zmSnmpPortListOverride(): Ethernet Port Override for '%s':\n%s\n",
               w->va->clientId.c_str(), text.c_str());
}

bool zmVaPortListed(const std::string &list, int port)
{
    std::string n = std::to_string(port);
    return (" " + list + " ").find(" " + n + " ") != std::string::npos;
}

zmVaSnmpPort &zmVaPort(zmVaCheckState &c, int ifIndex)
{
    return zmFindOrAdd(c.ports, c.portAt, ifIndex, [ifIndex](zmVaSnmpPort &p) { p.ifIndex = ifIndex; });
}

void zmGetInterfaceType(zmVaWorkerRec *w, char purpose)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    if (c.typesWalked)
        return;
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kIfType, purpose == 'i' ? 'e' : 'B', "zmGetInterfaceType", &answers))
        return;
    for (const zmSnmpOidEntry &e : answers) {
        unsigned long type = numberOf(e.value);
        zmVaPort(c, ifIndexOf(e.oid)).type = type == 6 || type == 26 ? 'e' : 's';
    }
    c.typesWalked = 1;
}

void zmGetInterfaceSpeed(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    if (c.speedsWalked)
        return;
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kIfSpeed, 'B', "zmGetInterfaceSpeed", &answers))
        return;
    std::unordered_map<int, uint32_t> overridden;
    for (const zmVaPortSpeedOverride &o : d.speedOverrides)
        if (o.inUse && o.speedUsed > 0)
            overridden[o.port] = static_cast<uint32_t>(o.speedUsed);
    for (const zmSnmpOidEntry &e : answers) {
        int ifIndex = ifIndexOf(e.oid);
        auto o = overridden.find(ifIndex);
        zmVaPort(c, ifIndex).speed =
            o != overridden.end() ? o->second : static_cast<uint32_t>(numberOf(e.value));
    }
    c.speedsWalked = 1;
}

void zmGetInterfaceName(zmVaWorkerRec *w)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    if (c.namesWalked)
        return;
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kIfDescr, 'B', "zmGetInterfaceName", &answers))
        return;
    for (const zmSnmpOidEntry &e : answers)
        zmVaPort(c, ifIndexOf(e.oid)).name = e.value;
    c.namesWalked = 1;
}

void zmVaSnmpUtilization(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    const zmVaSettings &s = d.cfg;
    zmGetInterfaceType(w, 'u');
    if (c.typesWalked)
        zmGetInterfaceSpeed(w);
    if (c.speedsWalked)
        zmGetInterfaceName(w);
    if (!c.namesWalked)
        return;
    if (s.inSerial || s.inEthernet)
        walkCounters(w, ZM_VA_IN);
    if (s.outSerial || s.outEthernet)
        walkCounters(w, ZM_VA_OUT);
    // Whatever walk failed, a crossing seen in this run is reported now: a
    // raise that waited for a later run would leave its clear without an id.
    if (d.utilRaise || d.utilClear)
        zmVaUtilAlarm(w);
    d.utilRaise = d.utilClear = 0;
}

void zmVaPortCounterUpdate(zmVaDevice &d, zmVaSnmpPort &p, int dir, uint32_t counter, long elapsed,
                           bool listed)
{
    zmVaPortDir &pd = p.dir[dir];
    for (zmVaPortDir &x : p.dir)
        x.utilSection = x.kbsSection = 0;
    bool baseline = pd.delta == ZM_VA_UNSET;
    // Unsigned arithmetic: one wrap of the 32-bit counter comes out right.
    pd.delta = baseline ? 0 : counter - pd.prevCounter;
    if (p.speed >= 1 && elapsed != 0) {
        uint32_t rate =
            static_cast<uint32_t>(pd.delta / static_cast<uint64_t>(elapsed < 0 ? -elapsed : elapsed));
        pd.util = static_cast<double>(rate) * 8.0 / p.speed * 100.0;
        pd.kbs = rate / 1024.0;
    } else {
        pd.util = pd.kbs = 0;
    }
    if (pd.util > 100)
        pd.util = 100;
    if (pd.util < 0 || std::isnan(pd.util))
        pd.util = 0;
    pd.prevCounter = counter;
    if (p.type == 'o' || !switchOf(d.cfg, p, dir))
        return;
    // Only the serial ports and the listed Ethernet ports are trended.
    if (!baseline && (!isEthernet(p) || listed)) {
        zmCalcRecAdd(&pd.utilStats, pd.util);
        zmCalcRecAdd(&pd.kbsStats, pd.kbs);
    }
    zmVaPortThreshold(d, pd, thresholdOf(d.cfg, p, dir));
}

void zmVaPortThreshold(zmVaDevice &d, zmVaPortDir &pd, double threshold)
{
    zmVaPortAlarmState &a = pd.alarm;
    if (pd.util > threshold && !a.active) {
        a.active = a.raised = 1;
        d.utilRaise = 1;
    } else if (pd.util <= threshold && a.active) {
        a.cleared = 1;
        a.active = 0;
        d.utilClear = 1;
    }
}

int zmVaUtilAlarmClear(zmVaWorkerRec *w, const std::string &dpId, const std::string &item)
{
    zmVaStamp s = zmVaStampNow();
    std::string text = zmVaHeader(w->va, dpId.c_str(), s) + "B\n" + item + "\n\n";
    return zmLogStatusDp(text.c_str());
}

void zmVaUtilAlarm(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    static const char *const kWay[2] = {"In", "Out"};
    std::string body;
    std::vector<zmVaPortAlarmState *> raised;
    for (zmVaSnmpPort &p : c.ports) {
        const char *kind = isEthernet(p) ? "ethernet" : "serial";
        for (int dir : {ZM_VA_IN, ZM_VA_OUT}) {
            zmVaPortDir &pd = p.dir[dir];
            double threshold = thresholdOf(d.cfg, p, dir);
            if (pd.alarm.raised) {
                zmDebugLog(&w->log, "ALARM: %s Pkts on %s port %d (%f > %f).\n", kWay[dir], kind, p.ifIndex,
                           pd.util, threshold);
                body += zmVaFormat("B\n%s\n1%.2f\n6%.2f\n\n", itemOf(p, dir).c_str(), pd.util, threshold);
                raised.push_back(&pd.alarm);
            }
            if (pd.alarm.cleared) {
                zmVaUtilAlarmClear(w, pd.alarm.dpId, itemOf(p, dir));
                // The inbound Ethernet line has no full stop, as it always had.
                bool bare = dir == ZM_VA_IN && isEthernet(p);
                zmDebugLog(&w->log, "CLEAR: %s Pkts on %s port %d (%f)%s\n", kWay[dir], kind, p.ifIndex,
                           pd.util, bare ? "" : ".");
                pd.alarm.cleared = 0;
            }
        }
    }
    if (raised.empty())
        return;
    std::string dpId;
    zmVaSendAlarm(w, body, buildSnmpUtilDiag(c, ""), &dpId);
    for (zmVaPortAlarmState *a : raised) {
        a->dpId = dpId;
        a->raised = 0;
    }
}

std::string buildSnmpUtilDiag(const zmVaCheckState &c, const std::string &header)
{
    std::string text = header;
    for (int dir : {ZM_VA_IN, ZM_VA_OUT}) {
        const zmVaSnmpPort *top[5] = {};
        double value[5] = {-1, -1, -1, -1, -1};
        for (const zmVaSnmpPort &p : c.ports) {
            double u = p.dir[dir].util;
            for (int i = 0; i < 5; i++) {
                if (u <= value[i])
                    continue;
                for (int j = 4; j > i; j--) {
                    top[j] = top[j - 1];
                    value[j] = value[j - 1];
                }
                top[i] = &p;
                value[i] = u;
                break;
            }
        }
        text += dir == ZM_VA_IN ? "P\nSNMP_IN\n" : "\nP\nSNMP_OUT\n";
        for (const zmVaSnmpPort *p : top)
            if (p)
                text += zmVaFormat("?if%d %s\n%.2f\n", p->ifIndex, p->name.c_str(), p->dir[dir].util);
    }
    return text;
}

int zmSnmpBandwidthTrendPkt(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    std::string sections;
    for (zmVaSnmpPort &p : c.ports) {
        if (p.type == 'o')
            continue;
        const char *kind = isEthernet(p) ? "ETH" : "SER";
        struct Part {
            int dir;
            bool kbs;
        };
        for (Part part :
             {Part{ZM_VA_IN, false}, Part{ZM_VA_OUT, false}, Part{ZM_VA_IN, true}, Part{ZM_VA_OUT, true}}) {
            zmVaPortDir &pd = p.dir[part.dir];
            const zmCalcRec &st = part.kbs ? pd.kbsStats : pd.utilStats;
            if (!switchOf(d.cfg, p, part.dir) || st.samples < 1)
                continue;
            (part.kbs ? pd.kbsSection : pd.utilSection) = 1;
            std::string item = zmVaFormat("%s_%s%s[if%d %s]", kind, part.dir == ZM_VA_IN ? "IN" : "OUT",
                                          part.kbs ? "_KBS" : "", p.ifIndex, p.name.c_str());
            sections += zmTrendSection("B", item.c_str(), st);
        }
    }
    if (sections.empty())
        return 0;
    zmVaStamp now = zmVaStampNow();
    int ok = zmVaQueue(w->va, now.text, now.t, 'T', zmVaTrendHeader(w->va, now) + sections,
                       "zmSnmpBandwidthTrendPkt");
    for (zmVaSnmpPort &p : c.ports)
        for (zmVaPortDir &pd : p.dir) {
            zmCalcRecReset(&pd.utilStats);
            zmCalcRecReset(&pd.kbsStats);
        }
    // The next point of this device gets another name.
    zmPlatSleep(1000);
    return ok;
}
