#include "updaters/agentUpdate/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/files.h"
#include "common/log.h"
#include "common/remotecfg.h"
#include "common/strings.h"

namespace
{
struct Replacement {
    std::string host;
    int port = 0;
};

void applyLine(const zmRemoteCfgLine &line, zmAgConnRec *rec, Replacement *upd,
               std::vector<std::string> *invalid)
{
    if (line.kind != zmRemoteCfgKind::Setting)
        return;
    const std::string &key = line.key, &value = line.value;
    if (key == "ID")
        rec->clientId = value;
    else if (key == "CN")
        rec->computerName = value;
    else if (key == "DE")
        rec->varId = value;
    else if (key == "SV")
        rec->server = value;
    else if (key == "SP")
        rec->port = std::atoi(value.c_str());
    else if (key == "CU")
        rec->customerId = value;
    else if (key == "AD")
        return;
    else if (key == "P8")
        rec->checkInterval = std::atoi(value.c_str());
    else if (key == "P5")
        rec->downloadInterval = std::atoi(value.c_str());
    else if (key == "US")
        upd->host = value;
    else if (key == "UP")
        upd->port = std::atoi(value.c_str());
    else if (invalid)
        invalid->push_back(line.text);
}
} // namespace

int zmCfgParseRemote(const std::string &text, zmAgConnRec *rec, std::string *err,
                     std::vector<std::string> *invalid)
{
    Replacement upd;
    // The text ends at its first NUL, as the file is read as a C string.
    for (const zmRemoteCfgLine &line : zmRemoteCfgRead(text.c_str(), zmRemoteCfgUpdaterReader))
        applyLine(line, rec, &upd, invalid);
    if (!upd.host.empty())
        rec->server = upd.host;
    if (upd.port > 0)
        rec->port = upd.port;

    // Every check runs; the text of the last one that fails is the error.
    const struct {
        bool missing;
        const char *text;
    } checks[] = {
        {rec->varId.empty(), "remote.cfg missing VAR ID."},
        {rec->clientId.empty(), "remote.cfg missing Client ID."},
        {rec->customerId.empty(), "remote.cfg missing Customer ID."},
        {rec->computerName.empty(), "remote.cfg missing Computer Name."},
        {rec->server.empty(), "remote.cfg missing Gateway."},
        {rec->port <= 0, "remote.cfg contains an invalid port."},
    };
    int ok = 1;
    for (const auto &c : checks) {
        if (c.missing) {
            *err = c.text;
            ok = 0;
        }
    }
    return ok;
}

int zmCfgReadRemote(const char *dir, zmAgConnRec *rec, std::string *err, zmDebugRec **log)
{
    const std::string path = std::string(dir) + "/" ZM_REMOTE_CFG;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        int e = errno;
        *err = zmFormatFit(1200, "Error trying to open file '%s'; errno=%d; errstr:%s\n", path.c_str(), e,
                           zmErrnoText(e).c_str());
        return 0;
    }
    std::fclose(f);
    char readErr[256] = "";
    char *data = zmFileReadAlloc(path.c_str(), readErr); // NULL for an empty file
    std::string text = data ? data : "";
    std::free(data);
    std::vector<std::string> invalid;
    int ok = zmCfgParseRemote(text, rec, err, &invalid);
    for (const std::string &line : invalid)
        zmDebugLog(log, "zmCfgReadRemote(): Invalid config line: '%s'\n", line.c_str());
    return ok;
}
