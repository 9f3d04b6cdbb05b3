// Management registration over SOAP 1.2.
#include "agent/app/consolemgmt.h"

#include <cstring>
#include <initializer_list>

#include "agent/app/console.h"
#include "agent/core/agentmeta.h"
#include "common/files.h"
#include "common/hostfacts.h"
#include "common/http.h"
#include "common/memory.h"
#include "common/remotecfg.h"
#include "common/strings.h"
#include "common/xml.h"
#include "zm/platform/clock.h"

namespace
{

constexpr char kSettingsKey[] = "SOFTWARE\\Brightfold\\Zemra";
constexpr char kServiceNs[] = "urn:kestrune:kbox-registration";
constexpr size_t kIdMax = 255;
constexpr size_t kKuidFileMax = 4096;

// An id longer than its field is refused whole, never sent cut: the cut
// form would name another agent. true when every id fits.
bool idsFit(std::initializer_list<std::pair<const char *, const std::string *>> ids, FILE *out)
{
    for (const auto &[name, id] : ids) {
        if (id->size() > kIdMax) {
            std::fprintf(out, "FAILED: %s is longer than %zu characters.\n", name, kIdMax);
            std::fflush(out);
            return false;
        }
    }
    return true;
}

// One call: the envelope posted, the result element printed by `report`.
template <class Report>
void mgmtCall(const char *operation, const std::vector<std::pair<const char *, std::string>> &fields,
              int debug, FILE *out, Report report)
{
    zmMgmtRequest req;
    zmHttpReqInit(&req);
    req.timeout = 25;
    req.retries = 2;
    req.retryPause = 1;
    std::string body, err;
    int got = zmMgmtSoapPost(&req, zmMgmtEnvelope(operation, fields), &body, &err);
    if (got && debug)
        std::fprintf(out, "Return Page: '%s'\n\n", body.c_str());
    std::string tag = std::string(operation) + "Result";
    if (req.responseCode == 200) {
        if (char *result = zmXmlGetTagAlloc(body.c_str(), tag.c_str())) {
            report(std::string(result));
            zmFreeMemory(result);
            std::fflush(out);
            return;
        }
        err = "Could not find tag '" + tag + "'.";
    }
    std::fprintf(out, "FAILED: %s\n", err.c_str());
    std::fflush(out);
}

} // namespace

void zmHttpReqInit(zmMgmtRequest *req)
{
    *req = zmMgmtRequest{0, 0, 0, 3, 1, 5};
}

std::string zmMgmtKuidLookup()
{
    std::string file = zmKuidFilePath();
    if (file.empty())
        return "";
    std::string id;
    // Read whole, so that one too long for its field is refused, not passed over.
    if (zmRegGetText("HKLM\\SOFTWARE\\KACE", "InstallId", &id) == ZM_ERROR_SUCCESS && !id.empty())
        return id;
    std::vector<char> text(kKuidFileMax + 1);
    if (!zmFileReadInto(file.c_str(), text.data(), text.size()) || !zmKuidParse(text.data(), &id))
        return "";
    return id;
}

void zmMgmtIdsFromRemoteCfg(std::string *orgId, std::string *custId, std::string *clientId)
{
    orgId->clear();
    custId->clear();
    clientId->clear();
    std::string installed = zmConsoleInstalledHome();
    if (installed.empty())
        return;
    // The ids as the file has them: the agent's own reader upper-cases DE
    // and CU for its login, and writes a default file when there is none.
    std::string path = installed + ZM_PATH_SEP_STR ZM_REMOTE_CFG;
    char err[ZM_ERR_LEN] = "";
    char *text = zmFileReadAlloc(path.c_str(), err);
    if (!text)
        return;
    std::string whole = text;
    zmFreeMemory(text);
    for (const zmRemoteCfgLine &line : zmRemoteCfgRead(whole, zmRemoteCfgMgmtReader)) {
        if (line.kind != zmRemoteCfgKind::Setting)
            continue;
        std::string *id = line.key == "DE"   ? orgId
                          : line.key == "CU" ? custId
                          : line.key == "ID" ? clientId
                                             : nullptr;
        if (id)
            *id = line.value;
    }
}

std::string zmMgmtEnvelope(const char *operation,
                           const std::vector<std::pair<const char *, std::string>> &fields)
{
    std::string e = "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <soap12:Envelope "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">  <soap12:Body>  <";
    e += std::string(operation) + " xmlns=\"" + kServiceNs + "\">";
    for (const auto &[name, value] : fields)
        e += std::string("  <") + name + ">" + zmXmlEscaped(value) + "</" + name + ">";
    e += std::string("  </") + operation + ">  </soap12:Body>  </soap12:Envelope>";
    return e;
}

int zmMgmtUrl(std::string *url, std::string *host)
{
    std::string setting;
    zmRegGetStringOnce(ZM_HKEY_LOCAL_MACHINE, kSettingsKey, "ManagementHost", &setting);
    while (!setting.empty() && setting.back() == '/')
        setting.pop_back();
    if (setting.empty())
        return 0;
    std::string base = setting.find("://") == std::string::npos ? "http://" + setting : setting;
    size_t start = base.find("://") + 3;
    *host = base.substr(start, base.find('/', start) - start);
    *url = base + ZM_MGMT_PATH;
    return 1;
}

