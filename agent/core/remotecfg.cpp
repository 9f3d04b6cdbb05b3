#include "agent/core/remotecfg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <vector>

#include "agent/core/cfgbuf.h"
#include "agent/core/comrec.h"
#include "common/files.h"
#include "common/home.h"
#include "common/hostfacts.h"
#include "common/log.h"
#include "common/remotecfg.h"
#include "common/strings.h"

namespace
{
std::atomic<bool> g_quiet{false};
std::atomic<bool> g_keep{false};

std::string upper(std::string s)
{
    for (char &c : s)
        c = char(toupper((unsigned char)c));
    return s;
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

int readLines(const std::string &text);

void applyLine(const zmRemoteCfgLine &line)
{
    const std::string &key = line.key, &value = line.value;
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
        zmDebugLog(&zmDbgAgent, "zmComRemoteCfgRead(): Invalid config line: '%s'\n", line.text.c_str());
    }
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

int zmComRemoteCfgRead(const char *name)
{
    g_zmComRec.updateServer.clear();
    g_zmComRec.updatePort = -1;
    std::string path = zmHomePath(name), text;
    if (!readWhole(path, &text)) {
        if (g_quiet)
            return 0;
        // Another writer may be making it: the default goes only where, under
        // the lock, there still is none.
        zmRemoteCfgLock lock(path, &zmDbgAgent, "zmComRemoteCfgRead");
        if (readWhole(path, &text))
            return readLines(text);
        int err = errno;
        zmDebugLog(&zmDbgAgent, "zmComRemoteCfgRead(): Error trying to open file '%s'; errno=%d; errstr:%s\n",
                   name, err, zmErrnoText(err).c_str());
        zmDebugLog(&zmDbgAgent,
                   "zmComRemoteCfgRead(): Building default remote cfg that autodetects server and port.\n");
        zmComRemoteCfgDefault();
        return 0;
    }
    return readLines(text);
}

namespace
{
int readLines(const std::string &text)
{
    for (const zmRemoteCfgLine &line : zmRemoteCfgRead(text, zmRemoteCfgAgentReader)) {
        switch (line.kind) {
        case zmRemoteCfgKind::TooLong:
            zmDebugLog(&zmDbgAgent,
                       "zmComRemoteCfgRead(): Line %d is %zu characters long, more than %zu; skipped.\n",
                       line.number, line.text.size(), ZM_REMOTE_CFG_LINE_MAX);
            break;
        case zmRemoteCfgKind::Broken:
            zmDebugLog(&zmDbgAgent, "zmComRemoteCfgRead(): Invalid config line: '%s'\n", line.text.c_str());
            break;
        case zmRemoteCfgKind::Setting:
            applyLine(line);
            break;
        case zmRemoteCfgKind::None:
            break;
        }
    }
    return 1;
}

// The settings as the agent holds them, as it writes them.
zmRemoteCfgValues agentValues()
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    zmRemoteCfgValues values{r.clientId,   a.computerName,         a.varId,
                             r.server,     std::to_string(r.port), r.autodetect ? "TRUE" : "FALSE",
                             a.customerId, std::nullopt,           std::nullopt};
    if (!r.updateServer.empty() && r.updateServer != r.server)
        values.us = r.updateServer;
    if (r.updatePort != -1 && r.updatePort != r.port)
        values.up = std::to_string(r.updatePort);
    return values;
}

// Every value would stay one line of the file; else a log line.
bool valuesFit(std::initializer_list<const std::string *> values)
{
    for (const std::string *v : values) {
        zmLineFault fault = v ? zmRemoteCfgValueFault(*v) : zmLineFault::None;
        if (fault == zmLineFault::Break) {
            zmDebugLog(&zmDbgAgent,
                       "zmComRemoteCfgWrite(): A value holds a line break or NUL; remote.cfg not written.\n");
            return false;
        }
        if (fault == zmLineFault::TooLong) {
            zmDebugLog(
                &zmDbgAgent,
                "zmComRemoteCfgWrite(): A value is longer than a line holds; remote.cfg not written.\n");
            return false;
        }
    }
    return true;
}

// The whole file from the agent's settings; the caller holds the lock.
int writeWhole(const std::string &path)
{
    const zmComRec &r = g_zmComRec;
    const zmAgentIdent &a = g_zmAgent;
    if (!valuesFit({&r.clientId, &a.computerName, &a.varId, &r.server, &a.customerId, &r.updateServer}))
        return 0;
    // Lines the agent does not own (the agent updater's keys, comments) stay.
    std::string old;
    std::vector<std::string> kept;
    if (readWhole(path, &old))
        kept = zmRemoteCfgKept(zmRemoteCfgRead(old, zmRemoteCfgAgentReader), zmRemoteCfgAgentReader,
                               zmRemoteCfgAgentWriter);
    std::string text = zmRemoteCfgText(agentValues(), kept, zmRemoteCfgAgentWriter);
    return zmFileWriteText(path.c_str(), text.c_str(), 0);
}

bool lockHeld(const zmRemoteCfgLock &lock, const char *who)
{
    if (!lock.held())
        zmDebugLog(&zmDbgAgent, "%s(): Could not take the lock file '%s'; remote.cfg not written.\n", who,
                   ZM_REMOTE_CFG_LOCK);
    return lock.held();
}
} // namespace

int zmComRemoteCfgWrite()
{
    std::string path = zmHomePath(ZM_REMOTE_CFG);
    zmRemoteCfgLock lock(path, &zmDbgAgent, "zmComRemoteCfgWrite");
    return lockHeld(lock, "zmComRemoteCfgWrite") ? writeWhole(path) : 0;
}

int zmComRemoteCfgUpdate(const std::vector<const char *> &keys)
{
    std::string path = zmHomePath(ZM_REMOTE_CFG), old;
    zmRemoteCfgLock lock(path, &zmDbgAgent, "zmComRemoteCfgUpdate");
    if (!lockHeld(lock, "zmComRemoteCfgUpdate"))
        return 0;
    if (!readWhole(path, &old))
        return writeWhole(path); // nothing of anyone else's to keep
    zmRemoteCfgValues values = agentValues();
    std::vector<zmRemoteCfgChange> changes;
    for (const char *key : keys) {
        const std::string *v = zmRemoteCfgValueOf(values, key);
        if (!valuesFit({v}))
            return 0;
        changes.emplace_back(key, v ? std::optional<std::string>(*v) : std::nullopt);
    }
    std::string text = zmRemoteCfgChanged(old, zmRemoteCfgAgentReader, zmRemoteCfgAgentWriter, changes);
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

namespace
{
// The options of the "cfg" command, in the order they are applied.
struct EditOption {
    const char *name;
    const char *printed; // "%s" of the text, or "%d" of the number
    std::string *text;   // a text setting, else
    int *number;         // a number setting
    bool upper;
};

std::vector<EditOption> editOptions()
{
    return {
        {"id", "Setting id to '%s'.\n", &g_zmComRec.clientId, nullptr, false},
        {"computer", "Setting computer name to '%s'.\n", &g_zmAgent.computerName, nullptr, false},
        {"customer", "Setting customer to '%s'.\n", &g_zmAgent.customerId, nullptr, true},
        {"varid", "Setting varid to '%s'.\n", &g_zmAgent.varId, nullptr, true},
        {"gwip", "Setting gateway server to '%s'.\n", &g_zmComRec.server, nullptr, false},
        {"gwport", "Setting gateway port to '%d'.\n", nullptr, &g_zmComRec.port, false},
        {"detect", "Setting auto-detetct to '%d'.\n", nullptr, &g_zmComRec.autodetect, false},
        {"upip", "Setting update server to '%s'.\n", &g_zmComRec.updateServer, nullptr, false},
        {"upport", "Setting update port to '%d'.\n", nullptr, &g_zmComRec.updatePort, false},
    };
}
} // namespace

void zmComRemoteCfgEdit(int argc, const char *const argv[], FILE *out)
{
    if (argc < 4 || (argc - 2) % 2 != 0) {
        fputs("Error: Not enough arguments passed.\n", out);
        return;
    }
    const std::vector<EditOption> options = editOptions();
    std::map<std::string, std::string> given; // a repeated option keeps its last value
    for (int i = 2; i + 1 < argc; i += 2) {
        const char *opt = argv[i];
        bool known = false;
        for (const EditOption &o : options)
            known = known || (opt[0] == '-' && strcmp(opt + 1, o.name) == 0);
        if (!known) {
            fprintf(out, "Error: Invalid option '%s'.\n", opt);
            return;
        }
        given[opt + 1] = argv[i + 1];
    }
    // Read and written under the lock: an edit made meanwhile is not lost.
    std::string path = zmHomePath(ZM_REMOTE_CFG);
    zmRemoteCfgLock lock(path, &zmDbgAgent, "zmComRemoteCfgEdit");
    if (!lock.held() || !zmComRemoteCfgRead(ZM_REMOTE_CFG)) {
        fputs("Error: Could not read remote.cfg.\n", out);
        return;
    }
    for (const EditOption &o : options) {
        auto it = given.find(o.name);
        if (it == given.end())
            continue;
        if (o.text) {
            *o.text = o.upper ? upper(it->second) : it->second;
            fprintf(out, o.printed, o.text->c_str());
        } else {
            *o.number = atoi(it->second.c_str());
            fprintf(out, o.printed, *o.number);
        }
    }
    // The copies beside the record follow it.
    g_zmAgent.clientId = g_zmComRec.clientId;
    g_zmAgent.serverPort = g_zmComRec.port;
    if (!zmComRemoteCfgWrite())
        fputs("Error: Could not write remote.cfg.\n", out);
}
