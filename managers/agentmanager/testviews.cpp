#include "managers/agentmanager/testviews.h"

#include <utility>

namespace
{

std::string firstEmpty(std::initializer_list<std::pair<const std::string &, const char *>> checks)
{
    for (const auto &[value, message] : checks) {
        if (value.empty())
            return message;
    }
    return "";
}

} // namespace

std::string zmIcaMissing(const ZmIcaFields &f)
{
    return firstEmpty({{f.host, "Hostname/IP Address cannot be blank."},
                       {f.port, "Port cannot be blank."},
                       {f.timeout, "Timeout cannot be blank."}});
}

std::string zmUrlMissing(const ZmUrlFields &f)
{
    return firstEmpty({{f.url, "URL cannot be blank."},
                       {f.port, "Port cannot be blank."},
                       {f.timeout, "Timeout cannot be blank."}});
}

std::string zmSnmpMissing(const ZmSnmpFields &f)
{
    if (f.host.empty())
        return "SNMP Hostname/IP cannot be empty.";
    if (f.oid.empty())
        return "SNMP OID cannot be empty.";
    if (f.oid.compare(0, 2, ".1") != 0)
        return "SNMP OID must start with '.1'.";
    return firstEmpty({{f.community, "SNMP Community String cannot be empty."},
                       {f.timeout, "SNMP Timoeut cannot be empty."}});
}

std::string zmPingMissing(const ZmSnmpFields &f)
{
    return firstEmpty(
        {{f.host, "SNMP Hostname/IP cannot be empty."}, {f.timeout, "SNMP Timoeut cannot be empty."}});
}

std::vector<std::string> zmIcaArgs(const ZmIcaFields &f)
{
    std::vector<std::string> args = {"-ica", "-h", f.host, "-p", f.port, "-t", f.timeout};
    if (!f.threshold.empty())
        args.insert(args.end(), {"-r", f.threshold});
    return args;
}

std::vector<std::string> zmUrlArgs(const ZmUrlFields &f)
{
    std::vector<std::string> args = {"-url", "-u", f.url, "-p", f.port, "-t", f.timeout};
    if (!f.threshold.empty())
        args.insert(args.end(), {"-r", f.threshold});
    if (!f.pattern.empty()) {
        args.insert(args.end(), {"-m", f.pattern});
        if (f.patternCase)
            args.push_back("-c");
    }
    if (!f.antiPattern.empty()) {
        args.insert(args.end(), {"-a", f.antiPattern});
        if (f.antiCase)
            args.push_back("-e");
    }
    return args;
}

std::vector<std::string> zmSnmpArgs(const ZmSnmpFields &f)
{
    return {"-snmp", f.action == "Get" ? "-g" : "-w",
            "-v",    f.version,
            "-c",    f.community,
            "-h",    f.host,
            "-o",    f.oid,
            "-t",    f.timeout};
}

std::vector<std::string> zmPingArgs(const ZmSnmpFields &f)
{
    return {"-ping", "-h", f.host, "-t", f.timeout};
}
