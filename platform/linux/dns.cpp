#include "zm/platform/dns.h"

#include <algorithm>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include "zm/platform/net.h"
#include "zm/platform/registry.h"
#include "zm/platform/utf8.h"

namespace
{

const char *const kTcpipKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// A text setting with surrounding blanks cut; "" when missing or not a text.
std::string tcpipSetting(const char *name)
{
    std::string text;
    if (zmRegGetText(kTcpipKey, name, &text) != ZM_ERROR_SUCCESS)
        return "";
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "ADDR" or "ADDR:PORT" items separated by blanks or commas; at most MAXNS kept.
bool parseNameServers(const std::string &text, std::vector<sockaddr_in> *out, std::string *err)
{
    const char *seps = " \t,";
    size_t pos = text.find_first_not_of(seps);
    while (pos != std::string::npos) {
        size_t end = text.find_first_of(seps, pos);
        std::string item = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? end : text.find_first_not_of(seps, end);

        std::string addr = item;
        unsigned long port = NS_DEFAULTPORT;
        size_t colon = item.find(':');
        // More than one colon is an IPv6 address, which the setting does not take.
        if (colon != std::string::npos && item.find(':', colon + 1) == std::string::npos) {
            addr = item.substr(0, colon);
            std::string digits = item.substr(colon + 1);
            port = 0;
            if (digits.empty() || digits.size() > 5 ||
                digits.find_first_not_of("0123456789") != std::string::npos ||
                (port = std::stoul(digits)) < 1 || port > 65535) {
                *err = "NameServer entry '" + item + "' has no port 1-65535";
                return false;
            }
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        if (inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1) {
            *err = "NameServer entry '" + item + "' is not an IPv4 address";
            return false;
        }
        if (out->size() < MAXNS)
            out->push_back(sa);
    }
    return true;
}

uint16_t get16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

struct ResolverClose {
    void operator()(res_state res) const { res_nclose(res); }
};
using ResolverGuard = std::unique_ptr<struct __res_state, ResolverClose>;

// A resolver state of our own (the look-up may run on any thread) that asks
// the NameServer servers when the setting names some. 0 with err when the
// system configuration or the setting cannot be used.
int openResolver(struct __res_state *state, ResolverGuard *guard, const std::string &servers,
                 std::string *err)
{
    std::memset(state, 0, sizeof *state);
    if (res_ninit(state) != 0) {
        *err = "the resolver configuration cannot be read";
        return 0;
    }
    guard->reset(state);
    if (servers.empty())
        return 1;
    std::vector<sockaddr_in> list;
    if (!parseNameServers(servers, &list, err))
        return 0;
    for (size_t i = 0; i < list.size(); i++)
        state->nsaddr_list[i] = list[i];
    if (!list.empty())
        state->nscount = static_cast<int>(list.size());
    return 1;
}

} // namespace

int zmDnsQuerySrv(const std::string &name, std::vector<ZmSrvRecord> *records, std::string *err)
{
    records->clear();
    // A name that cannot be sent would otherwise read as a refusal by the server.
    unsigned char wire[NS_MAXCDNAME];
    if (ns_name_pton(name.c_str(), wire, sizeof wire) < 0) {
        *err = "'" + name.substr(0, zmUtf8Fit(name, 80)) + "' is not a valid DNS name";
        return 0;
    }
    struct __res_state state;
    ResolverGuard closer;
    if (!openResolver(&state, &closer, tcpipSetting("NameServer"), err))
        return 0;

    std::vector<unsigned char> answer(NS_MAXMSG);
    int len =
        res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
    if (len < 0) {
        switch (state.res_h_errno) {
        case HOST_NOT_FOUND:
            *err = "no such name";
            break;
        case NO_DATA:
            *err = "no SRV record";
            break;
        case TRY_AGAIN:
            *err = "no answer from the DNS server";
            break;
        default:
            *err = "the DNS server refused or could not answer the query";
            break;
        }
        return 0;
    }
    // A reply longer than the buffer reports its full length.
    len = std::min(len, static_cast<int>(answer.size()));

    ns_msg msg;
    if (ns_initparse(answer.data(), len, &msg) < 0) {
        *err = "malformed answer";
        return 0;
    }
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); i++) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) {
            *err = "malformed answer";
            return 0;
        }
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in)
            continue;
        const unsigned char *rd = ns_rr_rdata(rr);
        int rdlen = ns_rr_rdlen(rr);
        char target[NS_MAXDNAME];
        // Priority, weight and port, then the target name, which must end
        // exactly where the record does.
        if (rdlen < 7 ||
            dn_expand(ns_msg_base(msg), ns_msg_end(msg), rd + 6, target, sizeof target) != rdlen - 6) {
            *err = "malformed SRV record";
            records->clear();
            return 0;
        }
        ZmSrvRecord rec;
        rec.priority = get16(rd);
        rec.weight = get16(rd + 2);
        rec.port = get16(rd + 4);
        rec.target = std::strcmp(target, ".") == 0 ? "" : target;
        records->push_back(std::move(rec));
    }
    if (records->empty()) {
        *err = "no SRV record";
        return 0;
    }
    return 1;
}

