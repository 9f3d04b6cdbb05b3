#include "deskagent/identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/levellog.h"
#include "common/lines.h"
#include "common/memory.h"
#include "common/override.h"
#include "common/robotkeys.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/xml.h"
#include "deskagent/deskweb.h"
#include "zm/platform/clock.h"
#include "zm/platform/registry.h"

namespace
{

using Text = std::unique_ptr<char, decltype(&std::free)>;

std::string regText(const char *key, const char *name)
{
    Text value(zmRegQueryString(ZM_HKEY_LOCAL_MACHINE, key, name), &std::free);
    return value ? value.get() : "";
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void out(const zmRegisterArgs &args, const std::string &text)
{
    zmRegisterOut(text, args.target.c_str());
}

std::string fmt(const char *format, const std::string &value)
{
    std::vector<char> buf(value.size() + std::strlen(format) + 16);
    std::snprintf(buf.data(), buf.size(), format, value.c_str());
    return buf.data();
}

// The value after option in argv (from argv[2] on); "" when absent.
std::string argAfter(int argc, char **argv, const char *option)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    return "";
}

int argGiven(int argc, char **argv, const char *option)
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], option) == 0)
            return 1;
    return 0;
}

// The console tools' proxy: -ps server (on), -pp port, -pa "user:password".
void consoleProxy(int argc, char **argv)
{
    zmDeskProxy &p = g_zmDesk.proxy;
    p = zmDeskProxy();
    p.server = argAfter(argc, argv, "-ps");
    if (p.server.empty())
        return;
    p.on = 1;
    std::string port = argAfter(argc, argv, "-pp");
    if (!port.empty())
        p.port = std::atoi(port.c_str());
    p.auth = argAfter(argc, argv, "-pa");
    p.authOn = p.auth.empty() ? 0 : 1;
}

void applyProxy()
{
    const zmDeskProxy &p = g_zmDesk.proxy;
    zmWebSetProxy(p.on ? p.server.c_str() : "", p.port, p.on && p.authOn ? p.auth.c_str() : "");
}

// One registry update of the values, retried 1 s apart within the budget.
int writeValues(const std::vector<std::pair<std::string, std::string>> &values, int *budget)
{
    std::vector<std::pair<std::string, ZmRegValue>> batch;
    for (const auto &nv : values)
        batch.emplace_back(nv.first, zmRegValueSz(nv.second, ZM_REG_EXPAND_SZ));
    for (;;) {
        if (zmRegSetValues(std::string("HKLM\\") + ZM_DESK_KEY, batch) == ZM_ERROR_SUCCESS)
            return 1;
        if (*budget <= 0)
            return 0;
        --*budget;
        zmPlatSleep(1000);
    }
}

// Sets a value in the batch, replacing one of the same name.
void put(std::vector<std::pair<std::string, std::string>> *values, const char *name, const std::string &value)
{
    for (auto &nv : *values)
        if (nv.first == name) {
            nv.second = value;
            return;
        }
    values->emplace_back(name, value);
}

void clearedSettings(std::vector<std::pair<std::string, std::string>> *values)
{
    for (const char *name : {"AgentURL", "ProxyServer", "ProxyPort", "ProxyAuth"})
        put(values, name, "");
}

// One post of the service, 2 tries 1 s apart; the page or NULL.
char *post(const char *command, const std::string &body, const char *maskField, int timeout,
           zmWebRequest *request, char *err)
{
    zmWebRequestInit(request);
    request->timeout = timeout;
    request->tries = 2;
    request->pause = 1;
    return zmDeskPost(request, command, body, maskField, err);
}

} // namespace

int zmOverrideReadAll(const char *name, int del, std::string *text)
{
    text->clear();
    for (const char *ext : {".txt", ""}) {
        std::string path = zmHomePath(std::string("override" ZM_PATH_SEP_STR) + name + ext);
        if (!zmPathExists(path.c_str()))
            continue;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text->append(buf, n);
            std::fclose(f);
        }
        if (del)
            zmFileDelete(path.c_str());
        return 1;
    }
    return 0;
}

