#include "agent/netcheck/vacfg.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "agent/netcheck/ext.h"
#include "agent/netcheck/nameindex.h"
#include "agent/netcheck/vaintegrity.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wholefile.h"
#include "zm/platform/clock.h"
#include "zm/platform/platform.h"

namespace
{
struct Descriptor {
    const char *oid;
    char cls;
    const char *description;
};
// The walks of the SNMP checks, in the order the workers use them.
const Descriptor kDescriptors[] = {
    {".1.3.6.1.2.1.17.4.3.1.2", 'e', "mac to bridge"},
    {".1.3.6.1.2.1.31.1.1.1.1", 'e', "port to name"},
    {".1.3.6.1.2.1.2.2.1.3", 'B', "interface type"},
    {".1.3.6.1.2.1.2.2.1.3", 'e', "interface type"},
    {".1.3.6.1.2.1.2.2.1.5", 'B', "interface speed"},
    {".1.3.6.1.2.1.2.2.1.2", 'B', "interface name"},
    {".1.3.6.1.2.1.2.2.1.10", 'B', "pkts in"},
    {".1.3.6.1.2.1.2.2.1.16", 'B', "pkts out"},
    {".1.3.6.1.2.1.1", 'n', "profile"},
};

// One port speed of a VS value counts in units of 131072; held to an int.
int speedUsed(double speed)
{
    double v = static_cast<double>(static_cast<long long>(speed < 0      ? 0
                                                          : speed > 1e15 ? 1e15
                                                                         : speed)) *
               131072.0;
    return v > 2147483647.0 ? 2147483647 : static_cast<int>(v);
}

void addSpeedOverrides(zmVaDevice *d, const std::string &value)
{
    // The overrides by port, so that a value of any length finds them without a scan.
    std::unordered_map<int, size_t> at;
    for (size_t i = 0; i < d->speedOverrides.size(); ++i)
        at[d->speedOverrides[i].port] = i;
    for (const std::string &field : zmCfgSplitFields(value)) {
        size_t eq = field.find('=');
        if (eq == std::string::npos)
            continue;
        int port = zmCfgToInt(field.substr(0, eq).c_str());
        double speed = zmCfgToFloat(field.substr(eq + 1).c_str());
        zmVaPortSpeedOverride *o =
            &zmFindOrAdd(d->speedOverrides, at, port, [port](zmVaPortSpeedOverride &e) { e.port = port; });
        o->speed = speed;
        o->speedUsed = speedUsed(speed);
        o->inUse = 1;
    }
}

bool validVersion(const std::string &v)
{
    return v == "1" || v == "2" || v == "2c";
}

// Applies one tag line's value; unknown tags are ignored.
void takeTag(zmVaDevice *d, const std::string &tag, const std::string &value)
{
    zmVaSettings &s = d->cfg;
    const char *v = value.c_str();
    struct IntTag {
        const char *tag;
        int zmVaSettings::*field;
        bool isSwitch;
    };
    static const IntTag ints[] = {
        {"T0", &zmVaSettings::trendFreq, false},     {"Va", &zmVaSettings::pingFreq, false},
        {"Vb", &zmVaSettings::pingTimeout, false},   {"Vc", &zmVaSettings::pingEchoes, false},
        {"Ve", &zmVaSettings::pingTries, false},     {"Vf", &zmVaSettings::pingDelay, false},
        {"Vd", &zmVaSettings::detectPingFail, true}, {"Vg", &zmVaSettings::detectPktLoss, true},
        {"Vl", &zmVaSettings::detectSlow, true},     {"Vi", &zmVaSettings::trendRspTime, true},
        {"Vj", &zmVaSettings::trendPktLoss, true},   {"Vk", &zmVaSettings::trendAvail, true},
        {"Vz", &zmVaSettings::pingOn, true},         {"VA", &zmVaSettings::utilFreq, false},
        {"VB", &zmVaSettings::integrityFreq, false}, {"VC", &zmVaSettings::snmpTimeout, false},
        {"VD", &zmVaSettings::snmpTries, false},     {"VG", &zmVaSettings::inSerial, true},
        {"VI", &zmVaSettings::outSerial, true},      {"VK", &zmVaSettings::inEthernet, true},
        {"VM", &zmVaSettings::outEthernet, true},    {"VO", &zmVaSettings::detectDevices, true},
        {"VP", &zmVaSettings::detectProfile, true},  {"VQ", &zmVaSettings::trendProfile, true},
        {"VR", &zmVaSettings::trendBandwidth, true}, {"VZ", &zmVaSettings::snmpOn, true},
    };
    for (const IntTag &t : ints)
        if (tag == t.tag) {
            s.*t.field = t.isSwitch ? zmCfgToBool(v) : zmCfgToInt(v);
            return;
        }
    struct DoubleTag {
        const char *tag;
        double zmVaSettings::*field;
    };
    static const DoubleTag doubles[] = {
        {"Vh", &zmVaSettings::pktLossThreshold}, {"Vm", &zmVaSettings::slowThreshold},
        {"VH", &zmVaSettings::inSerialLimit},    {"VJ", &zmVaSettings::outSerialLimit},
        {"VL", &zmVaSettings::inEthernetLimit},  {"VN", &zmVaSettings::outEthernetLimit},
    };
    for (const DoubleTag &t : doubles)
        if (tag == t.tag) {
            s.*t.field = zmCfgToFloat(v);
            return;
        }
    if (tag == "TO") {
        s.trendOverride = 0;
        s.trendOverrideSecs = 0;
        zmCfgTrendOverrideParse(v, &s.trendOverride, &s.trendOverrideSecs);
    } else if (tag == "VF") {
        if (validVersion(value))
            s.version = value;
    } else if (tag == "VS") {
        addSpeedOverrides(d, value);
    }
}

// The rules that switch parts of a device off, in their order.
void applyRules(zmVaCfgRec *va)
{
    zmVaSettings &s = va->dev.cfg;
    const char *id = va->clientId.c_str();
    if (s.trendOverride) {
        zmVaLogBoth("zmVaParseCfg(): Trend override enabled and set to %d seconds for '%s'.\n",
                    s.trendOverrideSecs, id);
        s.trendAvail = s.trendPktLoss = s.trendRspTime = s.trendProfile = s.trendBandwidth = s.trendOn = 1;
        s.trendFreq = s.trendOverrideSecs;
    }
    if (s.pingFreq < 1) {
        zmVaLogBoth("zmVaParseCfg(): Ping frequency < 1. Disabling ping for '%s'. \n", id);
        s.pingOn = 0;
    }
    if (s.trendFreq > 0) {
        s.trendOn = 1;
    } else {
        zmVaLogBoth("zmVaParseCfg(): Trend frequency < 1. Disabling trend for '%s'. \n", id);
        s.trendOn = s.trendProfile = s.trendBandwidth = 0;
    }
    if (!s.detectDevices && !s.detectProfile) {
        zmVaLogBoth(
            "zmVaParseCfg(): Snmp detect connected device changes and detect profile changes both off. "
            "Setting integrity frequency to 0 for '%s'. \n",
            id);
        s.integrityFreq = 0;
    }
    if (s.integrityFreq < 1) {
        zmVaLogBoth("zmVaParseCfg(): Snmp Integrity frequency < 1. Disabling snmp integrity for '%s'. \n",
                    id);
        s.integrityOn = 0;
    }
    if (!s.inSerial && !s.outSerial && !s.inEthernet && !s.outEthernet) {
        zmVaLogBoth(
            "zmVaParseCfg(): All SMP utilization settings are off. Setting utilization frequency to 0 "
            "for '%s'. \n",
            id);
        s.utilFreq = 0;
    }
    if (s.utilFreq < 1) {
        zmVaLogBoth("zmVaParseCfg(): Snmp Utilization frequency < 1. Disabling snmp utilization for '%s'. \n",
                    id);
        s.utilOn = 0;
    }
    if (!s.integrityOn && !s.utilOn) {
        zmVaLogBoth("zmVaParseCfg(): SNMP Integrity and SNMP Utilization frequency disabled. Disabling whole "
                    "snmp for '%s'. \n",
                    id);
        s.snmpOn = s.trendProfile = s.trendBandwidth = 0;
    }
    zmVaVersionOverride(va);
}

std::string stampOf(time_t t)
{
    char stamp[ZM_DP_ID_LEN];
    zmEpochToStamp(t, stamp, "zmVaStatus");
    return stamp;
}

// One 'S' point for the device: the header, then the classes it clears.
int queueStatus(const zmVaCfgRec *va, const char *classes, const char *who)
{
    time_t now = zmPlatNow();
    std::string stamp = stampOf(now);
    char id[ZM_DP_ID_LEN];
    zmLogIdStatusForVa(now, stamp.c_str(), id);
    std::string text = va->clientId + "\n" + g_zmAgent.varId + "\nNOT_SET\n" + stamp + "\n" + stamp + "\n";
    for (const char *c = classes; *c; ++c)
        text += std::string(1, *c) + "\n\n\n";
    char err[ZM_ERR_LEN] = "";
    if (!zmLogDpForVa(id, now, 'S', static_cast<int>(text.size()), text.c_str(), err)) {
        zmVaLogBoth("%s(): Could not queue the status of '%s'. %s", who, va->clientId.c_str(), err);
        return 0;
    }
    return 1;
}

std::string onOff(int v)
{
    return v ? "on" : "off";
}
} // namespace

