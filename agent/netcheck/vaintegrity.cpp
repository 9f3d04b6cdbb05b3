#include "agent/netcheck/vaintegrity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/netcheck/vacfg.h"
#include "agent/netcheck/vautil.h"
#include "agent/netcheck/vaworker.h"
#include "common/files.h"
#include "common/lines.h"
#include "common/log.h"
#include "common/spool.h"
#include "common/strings.h"
#include "common/wholefile.h"

namespace
{

constexpr const char *kFdb = ".1.3.6.1.2.1.17.4.3.1.2";
constexpr const char *kIfName = ".1.3.6.1.2.1.31.1.1.1.1";
constexpr const char *kSystem = ".1.3.6.1.2.1.1";
constexpr const char *kSysUpTime = ".1.3.6.1.2.1.1.3.0";
// Answers whose OID is no longer than this carry no key after the table's OID.
constexpr size_t kKeyAt = 23;
constexpr const char *kArrow = " -> ";

int zmVaIfNameWalk(zmVaWorkerRec *w)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kIfName, 'e', nullptr, &answers))
        return 0;
    for (const zmSnmpOidEntry &e : answers) {
        if (e.oid.size() <= kKeyAt)
            continue;
        zmVaMapping(c, std::atoi(e.oid.c_str() + kKeyAt + 1)).name = e.value;
    }
    return 1;
}

int zmVaFdbWalk(zmVaWorkerRec *w)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kFdb, 'e', nullptr, &answers))
        return 0;
    zmSnmpMappingMark(c);
    for (const zmSnmpOidEntry &e : answers) {
        std::string mac = zmSnmpMacFromOid(e.oid);
        if (!mac.empty())
            zmSnmpMapEntrySet(c, std::atoi(e.value.c_str()), mac);
    }
    return 1;
}

// Value texts of the state file keep their line breaks as escapes.
std::string escape(const std::string &v)
{
    std::string out;
    for (char ch : v) {
        if (ch == '\\')
            out += "\\\\";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\r')
            out += "\\r";
        else
            out += ch;
    }
    return out;
}

std::string unescape(const std::string &v)
{
    std::string out;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] != '\\' || i + 1 == v.size()) {
            out += v[i];
            continue;
        }
        char next = v[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The lines of a state file before its "EOF" line; false when it has none.
bool stateLines(const std::string &path, std::vector<std::string> *lines)
{
    std::string text;
    if (path.empty() || !zmWholeFileRead(path, &text))
        return false;
    lines->clear();
    for (std::string &line : zmLines(text, zmLineEnd::OneCr)) {
        if (line.rfind("EOF", 0) == 0)
            return true;
        lines->push_back(std::move(line));
    }
    return false;
}

} // namespace

void zmVaIntegrityCheck(zmVaWorkerRec *w)
{
    const zmVaSettings &s = w->va->dev.cfg;
    if (s.detectDevices)
        zmVaPortMapCheck(w);
    if (s.detectProfile)
        zmVaProfileCheck(w);
}

void zmVaPortMapCheck(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    zmGetInterfaceType(w, 'i');
    // The types tell that the device answers the interface table this run.
    if (c.typesWalked && zmVaPortMapWalk(w)) {
        if (!d.firstMapping)
            zmVaPortMapAlarm(w);
        d.firstMapping = 0;
    }
    d.utilRaise = d.utilClear = 0;
}

int zmVaPortMapWalk(zmVaWorkerRec *w)
{
    if (!allocPscIfNeeded(w))
        return 0;
    return zmVaIfNameWalk(w) && zmVaFdbWalk(w);
}

std::string zmSnmpMacFromOid(const std::string &oid)
{
    if (oid.size() <= kKeyAt)
        return "";
    std::string rest = oid.substr(kKeyAt + 1);
    unsigned b[6];
    int used = 0;
    if (std::sscanf(rest.c_str(), "%u.%u.%u.%u.%u.%u%n", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &used) !=
            6 ||
        static_cast<size_t>(used) != rest.size())
        return "";
    char mac[13];
    std::snprintf(mac, sizeof mac, "%.2X%.2X%.2X%.2X%.2X%.2X", b[0] & 0xFF, b[1] & 0xFF, b[2] & 0xFF,
                  b[3] & 0xFF, b[4] & 0xFF, b[5] & 0xFF);
    return mac;
}

