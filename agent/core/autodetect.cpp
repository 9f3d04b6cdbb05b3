#include "agent/core/autodetect.h"

#include <cctype>

#include "common/log.h"

namespace
{

// The target is written into the connection file and connected to, so only
// a plain host name will do: labels of letters, digits, '-' and '_' of 1-63
// characters, 253 characters in all. Anything odd comes escaped ("\DDD",
// "\.") from the resolver and is refused by the character test.
bool targetIsHostName(const std::string &target, std::string *why)
{
    if (target.empty()) {
        *why = "the service is not offered (target '.')";
        return false;
    }
    if (target.size() > 253) {
        *why = "the target name is longer than 253 characters";
        return false;
    }
    size_t label = 0;
    for (char c : target) {
        if (c == '.') {
            if (label == 0) {
                *why = "the target name has an empty label";
                return false;
            }
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') {
            *why = "the target name holds a character that is not allowed in a host name";
            return false;
        }
        if (++label > 63) {
            *why = "the target name has a label longer than 63 characters";
            return false;
        }
    }
    if (label == 0) {
        *why = "the target name has an empty label";
        return false;
    }
    return true;
}

} // namespace

int zmGetHostDomainInfo(std::string *host, std::string *domain)
{
    switch (zmDnsHostDomain(host, domain)) {
    case ZM_HOSTDOMAIN_OK:
        return 1;
    case ZM_HOSTDOMAIN_NO_HOSTNAME:
        zmDebugLog(&zmDbgAgent, "zmGetHostDomainInfo(): gethostname() failed.\n");
        return 0;
    case ZM_HOSTDOMAIN_NO_HOSTENTRY:
        zmDebugLog(&zmDbgAgent, "zmGetHostDomainInfo(): gethostbyname() failed.\n");
        return 0;
    }
    return 0;
}

int zmAutoDetectPick(const std::vector<ZmSrvRecord> &records, std::vector<std::string> *refused)
{
    int best = -1;
    for (size_t i = 0; i < records.size(); i++) {
        const ZmSrvRecord &r = records[i];
        std::string why = r.port < 1 ? "the port is not 1-65535" : "";
        if (why.empty() && targetIsHostName(r.target, &why)) {
            const ZmSrvRecord *b = best < 0 ? nullptr : &records[best];
            if (!b || r.priority < b->priority || (r.priority == b->priority && r.weight > b->weight))
                best = static_cast<int>(i);
            continue;
        }
        // The target may be long and odd: enough of it to tell the record.
        refused->push_back("(target '" + r.target.substr(0, 80) + "', port " + std::to_string(r.port) +
                           "): " + why);
    }
    return best;
}

int zmAutoDetectServer(const char *label, std::string *server, std::string *port)
{
    server->clear();
    port->clear();
    if (!label || !*label)
        return 0;
    std::string host, domain;
    // Without a domain the query still runs, on "<label>._tcp." itself.
    zmGetHostDomainInfo(&host, &domain);
    std::string name = std::string(label) + "._tcp." + domain;

    std::vector<ZmSrvRecord> records;
    std::string err;
    if (!zmDnsQuerySrv(name, &records, &err)) {
        zmDebugLog(&zmDbgAgent, "zmAutoDetectServer(): SRV look-up of '%s' failed: %s.\n", name.c_str(),
                   err.c_str());
        return 0;
    }
    std::vector<std::string> refused;
    int best = zmAutoDetectPick(records, &refused);
    for (const std::string &why : refused)
        zmDebugLog(&zmDbgAgent, "zmAutoDetectServer(): Ignoring SRV record of '%s' %s.\n", name.c_str(),
                   why.c_str());
    if (best < 0) {
        zmDebugLog(&zmDbgAgent, "zmAutoDetectServer(): No usable SRV record for '%s'.\n", name.c_str());
        return 0;
    }
    *server = records[best].target;
    *port = std::to_string(records[best].port);
    zmDebugLog(&zmDbgAgent, "zmAutoDetectServer(): '%s' gives server '%s' port %s.\n", name.c_str(),
               server->c_str(), port->c_str());
    return 1;
}

void zmConsoleAutoDetect(FILE *out)
{
    // Sockets need no start-up here; the look-up is all there is to fail.
    std::string server, port;
    if (!zmAutoDetectServer(ZM_AUTODETECT_LABEL, &server, &port))
        return;
    std::fprintf(out, "server: %s\n", server.c_str());
    std::fprintf(out, "port: %s\n", port.c_str());
    std::fflush(out);
}