void zmVaLogBoth(const char *format, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    zmDebugLogText(&zmDbgAgent, buf);
    zmDebugLogText(&zmDbgVirtualAgent, buf);
}

std::string zmVaFilePath(const std::string &clientId, const char *suffix, bool state)
{
    if (!zmVaIdIsPlain(clientId))
        return "";
    std::string rel = std::string(ZM_VA_FOLDER) + ZM_PATH_SEP_STR + (state ? "state" ZM_PATH_SEP_STR : "") +
                      clientId + suffix;
    return zmHomePath(rel);
}

void zmVaDeviceInit(zmVaCfgRec *va)
{
    zmVaDevice &d = va->dev;
    d.present = 1;
    d.firstRead = 1;
    d.enabled = d.removed = d.profileKnown = 0;
    d.pingHost = va->pingHost;
    d.snmpHost = va->snmpHost;
    d.community = va->community;
    d.crc = 0;
    d.cfg = zmVaSettings();
    d.oids.clear();
    for (const Descriptor &k : kDescriptors) {
        zmVaOidDescriptor o;
        o.oid = k.oid;
        o.cls = k.cls;
        o.description = k.description;
        d.oids.push_back(o);
    }
}

int zmVaReadCfg(zmVaCfgRec *va)
{
    zmVaDevice &d = va->dev;
    std::string path = zmVaFilePath(va->clientId, ".va");
    std::string text;
    if (path.empty() || !zmWholeFileRead(path, &text)) {
        zmVaLogBoth("zmVaReadCfg(): Failed to read cfg for clientid '%s'.\n", va->clientId.c_str());
        d.crc = 0;
        d.enabled = 0;
        return 0;
    }
    // The CRC of the bytes on disk, as the server computes it of what it sent.
    d.crc = zmCrc32Update(0, text.data(), text.size());
    zmVaParseCfg(va, text);
    if (d.firstRead) {
        std::string zmt = zmVaFilePath(va->clientId, ".zmt", true);
        std::string trend;
        d.nextTrend =
            zmWholeFileRead(zmt, &trend) ? static_cast<time_t>(std::strtoll(trend.c_str(), nullptr, 10)) : 0;
        zmVaInitialStatus(va);
        zmVaProfileStateRead(va);
        d.firstRead = 0;
    }
    return 1;
}