void zmParseRegisterRequest(const std::string &text, zmRegisterRequest *r)
{
    *r = zmRegisterRequest();
    struct Key {
        const char *key;
        std::string *value;
    } keys[] = {
        {"LOGIN=", &r->login},
        {"PWD=", &r->pwd},
        {"URL=", &r->url},
        {"PROXYSERVER=", &r->proxyServer},
        {"PROXYPORT=", &r->proxyPort},
        {"PROXYUSER=", &r->proxyUser},
        {"PROXYPWD=", &r->proxyPwd},
        {"DEBUG", nullptr},
        {"COMPUTER=", &r->computer},
        {"HOSTNAME=", &r->hostName},
        {"DESCRIPTION=", &r->description},
        {"TAG=", &r->tag},
        {"GROUP=", &r->group},
    };
    // One carriage return before each line feed is dropped: an installer's
    // CR LF file must not post "secret\r".
    for (const std::string &line : zmLines(text.c_str(), zmLineEnd::OneCr)) {
        std::string up = upper(line);
        for (const Key &k : keys) {
            size_t n = std::strlen(k.key);
            if (up.compare(0, n, k.key) != 0)
                continue;
            if (!k.value)
                r->debug = 1;
            else if (line.size() > n)
                *k.value = line.substr(n);
            break;
        }
    }
}

std::string zmMaskRegisterRequest(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, stop - at);
        std::string up = upper(line);
        for (const char *key : {"PWD=", "PROXYPWD="}) {
            size_t n = std::strlen(key);
            if (up.compare(0, n, key) == 0) {
                line = line.substr(0, n) + ZM_DESK_MASK + (end == std::string::npos ? "" : "\n");
                break;
            }
        }
        out += line;
        at = stop;
    }
    return out;
}

int zmParseRegisterReply(const char *page, std::string *id, std::string *secret, std::string *error)
{
    id->clear();
    secret->clear();
    error->clear();
    if (!page)
        return 0;
    Text err(zmXmlGetTagAlloc(page, "Error"), &std::free);
    if (err) {
        *error = err.get();
        return 0;
    }
    Text rid(zmXmlGetTagAlloc(page, "RobotId"), &std::free);
    // An empty element is no key either: it says so instead of failing silently.
    if (!rid || !*rid.get()) {
        *error = "Could not find tag 'RobotId'.";
        return 0;
    }
    Text rsec(zmXmlGetTagAlloc(page, "RobotSecret"), &std::free);
    if (!rsec || !*rsec.get()) {
        *error = "Could not find tag 'RobotSecret'.";
        return 0;
    }
    *id = rid.get();
    *secret = rsec.get();
    return 1;
}

int zmStoreAgentKeys(const std::string &id, const std::string &secret, const std::string &urlBase, char *err,
                     int fromRobot)
{
    std::vector<std::pair<std::string, std::string>> values;
    put(&values, "AgentID", id);
    put(&values, "AgentSS", secret);
    if (!fromRobot)
        clearedSettings(&values);
    if (urlBase != zmDeskDefaultUrlBase())
        put(&values, "AgentURL", urlBase);
    const zmDeskProxy &p = g_zmDesk.proxy;
    if (p.on) {
        put(&values, "ProxyServer", p.server);
        put(&values, "ProxyPort", std::to_string(p.port));
        if (p.authOn) {
            if (p.authScrambled) {
                put(&values, "ProxyAuth", p.auth);
            } else {
                Text scrambled(zmTextScramble(p.auth.c_str(), zmSisScrambleForm()), &std::free);
                put(&values, "ProxyAuth", scrambled ? scrambled.get() : "");
            }
        }
    }
    int budget = 3;
    if (writeValues(values, &budget))
        return 1;
    zmErrSet(err, "Failed to store keys.");
    return 0;
}

int zmClearAgentSettings()
{
    std::vector<std::pair<std::string, std::string>> values;
    clearedSettings(&values);
    int budget = 3;
    return writeValues(values, &budget);
}

