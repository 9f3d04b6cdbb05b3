#include "managers/agentmanager/cfgfile.h"

#include <cctype>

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
    for (const std::string &line : ZmFunctionsForm::zmSplitLines(text)) {
        std::string key = line.substr(0, 3);
        std::string value = line.size() > 3 ? line.substr(3) : "";
        if (key == "ID:")
            p.clientId = value;
        else if (key == "CN:")
            p.computer = value;
        else if (key == "CU:")
            p.customerId = value;
        else if (key == "DE:")
            p.varId = value;
        else if (key == "SV:")
            p.gwIp = value;
        else if (key == "SP:")
            p.gwPort = value;
        else if (key == "AD:")
            p.autoDetect = lower(value) == "true" || value == "1"; // "1" is on for the agent too
        else if (key == "US:")
            p.upIp = value;
        else if (key == "UP:")
            p.upPort = value;
        else if (!line.empty())
            p.otherLines.push_back(line);
    }
    return p;
}

std::string zmCfgBuild(const ZmCfgValues &v, const std::vector<std::string> &otherLines)
{
    std::string text = "ID:" + v.clientId + "\r\nCN:" + v.computer + "\r\nCU:" + v.customerId +
                       "\r\nDE:" + v.varId + "\r\nSV:" + v.gwIp + "\r\nSP:" + v.gwPort + "\r\n" +
                       (v.autoDetect ? "AD:TRUE\r\n" : "AD:FALSE\r\n");
    if (v.upIp != v.gwIp)
        text += "US:" + v.upIp + "\r\n";
    if (v.upPort != v.gwPort)
        text += "UP:" + v.upPort + "\r\n";
    for (const std::string &line : otherLines)
        text += line + "\r\n";
    return text;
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

std::optional<ZmEmptyField> zmCfgFirstEmpty(const ZmCfgValues &v)
{
    const struct {
        const std::string *field;
        ZmEmptyField box;
    } checks[] = {
        {&v.clientId, {"Invalid Client ID", "Client ID cannot be left blank."}},
        {&v.varId, {"Invalid VAR ID", "VAR ID cannot be left blank."}},
        {&v.computer, {"Invalid Computer Name", "Computer cannot be left blank."}},
        {&v.customerId, {"Invalid Customer ID", "Customer ID cannot be left blank."}},
        {&v.gwIp, {"Invalid Hostname/IP", "Gateway Hostname/IP cannot be left blank."}},
        {&v.gwPort, {"Invalid Gateway Port", "Gateway Port cannot be left blank."}},
        {&v.upIp, {"Invalid Update Hostname/IP", "Update Hostname/IP cannot be left blank."}},
        {&v.upPort, {"Invalid Update Port", "Update Port cannot be left blank."}},
    };
    for (const auto &c : checks) {
        if (c.field->empty())
            return c.box;
    }
    return std::nullopt;
}
