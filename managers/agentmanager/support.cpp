#include "managers/agentmanager/support.h"

const std::vector<std::string> &zmSupportTests(const std::string &component)
{
    static const std::vector<std::string> agent = {"citrix", "computer", "config",   "connect", "disk",
                                                   "fileid", "gwinfo",   "mac",      "netstat", "osid",
                                                   "poll",   "profile",  "services", "support", "version"};
    static const std::vector<std::string> updater = {"connect", "fileid", "osid", "version"};
    return component == "Agent" ? agent : updater;
}

std::vector<std::string> zmSupportArgs(const std::string &component, const std::string &test,
                                       const ZmCfgValues &f)
{
    bool agent = component == "Agent";
    if (test == "version")
        return {"-v"};
    if (test == "connect")
        return agent ? std::vector<std::string>{"-connect", f.gwIp, f.gwPort, f.varId, f.customerId}
                     : std::vector<std::string>{"-connect", f.upIp, f.upPort};
    if (test == "gwinfo" && agent)
        return {"-gwinfo", "-s", f.gwIp, "-p", f.gwPort};
    if (test == "services" && agent)
        return {"-services", "-l"};
    return {"-" + test};
}