zmSnmpMapping &zmVaMapping(zmVaCheckState &c, int key)
{
    return zmFindOrAdd(c.mappings, c.mappingAt, key, [key](zmSnmpMapping &m) { m.key = key; });
}

void zmSnmpMappingMark(zmVaCheckState &c)
{
    for (zmSnmpMapping &m : c.mappings) {
        m.changed = 0;
        m.freeFrom = 0;
        for (zmSnmpMapEntry &e : m.entries) {
            e.presentBefore = e.present;
            e.present = e.isNew = 0;
        }
    }
}

void zmSnmpMapEntrySet(zmVaCheckState &c, int bridgePort, const std::string &mac)
{
    auto mapping = c.mappingAt.find(bridgePort);
    if (mapping == c.mappingAt.end())
        return;
    zmSnmpMapping &m = c.mappings[mapping->second];
    if (auto known = m.entryAt.find(mac); known != m.entryAt.end()) {
        m.entries[known->second].present = 1;
        return;
    }
    // An entry seen in neither this walk nor the last takes the MAC; within
    // one walk entries only become present, so the search never goes back.
    for (; m.freeFrom < m.entries.size(); ++m.freeFrom) {
        zmSnmpMapEntry &e = m.entries[m.freeFrom];
        if (!e.present && !e.presentBefore) {
            m.entryAt.erase(e.mac);
            m.entryAt[mac] = m.freeFrom;
            e.mac = mac;
            e.present = 1;
            return;
        }
    }
    zmSnmpMapEntry e;
    e.mac = mac;
    m.entryAt[mac] = m.entries.size();
    m.entries.push_back(e);
}

void zmVaPortMapAlarm(zmVaWorkerRec *w)
{
    zmVaCheckState &c = zmVaChecks(w->va->dev);
    std::string body;
    for (zmSnmpMapping &m : c.mappings)
        for (const zmSnmpMapEntry &e : m.entries) {
            if (e.present == e.presentBefore && !e.isNew)
                continue;
            m.changed = 1;
            body += zmVaFormat("e\nif%d %s [%s]\n%c\n\n", m.key, zmOneLine(m.name).c_str(), e.mac.c_str(),
                               e.present ? '2' : '3');
        }
    if (!body.empty())
        zmVaSendAlarm(w, body, "D\n\n", nullptr, "INITAL DIAG:\n");
}

void zmVaProfileCheck(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    processSnmpGetProfile(w);
    if (!zmVaChecks(d).profileWalked)
        return;
    if (!d.firstProfile)
        zmSnmpProfileChangeCheck(w);
    d.firstProfile = 0;
}

void processSnmpGetProfile(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    if (c.profileWalked)
        return;
    zmSnmpOidList answers;
    if (!zmVaWalkOid(w, kSystem, 'n', "processSnmpGetProfile", &answers))
        return;
    // Marked only after a good walk, so that a failed one changes nothing.
    zmSnmpProfileMark(c);
    d.profileKnown = 1;
    for (const zmSnmpOidEntry &e : answers)
        zmSnmpProfileEntrySet(c, e.oid, e.value);
    c.profileWalked = 1;
    zmVaProfileStateWrite(w->va);
}

void zmSnmpProfileMark(zmVaCheckState &c)
{
    for (zmSnmpProfileEntry &e : c.profile) {
        e.presentBefore = e.present;
        e.present = e.isNew = e.changed = 0;
    }
}

void zmSnmpProfileEntrySet(zmVaCheckState &c, const std::string &oid, const std::string &value)
{
    if (auto known = c.profileAt.find(oid); known != c.profileAt.end()) {
        zmSnmpProfileEntry &e = c.profile[known->second];
        e.present = 1;
        if (!e.presentBefore) {
            e.value = e.previous = value;
            e.isNew = 1;
        } else if (e.value != value) {
            e.previous = e.value;
            e.value = value;
            e.changed = 1;
        }
        return;
    }
    zmSnmpProfileEntry e;
    e.oid = oid;
    e.value = e.previous = value;
    c.profileAt[oid] = c.profile.size();
    c.profile.push_back(e);
}