void zmVaParseCfg(zmVaCfgRec *va, const std::string &text)
{
    zmVaDevice &d = va->dev;
    for (auto &o : d.speedOverrides)
        o.inUse = 0;
    zmExtTmpLock("zmVaParseCfg");
    zmExtClientCfgsReset(va->clientId);
    // A configuration that no longer switches a part off brings it back.
    d.cfg = zmVaSettings();
    std::vector<std::string> lines = zmCfgSplitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(ZM_VA_EXT_SEPARATOR, 0) == 0) {
            zmParseExt(va->clientId, lines, i, lines.size());
            break;
        }
        if (line.size() < 4 || line[2] != ':' || line.rfind("//", 0) == 0)
            continue;
        takeTag(&d, line.substr(0, 2), line.substr(3));
    }
    d.enabled = 1;
    d.removed = 0;
    applyRules(va);
    d.nextUtil = d.cfg.utilFreq;
    d.nextIntegrity = d.cfg.integrityFreq;
    zmExtEnabledUpdate();
    zmExtClientCfgsChanged(va->clientId);
    zmExtTmpUnlock("zmVaParseCfg");
}

std::string zmVaFoldBlanks(const std::string &text)
{
    std::string folded;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            folded += c;
        else if (folded.empty() || folded.back() != ' ')
            folded += ' ';
    }
    if (!folded.empty() && folded.back() == ' ')
        folded.pop_back();
    return folded;
}

int zmVaVersionOverride(zmVaCfgRec *va)
{
    std::string path = zmVaFilePath(va->clientId, ".version");
    std::string text;
    if (path.empty() || !zmWholeFileRead(path, &text))
        return 0;
    std::string folded = zmVaFoldBlanks(text);
    if (!validVersion(folded))
        return 0;
    va->dev.cfg.version = folded;
    zmVaLogBoth("zmVaParseCfg(): SNMP version override set to '%s' for '%s'.\n", folded.c_str(),
                va->clientId.c_str());
    return 1;
}

