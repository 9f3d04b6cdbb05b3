#include "robot/admincmds.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "robot/handlers.h"

namespace
{

using Args = std::vector<std::string>;

std::string scripts()
{
    return zmHomePath("scripts");
}

Args host(const char *script)
{
    return {"cscript", "/nologo", script};
}

bool is(const zmCmd *cmd, const char *name)
{
    return cmd->opCode && std::strcmp(cmd->opCode, name) == 0;
}

bool allDigits(const std::string &v)
{
    return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
}

std::string lower(std::string v)
{
    for (char &c : v)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v;
}

// Number of Entries and Page with their defaults and checks; false (the
// result set) when one is refused.
bool entriesAndPage(zmCmd *cmd, const char *h, std::string *entries, std::string *page)
{
    const struct {
        const char *name, *shortName, *byDefault;
        std::string *value;
        const char *logName;
    } fields[] = {{"Number of Entries", "entries", "10", entries, "Entries"},
                  {"Page", "page", "1", page, "Page"}};
    for (const auto &f : fields) {
        if (!zmHandlerParam(cmd, h, f.name, f.value))
            return false;
        if (f.value->empty()) {
            *f.value = f.byDefault;
            zmDebugLog2(cmd->log, "%s(): Defaulting %s to %s.\n", h, f.logName, f.byDefault);
            continue;
        }
        zmDebugLog2(cmd->log, "%s(): %s = '%s'\n", h, f.name, f.value->c_str());
        std::string text;
        if (!allDigits(*f.value))
            text = std::string("Parameter '") + f.shortName + "' must be numeric.";
        else if (std::strtoul(f.value->c_str(), nullptr, 10) < 1)
            text = std::string("Parameter '") + f.name + "' must > 0.";
        if (!text.empty()) {
            zmCmdSetResult(cmd, text);
            zmDebugLog2(cmd->log, "%s(): FAILED. %s\n", h, text.c_str());
            return false;
        }
    }
    return true;
}

// The required parameter, or the missing-parameter or too-long result (false).
bool required(zmCmd *cmd, const char *h, const char *name, std::string *value)
{
    if (!zmHandlerParam(cmd, h, name, value))
        return false;
    if (value->empty())
        zmHandlerMissing(cmd, h, name);
    return !value->empty();
}

void run(zmCmd *cmd, const Args &argv, const char *failure, const char *h)
{
    zmRunAdminScript(cmd, argv, scripts(), zmHandlerTimeout(cmd), failure, h);
}

} // namespace

void zmCmdEventLog(zmCmd *cmd)
{
    const char *h = "zmCmdEventLog";
    zmHandlerStart(cmd, h);
    std::string name, entries, page;
    if (required(cmd, h, "Log Name", &name)) {
        zmDebugLog2(cmd->log, "zmCmdEventLog(): Log = '%s'\n", name.c_str());
        if (entriesAndPage(cmd, h, &entries, &page)) {
            Args argv = host("eventlog.vbs");
            argv.insert(argv.end(), {"-l", name, "-n", entries, "-p", page});
            run(cmd, argv, "Failed to run eventlog.vbs.", h);
        }
    }
    zmHandlerEnd(cmd, h);
}

void zmCmdTextLog(zmCmd *cmd)
{
    const char *h = "zmCmdTextLog";
    zmHandlerStart(cmd, h);
    std::string path, entries, page;
    if (required(cmd, h, "Log Path", &path)) {
        zmDebugLog2(cmd->log, "zmCmdTextLog(): Log Path = '%s'\n", path.c_str());
        if (entriesAndPage(cmd, h, &entries, &page)) {
            Args argv = host("textLogWin32.vbs");
            argv.insert(argv.end(), {"-l", path, "-n", entries, "-p", page});
            std::string bottom;
            if (!zmHandlerParam(cmd, h, "Start at Bottom?", &bottom))
                return zmHandlerEnd(cmd, h);
            bottom = lower(bottom);
            if (bottom == "true" || bottom == "1") {
                argv.push_back("-b");
                zmDebugLog2(cmd->log, "zmCmdApps(): Start at Bottom? = True\n");
            } else if (!bottom.empty()) {
                zmDebugLog2(cmd->log, "zmCmdApps(): Start at Bottom? = False\n");
            }
            run(cmd, argv, "Failed to run text log script.", h);
        }
    }
    zmHandlerEnd(cmd, h);
}