void zmSnmpProfileChangeCheck(zmVaWorkerRec *w)
{
    zmVaDevice &d = w->va->dev;
    if (!d.profileKnown)
        return;
    std::string lines;
    for (const zmSnmpProfileEntry &e : zmVaChecks(d).profile) {
        if (e.value.empty())
            continue;
        // One line each: a system description often has several.
        std::string value = zmOneLine(e.value), previous = zmOneLine(e.previous);
        if (e.isNew)
            lines += zmVaFormat("H\n%s\n2%s\n\n", e.oid.c_str(), value.c_str());
        else if (e.changed && e.oid != kSysUpTime)
            lines += previous.empty()
                         ? zmVaFormat("H\n%s\n4\n5%s\n\n", e.oid.c_str(), value.c_str())
                         : zmVaFormat("H\n%s\n4%s\n5%s\n\n", e.oid.c_str(), previous.c_str(), value.c_str());
        else if (e.presentBefore && !e.present)
            lines += zmVaFormat("H\n%s\n3%s\n\n", e.oid.c_str(), value.c_str());
    }
    if (lines.empty())
        return;
    zmVaStamp s = zmVaStampNow();
    char id[ZM_DP_ID_LEN];
    zmLogIdAlarm(s.t, s.text, id);
    zmVaQueue(w->va, id, s.t, 'g', zmVaHeader(w->va, id, s) + lines, "zmSnmpProfileChangeCheck");
}

int zmVaBuildTrendPkt(zmVaWorkerRec *w)
{
    std::string lines;
    for (const zmSnmpProfileEntry &e : zmVaChecks(w->va->dev).profile)
        if (e.present)
            lines += "?" + e.oid + "\n" + zmOneLine(e.value) + "\n";
    if (lines.empty())
        return 0;
    zmVaStamp s = zmVaStampNow();
    return zmVaQueue(w->va, s.text, s.t, 'F', zmVaTrendHeader(w->va, s) + "S\n\n" + lines,
                     "zmVaBuildTrendPkt");
}

int zmVaProfileStateWrite(zmVaCfgRec *va)
{
    std::string zmp = zmVaFilePath(va->clientId, ".zmp", true);
    std::string zmp1 = zmVaFilePath(va->clientId, ".zmp1", true);
    if (zmp.empty())
        return 0;
    std::string text;
    for (const zmSnmpProfileEntry &e : zmVaChecks(va->dev).profile)
        if (e.present && !e.value.empty())
            text += e.oid + kArrow + escape(e.value) + "\n";
    text += "EOF";
    std::remove(zmp1.c_str());
    std::rename(zmp.c_str(), zmp1.c_str());
    char err[ZM_ERR_LEN] = "";
    if (!zmFileWriteText(zmp.c_str(), text.c_str(), 0, err, 0600)) {
        zmDebugLog(&zmDbgVirtualAgent, "zmVaProfileStateWrite(): Could not write the profile of '%s'. %s\n",
                   va->clientId.c_str(), err);
        return 0;
    }
    return 1;
}

int zmVaProfileStateRead(zmVaCfgRec *va)
{
    std::vector<std::string> lines;
    if (!stateLines(zmVaFilePath(va->clientId, ".zmp", true), &lines) &&
        !stateLines(zmVaFilePath(va->clientId, ".zmp1", true), &lines))
        return 0;
    zmVaDevice &d = va->dev;
    zmVaCheckState &c = zmVaChecks(d);
    for (const std::string &line : lines) {
        size_t at = line.find(kArrow);
        zmSnmpProfileEntrySet(c, line.substr(0, at),
                              at == std::string::npos ? "" : unescape(line.substr(at + std::strlen(kArrow))));
        // The first walk after a start reports what differs from this profile.
        d.profileKnown = 1;
        d.firstProfile = 0;
    }
    return 1;
}
