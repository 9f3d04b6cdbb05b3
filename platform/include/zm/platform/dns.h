// DNS look-ups beyond plain name-to-address resolution (libresolv, no helper
// program):
//   zmDnsQuerySrv         the SRV records of a name, in answer order
//   zmDnsQueryA           the first IPv4 address of a name from the
//                         NameServer servers (zmNetResolve asks it first)
//   zmDnsHostDomain       this machine's host name and DNS domain
//   zmDnsDomainFromNames  the domain rule applied to a host entry's names
// Settings, kept where Windows keeps them, under
// HKLM\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters (REG_SZ):
//   NameServer  DNS servers to ask instead of the system resolver's, for
//               SRV and A look-ups: "ADDR" or "ADDR:PORT" (IPv4), several
//               separated by blanks or commas; the first three are used
//   Domain      when set and non-empty, the machine's DNS domain (no host
//               look-up then)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZmSrvRecord {
    uint16_t priority = 0;
    uint16_t weight = 0;
    uint16_t port = 0;
    // Presentation form without the final dot; "" is the root ("service not
    // offered"); unusual bytes appear escaped as "\DDD" or "\.".
    std::string target;
};

// 1 with the answer's SRV records (at least one) in the order the server gave
// them; 0 with an English reason in *err (no such name, no SRV record, no
// answer, malformed answer, bad NameServer setting).
int zmDnsQuerySrv(const std::string &name, std::vector<ZmSrvRecord> *records, std::string *err);

// zmDnsQueryA when the NameServer setting is empty or missing: the system
// resolver is the one to ask.
constexpr int ZM_DNS_NO_NAMESERVER = -1;
// The first A record of the answer for a name (the resolver's search list
// applied), asked of the NameServer servers, as dotted text. 0 on success,
// else a Winsock code of net.h: ZM_WSAHOST_NOT_FOUND (no such name),
// ZM_WSANO_DATA (no address), ZM_WSATRY_AGAIN (no answer),
// ZM_WSANO_RECOVERY (refused, malformed, or a bad NameServer setting).
int zmDnsQueryA(const std::string &name, std::string *dotted);

enum ZmHostDomainResult {
    ZM_HOSTDOMAIN_OK = 0,
    ZM_HOSTDOMAIN_NO_HOSTNAME = 1, // gethostname failed
    ZM_HOSTDOMAIN_NO_HOSTENTRY = 2 // the host name has no host entry
};
// Host name (at most 511 characters) and DNS domain ("" when none is known).
// The domain is the Domain setting, else the rule below on the host entry of
// the host name. Both outputs are cleared first.
ZmHostDomainResult zmDnsHostDomain(std::string *host, std::string *domain);

// The text after the first '.' of the official name when a character follows
// it; else the same of the first alias that has one; else "".
std::string zmDnsDomainFromNames(const std::string &official, const std::vector<std::string> &aliases);
