// Management registration: the console mode `management` links the outside
// management agent's KUID with this agent's ORG ID, customer and client id
// at the management web service (SOAP 1.2), tests an ORG ID, or shows the ids.
// An id holds at most 255 characters: a longer one is refused with a printed
// line and nothing is sent.
//   zmConsoleManagement            the mode
//   zmMgmtKuidLookup               the KUID (InstallId, else the id file)
//   zmMgmtIdsFromRemoteCfg         the installed agent's ids
//   zmMgmtTestOrgid, zmMgmtRegister   one call each, the result printed
//   zmMgmtEnvelope                 a request's envelope, values escaped
//   zmMgmtSoapPost                 the POST with its tries
//   zmMgmtUrl                      the service URL from the setting
//   zmHttpReqInit                  a request record's start values
// The management host is HKLM\SOFTWARE\Brightfold\Zemra `ManagementHost`
// (REG_SZ): a host name ("host" or "host:port", reached over http) or a base
// URL ("https://host:port"); there is no default, and without it every call
// fails with ZM_MGMT_NO_HOST.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#define ZM_MGMT_PATH "/KboxRegistration/RegKagent.asmx"
#define ZM_MGMT_NO_HOST "No management host is set (ManagementHost under HKLM\\SOFTWARE\\Brightfold\\Zemra)."

// The transfer fields of one management call.
struct zmMgmtRequest {
    long responseCode;
    int curlResult;
    int elapsedMs;
    int retries;
    int retryPause; // seconds
    int timeout;    // seconds, the whole transfer
};
void zmHttpReqInit(zmMgmtRequest *req);

void zmConsoleManagement(int argc, char **argv, FILE *out);
// "" when there is none.
std::string zmMgmtKuidLookup();
void zmMgmtIdsFromRemoteCfg(std::string *orgId, std::string *custId, std::string *clientId);
void zmMgmtTestOrgid(const char *orgId, int debug, FILE *out);
void zmMgmtRegister(const char *kuid, const char *orgId, const char *custId, const char *clientId, int debug,
                    FILE *out);
// The one-line SOAP 1.2 envelope of an operation with its child elements.
std::string zmMgmtEnvelope(const char *operation,
                           const std::vector<std::pair<const char *, std::string>> &fields);
// 1 with the service URL; 0 when no management host is set.
int zmMgmtUrl(std::string *url, std::string *host);
// The body of the last try (empty when none came) and *body set; *err the
// reason when the status was not 200. 1 when a body came back.
int zmMgmtSoapPost(zmMgmtRequest *req, const std::string &envelope, std::string *body, std::string *err);