int zmVaResetStatus(zmVaCfgRec *va, zmVaSide side)
{
    zmVaDevice &d = va->dev;
    if (side == zmVaSide::Ping) {
        for (zmVaAlarmSlot *s : {&d.pingUnresolved, &d.pingTimeoutAlarm, &d.rspTimeAlarm, &d.pktLossAlarm})
            s->active = 0;
        return queueStatus(va, "Nc", "zmVaResetStatus");
    }
    d.snmpUnresolved.active = 0;
    for (auto &o : d.oids)
        o.alarmActive = 0;
    return queueStatus(va, "nBe", "zmVaResetStatus");
}

int zmVaInitialStatus(zmVaCfgRec *va)
{
    return queueStatus(va, "nNcBe", "zmVaInitialStatus");
}

int zmVaTrendStateWrite(const zmVaCfgRec *va)
{
    std::string path = zmVaFilePath(va->clientId, ".zmt", true);
    if (path.empty())
        return 0;
    char err[ZM_ERR_LEN] = "";
    std::string text = std::to_string(static_cast<unsigned long>(va->dev.nextTrend));
    if (!zmFileWriteText(path.c_str(), text.c_str(), 0, err)) {
        zmVaLogBoth("zmVaTrendStateWrite(): Could not write the trend state of '%s'. %s",
                    va->clientId.c_str(), err);
        return 0;
    }
    return 1;
}

void zmVaCfgPrint(const char *label)
{
    std::ostringstream out;
    out << "Virtual Agent Cfg (" << label << "):\n";
    out << "   Virtual Agent Threads: " << g_zmAgent.vaThreads << "\n";
    for (auto &rec : zmVaListEntries()) {
        const zmVaDevice &d = rec->dev;
        if (!d.present || d.removed)
            continue;
        // A community is a secret: its length stays hidden too.
        out << "   Client ID: '" << rec->clientId << "' Ping Host: '" << d.pingHost << "' SNMP Host: '"
            << d.snmpHost << "' Community: '********'\n";
        if (!d.enabled) {
            out << "      NO CFG FOR THIS CLIENTID\n";
            continue;
        }
        const zmVaSettings &s = d.cfg;
        char line[1024];
        std::snprintf(
            line, sizeof line,
            "      CRC: %lu Trend: %s every %d s (availability %s, packet loss %s, response time %s, "
            "profile %s, bandwidth %s)\n",
            static_cast<unsigned long>(d.crc), onOff(s.trendOn).c_str(), s.trendFreq,
            onOff(s.trendAvail).c_str(), onOff(s.trendPktLoss).c_str(), onOff(s.trendRspTime).c_str(),
            onOff(s.trendProfile).c_str(), onOff(s.trendBandwidth).c_str());
        out << line;
        std::snprintf(
            line, sizeof line,
            "      Ping: %s every %d s, timeout %d s, %d echoes, %d tries %d s apart; detect failures %s, "
            "packet loss %s above %.2f, slow response %s above %.2f ms\n",
            onOff(s.pingOn).c_str(), s.pingFreq, s.pingTimeout, s.pingEchoes, s.pingTries, s.pingDelay,
            onOff(s.detectPingFail).c_str(), onOff(s.detectPktLoss).c_str(), s.pktLossThreshold,
            onOff(s.detectSlow).c_str(), s.slowThreshold);
        out << line;
        std::snprintf(
            line, sizeof line,
            "      SNMP: %s version '%s', timeout %d, tries %d; integrity %s every %d s (devices %s, "
            "profile %s); utilization %s every %d s\n",
            onOff(s.snmpOn).c_str(), s.version.c_str(), s.snmpTimeout, s.snmpTries,
            onOff(s.integrityOn).c_str(), s.integrityFreq, onOff(s.detectDevices).c_str(),
            onOff(s.detectProfile).c_str(), onOff(s.utilOn).c_str(), s.utilFreq);
        out << line;
        std::snprintf(
            line, sizeof line,
            "      Utilization: serial in %s %.2f, serial out %s %.2f, ethernet in %s %.2f, ethernet out "
            "%s %.2f\n",
            onOff(s.inSerial).c_str(), s.inSerialLimit, onOff(s.outSerial).c_str(), s.outSerialLimit,
            onOff(s.inEthernet).c_str(), s.inEthernetLimit, onOff(s.outEthernet).c_str(), s.outEthernetLimit);
        out << line;
        for (const auto &o : d.speedOverrides)
            if (o.inUse)
                out << "      Port speed override: port " << o.port << " speed " << o.speed << "\n";
    }
    // One entry a line, each with its time.
    for (std::string line : zmLines(out.str(), zmLineEnd::None)) {
        line += '\n';
        zmDebugLogText(&zmDbgAgent, line.c_str());
        zmDebugLogText(&zmDbgVirtualAgent, line.c_str());
    }
}