int zmDnsQueryA(const std::string &name, std::string *dotted)
{
    std::string servers = tcpipSetting("NameServer");
    if (servers.empty())
        return ZM_DNS_NO_NAMESERVER;
    unsigned char wire[NS_MAXCDNAME];
    if (name.empty() || ns_name_pton(name.c_str(), wire, sizeof wire) < 0)
        return ZM_WSAHOST_NOT_FOUND;
    struct __res_state state;
    ResolverGuard closer;
    std::string err;
    if (!openResolver(&state, &closer, servers, &err))
        return ZM_WSANO_RECOVERY;

    std::vector<unsigned char> answer(NS_MAXMSG);
    int len =
        res_nsearch(&state, name.c_str(), ns_c_in, ns_t_a, answer.data(), static_cast<int>(answer.size()));
    if (len < 0) {
        switch (state.res_h_errno) {
        case HOST_NOT_FOUND:
            return ZM_WSAHOST_NOT_FOUND;
        case NO_DATA:
            return ZM_WSANO_DATA;
        case TRY_AGAIN:
            return ZM_WSATRY_AGAIN;
        default:
            return ZM_WSANO_RECOVERY;
        }
    }
    len = std::min(len, static_cast<int>(answer.size()));
    ns_msg msg;
    if (ns_initparse(answer.data(), len, &msg) < 0)
        return ZM_WSANO_RECOVERY;
    // The server follows CNAMEs itself; the first address record is the answer.
    for (int i = 0; i < ns_msg_count(msg, ns_s_an); i++) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0)
            return ZM_WSANO_RECOVERY;
        if (ns_rr_type(rr) != ns_t_a || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) != 4)
            continue;
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, ns_rr_rdata(rr), text, sizeof text);
        *dotted = text;
        return 0;
    }
    return ZM_WSANO_DATA;
}

std::string zmDnsDomainFromNames(const std::string &official, const std::vector<std::string> &aliases)
{
    auto after = [](const std::string &name) {
        size_t dot = name.find('.');
        return dot == std::string::npos ? std::string() : name.substr(dot + 1);
    };
    std::string domain = after(official);
    for (size_t i = 0; domain.empty() && i < aliases.size(); i++)
        domain = after(aliases[i]);
    return domain;
}

ZmHostDomainResult zmDnsHostDomain(std::string *host, std::string *domain)
{
    host->clear();
    domain->clear();
    char name[512];
    if (gethostname(name, sizeof name) != 0)
        return ZM_HOSTDOMAIN_NO_HOSTNAME;
    name[sizeof name - 1] = '\0';
    *host = name;

    *domain = tcpipSetting("Domain");
    if (!domain->empty())
        return ZM_HOSTDOMAIN_OK;

    hostent entry;
    hostent *found = nullptr;
    int herr = 0;
    std::vector<char> buffer(4096);
    int rc;
    while ((rc = gethostbyname_r(name, &entry, buffer.data(), buffer.size(), &found, &herr)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || !found)
        return ZM_HOSTDOMAIN_NO_HOSTENTRY;
    std::vector<std::string> aliases;
    for (char **a = found->h_aliases; a && *a; ++a)
        aliases.emplace_back(*a);
    *domain = zmDnsDomainFromNames(found->h_name ? found->h_name : "", aliases);
    return ZM_HOSTDOMAIN_OK;
}