void zmCmdSize(zmCmd *cmd)
{
    const char *h = "zmCmdSize";
    zmHandlerStart(cmd, h);
    std::string path;
    if (required(cmd, h, "Path", &path)) {
        Args argv = host("fileFolderWin32.vbs");
        argv.insert(argv.end(), {"-p", path});
        run(cmd, argv, "Failed to run fileFolderWin32.vbs.", h);
    }
    zmHandlerEnd(cmd, h);
}

void zmCmdAccounts(zmCmd *cmd)
{
    const char *h = "zmCmdAccounts";
    zmHandlerStart(cmd, h);
    std::string domain;
    if (!zmHandlerParam(cmd, h, "Domain", &domain))
        return zmHandlerEnd(cmd, h);
    Args argv = host("accountsWin32.vbs");
    if (is(cmd, "account list")) {
        argv.insert(argv.end(), {"-t", "list"});
        if (!domain.empty())
            argv.insert(argv.end(), {"-d", domain});
        run(cmd, argv, "Unable to retrieve use account list.", h);
        return zmHandlerEnd(cmd, h);
    }
    std::string user;
    if (required(cmd, h, "User", &user)) {
        argv.insert(argv.end(), {"-t", is(cmd, "account enable") ? "enable" : "disable", "-u", user});
        if (!domain.empty())
            argv.insert(argv.end(), {"-d", domain});
        // Error first; the output goes into the static result.
        std::string output;
        if (zmRunCapture(cmd, argv, scripts(), zmHandlerTimeout(cmd), &output))
            zmCmdSetResult(cmd, output);
        else if (cmd->errorText[0])
            zmCmdSetResult(cmd, cmd->errorText);
    }
    zmHandlerEnd(cmd, h);
}

void zmCmdTermServer(zmCmd *cmd)
{
    const char *h = "zmCmdTermServer";
    zmHandlerStart(cmd, h);
    if (is(cmd, "terminal server sessions")) {
        run(cmd, host("termserverSessions.vbs"), "Failed to run termserverSessions.vbs.", h);
        return zmHandlerEnd(cmd, h);
    }
    std::string id;
    if (required(cmd, h, "Session ID", &id)) {
        zmDebugLog2(cmd->log, "zmCmdTermServer(): Session ID = '%s'\n", id.c_str());
        Args argv = host("termserverReset.vbs");
        argv.push_back(id);
        run(cmd, argv, "Failed to run termserverReset.vbs.", h);
    }
    zmHandlerEnd(cmd, h);
}

void zmCmdScriptGeneric(zmCmd *cmd)
{
    const char *h = "zmCmdScriptGeneric";
    zmHandlerStart(cmd, h);
    const char *action = is(cmd, "windows firewall enable")    ? "enable"
                         : is(cmd, "windows firewall disable") ? "disable"
                                                               : "summary";
    Args argv = host("windowsFirewall.vbs");
    argv.insert(argv.end(), {"-t", action});
    run(cmd, argv, "Failed to run windowsFirewall.vbs.", h);
    // An empty output says nothing either.
    if (!cmd->errorText[0] && (!cmd->dynamicResult || !*cmd->dynamicResult) && !cmd->result[0])
        zmCmdSetResult(cmd, "Failed to run windowsFirewall.vbs.");
    zmHandlerEnd(cmd, h);
}

void zmCmdCitrix(zmCmd *cmd)
{
    const char *h = "zmCmdCitrix";
    zmHandlerStart(cmd, h);
    std::string check;
    if (!zmRunCapture(cmd, host("citrixCheck.vbs"), scripts(), zmHandlerTimeout(cmd), &check) ||
        check.empty()) {
        zmDebugLog2(cmd->log, "Failed Citrix check. %s\n", cmd->errorText);
        zmCmdSetResult(cmd, "Could not determine if Citrix is installed on this machine.");
    } else if (check.rfind("Yes", 0) != 0) {
        zmCmdSetResult(cmd, "MetaFrame object was not found. Citrix might not be installed on this machine.");
    } else {
        const char *query = is(cmd, "citrix apps")       ? "citrixApps.wsf"
                            : is(cmd, "citrix servers")  ? "citrixServers.wsf"
                            : is(cmd, "citrix sessions") ? "citrixSessions.wsf"
                                                         : "citrixZones.wsf";
        run(cmd, host(query), "No output given.", h);
    }
    zmHandlerEnd(cmd, h);
}