int zmRegisterAgent(const zmRegisterArgs &in)
{
    zmRegisterArgs a = in;
    if (a.login.empty() || a.password.empty()) {
        out(a,
            "Syntax: tdwlagent -register -l login -p password [-c computer] [-h hostname] [-g groupName] [-t "
            "tag] [-d description]\n");
        out(a, "NOTE: If an option is more than one word, please use quotes.\n");
        out(a, "      If not you will only get the first word!!!\n");
        return 0;
    }
    if (a.computer.empty()) {
        const char *env = std::getenv("COMPUTERNAME");
        a.computer = env && *env ? env : "Unknown";
    }
    if (a.hostName.empty())
        a.hostName = zmGetHostName();
    const zmDeskProxy &p = g_zmDesk.proxy;
    out(a, fmt("Agent Version: %s\n\n", g_zmDesk.version));
    out(a, "Registering with the following:\n");
    if (!zmUrlBaseIsDefault())
        out(a, fmt("  URL = '%s'\n", g_zmDesk.urlBase));
    for (const std::string &line : zmRegisterLoginLines(a.login))
        out(a, line);
    out(a, fmt("  Computer = '%s'\n", a.computer));
    out(a, fmt("  Hostname = '%s'\n", a.hostName));
    out(a, fmt("  Group Name = '%s'\n", a.group));
    out(a, fmt("  Description = '%s'\n", a.description));
    out(a, fmt("  OS Major = '%s'\n", g_zmDesk.osMajor));
    if (p.on) {
        out(a, "  Use Proxy = True\n");
        out(a, fmt("  Proxy Server = '%s'\n", p.server));
        out(a, "  Proxy Port = " + std::to_string(p.port) + "\n");
        if (p.authOn) {
            out(a, fmt("  Proxy User = '%s'\n", p.auth.substr(0, p.auth.find(':'))));
            out(a, "  Proxy Password = xxxxxxxx\n");
        }
    } else {
        out(a, "  Use Proxy = False\n");
    }
    out(a, "\n");
    applyProxy();

    // Every value form-encoded: a '&', '=', '+' or '%' in a password must
    // neither post a wrong login nor set another field.
    const std::string *fields[] = {&a.computer, &a.hostName,    &a.login,          &a.password,      &a.group,
                                   &a.tag,      &a.description, &g_zmDesk.version, &g_zmDesk.osMajor};
    std::string body;
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        body += (i ? "&p" : "p") + std::to_string(i + 1) + "=" + zmFormEncode(*fields[i]);
    zmWebRequest request;
    char err[ZM_ERR_LEN] = "";
    Text page(post("m8", body, "p4", 25, &request, err), &std::free);
    if (a.echo) {
        out(a, "Sending: '" + zmMaskFormField(body, "p4") + "\n'\n");
        if (page)
            out(a, "Return Page: '\n" + zmMaskElement(page.get(), "RobotSecret") + "\n'\n");
    }
    std::string id, secret, error;
    bool failed = true;
    if (request.responseCode == 200 && page) {
        failed = !zmParseRegisterReply(page.get(), &id, &secret, &error);
    } else if (request.responseCode == 500 && page) {
        error = page.get();
    } else {
        error = err;
    }
    // The robot reads these keys as well: keys it would not take are refused
    // here, so that the two programs never hold different ones.
    if (!failed && !zmRobotKeysCheck(id, secret, &error))
        failed = true;
    if (!failed) {
        char storeErr[ZM_ERR_LEN] = "";
        if (a.local) {
            std::string why;
            if (!zmRobotKeysWriteLocal(id, secret, &why)) {
                failed = true;
                error = "Failed to store keys.";
            }
        } else if (!zmStoreAgentKeys(id, secret, g_zmDesk.urlBase, storeErr, 0)) {
            failed = true;
            error = storeErr;
        }
    }
    if (!failed) {
        out(a, "Final Result: Success.\n");
        return 1;
    }
    out(a, "Final Result: FAILED.\n");
    if (!error.empty())
        out(a, fmt("Reason: %s\n", error));
    return 0;
}

