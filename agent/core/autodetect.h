// Server autodetection: the agent finds its server through the DNS SRV
// record "<label>._tcp.<the machine's DNS domain>"; start-up asks it while
// the connection file's AD is on (autodetectServer, startup.cpp).
//   zmGetHostDomainInfo  this machine's host name and DNS domain
//   zmAutoDetectServer   server name and port text of the winning SRV record
//   zmAutoDetectPick     which of an answer's records wins, and why others not
//   zmConsoleAutoDetect  the console mode `autodetect`
// Failures are logged to agent.dbg.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "zm/platform/dns.h"

// The service label of the server's SRV record.
#define ZM_AUTODETECT_LABEL "_zemra"

// 1 with the host name and the domain ("" when none is known), else 0.
int zmGetHostDomainInfo(std::string *host, std::string *domain);

// 1 when a usable SRV record was found: *server is its target, *port its
// port in decimal. 0 otherwise, both outputs empty.
int zmAutoDetectServer(const char *label, std::string *server, std::string *port);

// Index of the winning record, or -1 when none is usable. A record is usable
// when its port is 1-65535 and its target is a plain host name; among those
// the lowest priority wins, then the highest weight, then the first listed.
// For every record refused, one reason is appended to *refused.
int zmAutoDetectPick(const std::vector<ZmSrvRecord> &records, std::vector<std::string> *refused);

// Prints "server: %s\n" and "port: %s\n" to out when the server was found,
// nothing otherwise.
void zmConsoleAutoDetect(FILE *out);