int zmMgmtSoapPost(zmMgmtRequest *req, const std::string &envelope, std::string *body, std::string *err)
{
    body->clear();
    std::string url, host;
    if (!zmMgmtUrl(&url, &host)) {
        *err = ZM_MGMT_NO_HOST;
        return 0;
    }
    zmHttpGlobalInit();
    int got = 0;
    for (int attempt = 0; attempt < std::max(req->retries, 1); ++attempt) {
        if (attempt)
            zmPlatSleep(int64_t(req->retryPause) * 1000);
        err->clear();
        req->elapsedMs = -1;
        zmHttpRequest r;
        r.url = url;
        r.method = "POST";
        r.body = envelope;
        r.headers = {"Content-Type: text/xml; charset=utf-8"};
        r.timeoutSeconds = req->timeout;
        zmHttpResult res;
        zmHttpTransfer(r, &res);
        req->curlResult = res.curlResult;
        req->responseCode = res.status;
        req->elapsedMs = res.totalSeconds > 0 ? int(res.totalSeconds * 1000) : 0;
        got = res.body.data != nullptr;
        *body = got ? std::string(res.body.data, res.body.size) : std::string();
        if (req->responseCode == 200)
            return got;
        char reason[512] = "";
        if (req->curlResult == ZM_CURLE_COULDNT_RESOLVE_HOST)
            *err = "DNS ISSUE";
        else if (req->curlResult == ZM_CURLE_OPERATION_TIMEDOUT)
            *err = "TIMEOUT";
        else if (zmSoapFaultReason(got ? body->c_str() : nullptr, reason, sizeof reason))
            *err = std::string(reason, std::strlen(reason) - 1); // its line feed ends the printed line
        else if (!res.error.empty())
            *err = "FAILED (" + res.error + ")";
        else
            *err = "FAILED (" + std::to_string(req->curlResult) + ")";
    }
    return got;
}

void zmMgmtTestOrgid(const char *orgId, int debug, FILE *out)
{
    mgmtCall("IsValidOrgid", {{"orgid", orgId}}, debug, out, [&](const std::string &result) {
        std::fprintf(out, result == "true" ? "'%s' is a valid ORG ID.\n" : "'%s' is NOT a valid ORG ID.\n",
                     orgId);
    });
}

void zmMgmtRegister(const char *kuid, const char *orgId, const char *custId, const char *clientId, int debug,
                    FILE *out)
{
    mgmtCall("RegisterKboxAgent",
             {{"kuid", kuid}, {"orgid", orgId}, {"custid", custId}, {"clientid", clientId}}, debug, out,
             [&](const std::string &result) {
                 std::fprintf(out, "SUCCESS: KUID '%s' has been %s.\n", kuid, result.c_str());
             });
}

void zmConsoleManagement(int argc, char **argv, FILE *out)
{
    int debug = zmArgIsSet(argc, argv, "-d");
    const char *outFile = zmArgGetValue(argc, argv, "-f");
    const char *optOrg = zmArgGetValue(argc, argv, "-orgid");
    std::string kuid = zmMgmtKuidLookup();
    std::string orgId, custId, clientId;
    zmMgmtIdsFromRemoteCfg(&orgId, &custId, &clientId);
    if (zmArgIsSet(argc, argv, "-test")) {
        if (optOrg && *optOrg)
            orgId = optOrg;
        if (orgId.empty())
            zmConsolePrintf(outFile, "Syntax: %s -test -orgid <orgid>\n", argv[0]);
        else if (idsFit({{"ORGID", &orgId}}, out))
            zmMgmtTestOrgid(orgId.c_str(), debug, out);
        return;
    }
    int info = zmArgIsSet(argc, argv, "-info");
    if (info || zmArgIsSet(argc, argv, "-installer")) {
        const char *const labels[2][4] = {{"KID", "OID", "CID", "LID"},
                                          {"KUID", "ORGID", "CUSTID", "CLIENTID"}};
        const std::string *ids[] = {&kuid, &orgId, &custId, &clientId};
        for (int i = 0; i < 4; ++i)
            if (!ids[i]->empty())
                zmConsolePrintf(outFile, "%s: %s\n", labels[info][i], ids[i]->c_str());
        return;
    }
    if (optOrg) {
        const char *c = zmArgGetValue(argc, argv, "-custid");
        const char *l = zmArgGetValue(argc, argv, "-clientid");
        orgId = optOrg;
        custId = c ? c : "";
        clientId = l ? l : "";
    }
    if (kuid.empty()) {
        std::fputs("Could not get KUID.\nThe Management Agent might not be installed.\n", out);
        return;
    }
    if (orgId.empty()) {
        std::fputs("Could not get ORG ID.\nThe Kestrune Monitor Agent might not be installed.\n", out);
        return;
    }
    if (idsFit({{"KUID", &kuid}, {"ORGID", &orgId}, {"CUSTID", &custId}, {"CLIENTID", &clientId}}, out))
        zmMgmtRegister(kuid.c_str(), orgId.c_str(), custId.c_str(), clientId.c_str(), debug, out);
}
