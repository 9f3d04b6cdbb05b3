#include "agent/core/remotecfg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/strings.h"
#include "zm/platform/net.h"

namespace
{
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_keep{false};

const char *const kAgentKeys[] = {"ID", "CN", "DE", "SV", "SP", "AD", "CU", "US", "UP"};

bool isAgentKey(const std::string &line)
{
    if (line.size() < 3 || line[2] != ':')
        return false;
    for (const char *k : kAgentKeys) {
        if (line.compare(0, 2, k) == 0)
            return true;
    }
    return false;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = char(toupper((unsigned char)c));
    return s;
}

// The lines of a file's text, each without its CR LF or LF; a last line
// without a line end keeps all its characters.
std::vector<std::string> fileLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The whole file, false with errno set when it cannot be opened.
bool readWhole(const std::string &path, std::string *text)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    text->clear();
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text->append(buf, n);
    fclose(f);
    return true;
}

void applyLine(const std::string &line)
{
    std::string key = line.substr(0, 2);
    std::string value = line.substr(3);
    if (key == "ID") {
        g_zmComRec.clientId = value;
        g_zmAgent.clientId = value;
    } else if (key == "CN") {
        g_zmAgent.computerName = value;
    } else if (key == "DE") {
        g_zmAgent.varId = upper(value);
    } else if (key == "SV") {
        g_zmComRec.server = value;
    } else if (key == "SP") {
        g_zmComRec.port = zmCfgToInt(value.c_str());
        g_zmAgent.serverPort = g_zmComRec.port;
    } else if (key == "AD") {
        g_zmComRec.autodetect = zmCfgToBool(value.c_str());
    } else if (key == "CU") {
        g_zmAgent.customerId = upper(value);
    } else if (key == "US") {
        g_zmComRec.updateServer = value;
    } else if (key == "UP") {
        g_zmComRec.updatePort = zmCfgToInt(value.c_str());
    } else {
        zmDebugLog(&zmDbgAgent, "zmComRemoteCfgRead(): Invalid config line: '%s'\n", line.c_str());
    }
}

bool breaksLine(const std::string &value)
{
    return value.find_first_of("\r\n") != std::string::npos;
}
} // namespace

void zmRemoteCfgSetQuiet(bool on)
{
    g_quiet = on;
}
void zmRemoteCfgSetKeep(bool on)
{
    g_keep = on;
}

std::string zmComputerName()
{
    std::string name = zmNetComputerName();
    return name.empty() ? "UNKNOWN" : name;
}

int zmComRemoteCfgRead(const char *name)
{
    g_zmComRec.updateServer.clear();
    g_zmComRec.updatePort = -1;
    std::string path = zmHomePath(name), text;
    if (!readWhole(path, &text)) {
        if (g_quiet)
            return 0;
        int err = errno;
        zmDebugLog(&zmDbgAgent, "zmComRemoteCfgRead(): Error trying to open file '%s'; errno=%d; errstr:%s\n",
                   name, err, zmErrnoText(err).c_str());
        zmDebugLog(&zmDbgAgent,
                   "zmComRemoteCfgRead(): Building default remote cfg that autodetects server and port.\n");
        zmComRemoteCfgDefault();
        return 0;
    }
    for (const std::string &line : fileLines(text)) {
        if (line.size() <= 3 || line[2] != ':' || line.rfind("//", 0) == 0)
            continue;
        applyLine(line);
    }
    return 1;
}

int zmComRemoteCfgWrite()
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    for (const std::string *v :
         {&r.clientId, &a.computerName, &a.varId, &r.server, &a.customerId, &r.updateServer}) {
        if (breaksLine(*v)) {
            zmDebugLog(&zmDbgAgent,
                       "zmComRemoteCfgWrite(): A value holds a line break; remote.cfg not written.\n");
            return 0;
        }
    }
    std::string text = "ID:" + r.clientId + "\nCN:" + a.computerName + "\nDE:" + a.varId +
                       "\nSV:" + r.server + "\nSP:" + std::to_string(r.port) +
                       "\nAD:" + (r.autodetect ? "TRUE" : "FALSE") + "\nCU:" + a.customerId + "\n";
    if (!r.updateServer.empty() && r.updateServer != r.server)
        text += "US:" + r.updateServer + "\n";
    if (r.updatePort != -1 && r.updatePort != r.port)
        text += "UP:" + std::to_string(r.updatePort) + "\n";

    // Lines the agent does not own (the agent updater's keys, comments) stay.
    std::string path = zmHomePath(ZM_REMOTE_CFG), old;
    if (readWhole(path, &old)) {
        for (const std::string &line : fileLines(old)) {
            if (!line.empty() && !isAgentKey(line))
                text += line + "\n";
        }
    }
    return zmFileWriteText(path.c_str(), text.c_str(), 0);
}

