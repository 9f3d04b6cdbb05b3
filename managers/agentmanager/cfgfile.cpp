#include "managers/agentmanager/cfgfile.h"

#include <cctype>

#include "common/remotecfg.h"
#include "managers/lib/functionsform.h"

namespace
{

std::string lower(std::string s)
{
    for (char &c : s)
        c = char(std::tolower((unsigned char)c));
    return s;
}

} // namespace

ZmCfgParsed zmCfgParse(const std::string &text)
{
    ZmCfgParsed p;
    const std::vector<zmRemoteCfgLine> lines = zmRemoteCfgRead(text, zmRemoteCfgManagerReader);
    for (const zmRemoteCfgLine &line : lines) {
        if (line.kind != zmRemoteCfgKind::Setting)
            continue;
        const std::string &key = line.key, &value = line.value;
        if (key == "ID")
            p.clientId = value;
        else if (key == "CN")
            p.computer = value;
        else if (key == "CU")
            p.customerId = value;
        else if (key == "DE")
            p.varId = value;
        else if (key == "SV")
            p.gwIp = value;
        else if (key == "SP")
            p.gwPort = value;
        else if (key == "AD")
            p.autoDetect = lower(value) == "true" || value == "1"; // "1" is on for the agent too
        else if (key == "US")
            p.upIp = value;
        else if (key == "UP")
            p.upPort = value;
    }
    p.otherLines = zmRemoteCfgKept(lines, zmRemoteCfgManagerReader, zmRemoteCfgManagerWriter);
    return p;
}

std::string zmCfgBuild(const ZmCfgValues &v, const std::vector<std::string> &otherLines)
{
    zmRemoteCfgValues values{v.clientId,   v.computer,   v.varId,
                             v.gwIp,       v.gwPort,     v.autoDetect ? "TRUE" : "FALSE",
                             v.customerId, std::nullopt, std::nullopt};
    if (v.upIp != v.gwIp)
        values.us = v.upIp;
    if (v.upPort != v.gwPort)
        values.up = v.upPort;
    return zmRemoteCfgText(values, otherLines, zmRemoteCfgManagerWriter);
}

ZmCfgChange zmCfgCompare(const ZmCfgValues &s, const ZmCfgValues &n)
{
    ZmCfgChange c;
    if (s.clientId != n.clientId || s.varId != n.varId || s.computer != n.computer ||
        s.customerId != n.customerId || s.autoDetect != n.autoDetect)
        c.changed = c.restartAgent = true;
    if (s.gwIp != n.gwIp || s.gwPort != n.gwPort)
        c.changed = c.restartAgent = c.restartUpdater = true;
    if (s.upIp != n.upIp || s.upPort != n.upPort)
        c.changed = c.restartUpdater = true;
    return c;
}

namespace
{
// The eight text fields in the order the views check them.
struct TextField {
    const std::string *value;
    const char *name; // as the field's label and messages call it
    ZmEmptyField empty;
};

std::vector<TextField> textFields(const ZmCfgValues &v)
{
    return {
        {&v.clientId, "Client ID", {"Invalid Client ID", "Client ID cannot be left blank."}},
        {&v.varId, "VAR ID", {"Invalid VAR ID", "VAR ID cannot be left blank."}},
        {&v.computer, "Computer", {"Invalid Computer Name", "Computer cannot be left blank."}},
        {&v.customerId, "Customer ID", {"Invalid Customer ID", "Customer ID cannot be left blank."}},
        {&v.gwIp,
         "Gateway Hostname/IP",
         {"Invalid Hostname/IP", "Gateway Hostname/IP cannot be left blank."}},
        {&v.gwPort, "Gateway Port", {"Invalid Gateway Port", "Gateway Port cannot be left blank."}},
        {&v.upIp,
         "Update Hostname/IP",
         {"Invalid Update Hostname/IP", "Update Hostname/IP cannot be left blank."}},
        {&v.upPort, "Update Port", {"Invalid Update Port", "Update Port cannot be left blank."}},
    };
}
} // namespace

std::optional<ZmEmptyField> zmCfgFirstEmpty(const ZmCfgValues &v)
{
    for (const TextField &f : textFields(v)) {
        if (f.value->empty())
            return f.empty;
    }
    return std::nullopt;
}

std::optional<ZmFieldBox> zmCfgFirstUnfit(const ZmCfgValues &v)
{
    for (const TextField &f : textFields(v)) {
        if (auto box = zmLineFaultBox(f.name, zmRemoteCfgValueFault(*f.value), ZM_REMOTE_CFG,
                                      ZM_REMOTE_CFG_LINE_MAX))
            return box;
    }
    return std::nullopt;
}