void zmRegisterIfNeeded()
{
    std::string text;
    if (!zmOverrideReadAll("register", 0, &text) || text.empty())
        return;
    zmDebugRec **log = &zmDbgDeskAgent;
    zmDebugLog2(log, "zmRegisterIfNeeded(): Need to register now. Info:\n");
    zmDebugLog2(log, "%s", zmMaskRegisterRequest(text).c_str());
    zmDebugLog2(log, "zmRegisterIfNeeded(): Parsing file...\n");
    zmRegisterRequest r;
    zmParseRegisterRequest(text, &r);
    zmDebugLog2(log, "zmRegisterIfNeeded(): Parameters:\n");
    struct Line {
        const char *format;
        const std::string *value;
        bool secret;
    } lines[] = {
        {"   Login = '%s'\n", &r.login, false},
        {"   Pwd = '%s'\n", &r.pwd, true},
        {"   Url = '%s'\n", &r.url, false},
        {"   Proxy Server = '%s'\n", &r.proxyServer, false},
        {"   Proxy Port = '%s'\n", &r.proxyPort, false},
        {"   Proxy User = '%s'\n", &r.proxyUser, false},
        {"   Proxy Pwd = '%s'\n", &r.proxyPwd, true},
        {"   Computer = '%s'\n", &r.computer, false},
        {"   Hostname = '%s'\n", &r.hostName, false},
        {"   Description= '%s'\n", &r.description, false},
        {"   Tag = '%s'\n", &r.tag, false},
        {"   Group = '%s'\n", &r.group, false},
    };
    for (const Line &l : lines)
        if (!l.value->empty())
            zmDebugLog2(log, l.format, l.secret ? ZM_DESK_MASK : l.value->c_str());
    zmDeskProxy &p = g_zmDesk.proxy;
    p = zmDeskProxy();
    if (!r.proxyServer.empty()) {
        p.on = 1;
        p.server = r.proxyServer;
        int port = 0;
        p.port = std::sscanf(r.proxyPort.c_str(), "%d", &port) == 1 ? port : 80;
        if (!r.proxyUser.empty()) {
            p.authOn = 1;
            p.auth = r.proxyPwd.empty() ? r.proxyUser : r.proxyUser + ":" + r.proxyPwd;
        }
    }
    zmDebugLog2(log, "zmRegisterIfNeeded(): Attempting registration...\n");
    zmRegisterArgs a;
    a.login = r.login;
    a.password = r.pwd;
    a.computer = r.computer;
    a.hostName = r.hostName;
    a.group = r.group;
    a.description = r.description;
    a.tag = r.tag;
    a.target = ZM_DESK_LOG_TARGET;
    a.echo = r.debug;
    zmRegisterAgent(a);
}

void zmMigrateRobotKeys()
{
    std::string id = regText(ZM_DESK_ROBOT_KEY, "RobotID");
    std::string secret = regText(ZM_DESK_ROBOT_KEY, "RobotSS");
    std::string url = regText(ZM_DESK_ROBOT_KEY, "RobotURL");
    size_t cut = url.find("/remotews");
    if (cut != std::string::npos)
        url.erase(cut);
    std::string server = regText(ZM_DESK_ROBOT_KEY, "ProxyServer");
    std::string port = regText(ZM_DESK_ROBOT_KEY, "ProxyPort");
    std::string auth = regText(ZM_DESK_ROBOT_KEY, "ProxyAuth");
    zmDeskProxy &p = g_zmDesk.proxy;
    p = zmDeskProxy();
    int n = 0;
    if (!server.empty() && !port.empty() && std::sscanf(port.c_str(), "%d", &n) == 1) {
        p.on = 1;
        p.server = server;
        p.port = n;
        if (!auth.empty()) {
            // Already in the stored form: copied, never scrambled again.
            p.authOn = 1;
            p.auth = auth;
            p.authScrambled = 1;
        }
    }
    if (id.empty() || secret.empty()) {
        zmConsoleOut("Could not locate RobotID and/or RobotSS!!!\n", nullptr);
        p = zmDeskProxy();
        return;
    }
    std::string reason;
    if (!zmRobotKeysCheck(id, secret, &reason)) {
        zmDebugLog2(&zmDbgDeskAgent, "zmMigrateRobotKeys(): %s\n", reason.c_str());
        p = zmDeskProxy();
        return;
    }
    char err[ZM_ERR_LEN] = "";
    if (!zmStoreAgentKeys(id, secret, url.empty() ? zmDeskDefaultUrlBase() : url, err, 1))
        zmDebugLog2(&zmDbgDeskAgent, "zmMigrateRobotKeys(): %s\n", err);
    p = zmDeskProxy();
}