int zmComRemoteCfgDefault()
{
    g_zmAgent.computerName = zmComputerName();
    std::string mac;
    g_zmComRec.clientId = zmGetMacAddress(&mac) ? mac : "UNKNOWN";
    g_zmAgent.clientId = g_zmComRec.clientId;
    if (g_keep)
        return 1;
    if (g_zmAgent.varId.empty())
        g_zmAgent.varId = "None";
    if (g_zmAgent.customerId.empty())
        g_zmAgent.customerId = "UNKNOWN";
    g_zmComRec.server.clear();
    g_zmComRec.port = ZM_DEFAULT_PORT;
    g_zmAgent.serverPort = ZM_DEFAULT_PORT;
    g_zmComRec.autodetect = 1;
    g_zmComRec.updateServer.clear();
    g_zmComRec.updatePort = -1;
    zmComRemoteCfgWrite();
    return 1;
}

void zmComRemoteCfgEdit(int argc, const char *const argv[], FILE *out)
{
    if (argc < 4 || (argc - 2) % 2 != 0) {
        fputs("Error: Not enough arguments passed.\n", out);
        return;
    }
    static const char *const kOptions[] = {"id",     "computer", "customer", "varid", "gwip",
                                           "gwport", "detect",   "upip",     "upport"};
    std::map<std::string, std::string> given;
    for (int i = 2; i + 1 < argc; i += 2) {
        const char *opt = argv[i];
        bool known = false;
        for (const char *o : kOptions)
            known = known || (opt[0] == '-' && strcmp(opt + 1, o) == 0);
        if (!known) {
            fprintf(out, "Error: Invalid option '%s'.\n", opt);
            return;
        }
        given[opt + 1] = argv[i + 1];
    }
    if (!zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        fputs("Error: Could not read remote.cfg.\n", out);
        return;
    }
    auto has = [&](const char *k) { return given.count(k) != 0; };
    if (has("id")) {
        g_zmComRec.clientId = g_zmAgent.clientId = given["id"];
        fprintf(out, "Setting id to '%s'.\n", given["id"].c_str());
    }
    if (has("computer")) {
        g_zmAgent.computerName = given["computer"];
        fprintf(out, "Setting computer name to '%s'.\n", given["computer"].c_str());
    }
    if (has("customer")) {
        g_zmAgent.customerId = upper(given["customer"]);
        fprintf(out, "Setting customer to '%s'.\n", g_zmAgent.customerId.c_str());
    }
    if (has("varid")) {
        g_zmAgent.varId = upper(given["varid"]);
        fprintf(out, "Setting varid to '%s'.\n", g_zmAgent.varId.c_str());
    }
    if (has("gwip")) {
        g_zmComRec.server = given["gwip"];
        fprintf(out, "Setting gateway server to '%s'.\n", given["gwip"].c_str());
    }
    if (has("gwport")) {
        g_zmComRec.port = g_zmAgent.serverPort = atoi(given["gwport"].c_str());
        fprintf(out, "Setting gateway port to '%d'.\n", g_zmComRec.port);
    }
    if (has("detect")) {
        g_zmComRec.autodetect = atoi(given["detect"].c_str());
        fprintf(out, "Setting auto-detetct to '%d'.\n", g_zmComRec.autodetect);
    }
    if (has("upip")) {
        g_zmComRec.updateServer = given["upip"];
        fprintf(out, "Setting update server to '%s'.\n", given["upip"].c_str());
    }
    if (has("upport")) {
        g_zmComRec.updatePort = atoi(given["upport"].c_str());
        fprintf(out, "Setting update port to '%d'.\n", g_zmComRec.updatePort);
    }
    if (!zmComRemoteCfgWrite())
        fputs("Error: Could not write remote.cfg.\n", out);
}
