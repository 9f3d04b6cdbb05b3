// The ICA, URL, SNMP and ping test views without widgets: the fields of a
// view, the first required field left empty (its message), and the
// arguments that the agent's console test receives, one value per argument
// (a pattern with blanks stays one argument).
#pragma once

#include <string>
#include <vector>

struct ZmIcaFields {
    std::string host, port, timeout, threshold;
};
struct ZmUrlFields {
    std::string url, port, timeout, threshold, pattern, antiPattern;
    bool patternCase = false, antiCase = false;
};
struct ZmSnmpFields {
    std::string host, version, timeout, community, oid, action;
};

// The message of the first check that fails, "" when all pass.
std::string zmIcaMissing(const ZmIcaFields &f);
std::string zmUrlMissing(const ZmUrlFields &f);
std::string zmSnmpMissing(const ZmSnmpFields &f);
std::string zmPingMissing(const ZmSnmpFields &f);

std::vector<std::string> zmIcaArgs(const ZmIcaFields &f);
std::vector<std::string> zmUrlArgs(const ZmUrlFields &f);
std::vector<std::string> zmSnmpArgs(const ZmSnmpFields &f);
std::vector<std::string> zmPingArgs(const ZmSnmpFields &f);