void zmAgentInit()
{
    zmDebugRec **log = &zmDbgDeskAgent;
    for (;;) {
        char value[ZM_OVERRIDE_LEN];
        zmOverrideRead("agentaid", value);
        std::string id = value;
        zmOverrideRead("agentsec", value);
        std::string secret = value;
        if (id.empty())
            id = regText(ZM_DESK_KEY, "AgentID");
        if (secret.empty())
            secret = regText(ZM_DESK_KEY, "AgentSS");
        if (!id.empty() && !secret.empty()) {
            g_zmDesk.agentId = id;
            g_zmDesk.agentSecret = secret;
            break;
        }
        zmDebugLog2(log, "zmAgentInit(): Failed to get keys. Trying again in 10 seconds...\n");
        zmMigrateRobotKeys();
        zmRegisterIfNeeded();
        zmPlatSleep(10000);
    }
    std::string ignored;
    while (zmOverrideReadAll("register", 1, &ignored)) {
    }
    // The registration's proxy is over; the stored one carries every later post.
    zmWebSetProxy("", 80, "");
    zmGetProxySettings();
    zmDebugLog2(log, "zmAgentInit(): Agent ID: '%s'.\n", g_zmDesk.agentId.c_str());
}

void zmConsoleRegister(int argc, char **argv, int local)
{
    g_zmDesk.home = zmGetCwd();
    zmHomeSet(g_zmDesk.home.c_str());
    zmRegisterArgs a;
    a.target = argAfter(argc, argv, "-f");
    a.login = argAfter(argc, argv, "-l");
    a.password = argAfter(argc, argv, "-p");
    a.computer = argAfter(argc, argv, "-c");
    a.hostName = argAfter(argc, argv, "-h");
    a.group = argAfter(argc, argv, "-g");
    a.tag = argAfter(argc, argv, "-t");
    a.description = argAfter(argc, argv, "-d");
    a.echo = argGiven(argc, argv, "-debug");
    a.local = local;
    consoleProxy(argc, argv);
    zmRegisterAgent(a);
}

void zmConsoleGetGroups(int argc, char **argv)
{
    std::string target = argAfter(argc, argv, "-f");
    std::string login = argAfter(argc, argv, "-l");
    std::string password = argAfter(argc, argv, "-p");
    int echo = argGiven(argc, argv, "-debug") || argGiven(argc, argv, "-d");
    const char *t = target.c_str();
    if (login.empty() || password.empty()) {
        zmRegisterOut(fmt("Syntax: %s -getgroups -l login -p password\n", argv[0]), t);
        zmRegisterOut("NOTE: If an option is more than one word, please use quotes.\n", t);
        zmRegisterOut("      If not you will only get the first word!!!\n", t);
        return;
    }
    consoleProxy(argc, argv);
    applyProxy();
    std::string body = "p1=" + zmFormEncode(login) + "&p2=" + zmFormEncode(password);
    zmWebRequest request;
    char err[ZM_ERR_LEN] = "";
    Text page(post("m9", body, "p2", 10, &request, err), &std::free);
    if (echo)
        zmRegisterOut("Return Page [" + std::to_string(request.responseCode) + "]: '" +
                          (page ? std::string(page.get()) : "") + "'\n\n",
                      t);
    std::string error, list;
    if (request.responseCode == 200 && page) {
        Text tag(zmXmlGetTagAlloc(page.get(), "string"), &std::free);
        if (tag)
            list = tag.get();
        else
            error = "ERROR: Could not find tag 'string'.";
    } else {
        error = err;
    }
    if (!error.empty())
        zmRegisterOut(error, t);
    else if (!page)
        zmRegisterOut("Unknown error.\n", t);
    else if (list.compare(0, 7, "Error: ") == 0)
        zmRegisterOut(list.substr(7), t);
    else
        zmRegisterOut("Group List:\n" + list, t);
}
