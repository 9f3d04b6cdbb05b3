#include "robot/robotcmds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/sissvc.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "common/xml.h"
#include "robot/handlers.h"
#include "robot/procsvc.h"
#include "robot/robotstate.h"
#include "robot/robotthread.h"
#include "zm/platform/platform.h"

namespace
{

#define ZM_KS_AGENT "Kestrune Agent"
#define ZM_KS_GATEWAY "Kestrune Gateway"

using Owned = std::unique_ptr<char, decltype(&std::free)>;

std::string betaFile()
{
    return zmHomePath(".." ZM_PATH_SEP_STR ".." ZM_PATH_SEP_STR "override" ZM_PATH_SEP_STR "usebeta.txt");
}

bool is(const zmCmd *cmd, const char *name)
{
    return cmd->opCode && std::strcmp(cmd->opCode, name) == 0;
}

std::string imageFolder(const char *service)
{
    Owned dir(zmServiceGetImagePath(service), &std::free);
    return dir ? dir.get() : "";
}

// The first line of a file, "" when it cannot be read.
bool firstLine(const std::string &path, std::string *line)
{
    char err[ZM_ERR_LEN] = "";
    Owned text(zmFileReadAlloc(path.c_str(), err), &std::free);
    if (!text)
        return false;
    *line = text.get();
    line->erase(std::min(line->find_first_of("\r\n"), line->size()));
    return true;
}

} // namespace

void zmCmdRobotRestart(zmCmd *cmd)
{
    zmDebugLog2(cmd->log, "zmCmdRobotRestart(): Start\n");
    zmFileWriteText(zmHomePath("override" ZM_PATH_SEP_STR "restartrobot.txt").c_str(), "", 0);
    zmCmdSetResult(cmd, "Command received.");
    zmDebugLog2(cmd->log, "zmCmdRobotRestart(): End\n");
}

void zmCmdRobotSummary(zmCmd *cmd)
{
    zmUpdatedCheck();
    zmDebugLog2(cmd->log, "zmCmdRobotSummary(): Start\n");
    long memory = -1;
    long pid = static_cast<long>(getpid());
    if (zmProcessInformation(pid, &memory) != 1)
        memory = -1;
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Version:    %s\nOSID:       %s\nUp-To-Date: %s\nPID:        %ld\nMemory:     %ld K\n",
                  g_zmRobot.version.c_str(), g_zmRobot.osId.c_str(),
                  g_zmRobot.updated.load() ? "True" : "False", pid, memory);
    zmCmdSetResult(cmd, text);
    zmDebugLog2(cmd->log, "zmCmdRobotSummary(): End\n");
}

std::string zmBetaSummary()
{
    return std::string("Beta is currently ") + (zmPathExists(betaFile().c_str()) ? "enabled." : "disabled.");
}

void zmCmdBeta(zmCmd *cmd)
{
    zmDebugLog2(cmd->log, "zmCmdBeta(): Start\n");
    if (is(cmd, "beta on")) {
        zmFileWriteText(betaFile().c_str(), "", 0);
        zmCmdSetResult(cmd, "Beta has been enabled.\n");
    } else if (is(cmd, "beta off")) {
        zmFileDelete(betaFile().c_str());
        zmCmdSetResult(cmd, "Beta has been disabled.\n");
    } else {
        zmCmdSetResult(cmd, zmBetaSummary());
    }
    zmDebugLog2(cmd->log, "zmCmdBeta(): End\n");
}

std::string zmKsSummary()
{
    char state[ZM_ERR_LEN] = "", err[ZM_ERR_LEN] = "";
    std::string agentInstalled = "No", agentState = "N/A", agentDir = "N/A";
    std::string gwInstalled = "N/A", gwState = "N/A", url = "N/A";
    if (zmServiceStatusText(ZM_KS_AGENT, state, err)) {
        agentInstalled = "Yes";
        agentState = state;
        std::string dir = imageFolder(ZM_KS_AGENT);
        agentDir = dir.empty() ? "<could not determine>" : dir;
        gwInstalled = "No";
        if (zmServiceStatusText(ZM_KS_GATEWAY, state, err)) {
            gwInstalled = "Yes";
            gwState = state;
            if (!dir.empty()) {
                std::string base = dir + ZM_PATH_SEP_STR ".." ZM_PATH_SEP_STR "gateway" ZM_PATH_SEP_STR
                                                         "override" ZM_PATH_SEP_STR "gwupurl";
                if (!firstLine(base + ".txt", &url) && !firstLine(base, &url))
                    url = "<default>";
            }
        }
    }
    std::string text = "Kestrune Summary:\n";
    text += "   Agent Installed:    " + agentInstalled + "\n";
    text += "   Agent State:        " + agentState + "\n";
    text += "   Agent Directory:    " + agentDir + "\n";
    text += "   Gateway Installed:  " + gwInstalled + "\n";
    text += "   Gateway State:      " + gwState + "\n";
    text += url == "N/A" ? "   Gateway Update URL: N/A\n" : "   Gateway Update URL: '" + url + "'\n";
    return text;
}

void zmCmdKs(zmCmd *cmd)
{
    if (is(cmd, "ks summary")) {
        zmCmdSetResult(cmd, zmKsSummary());
        return;
    }
    zmDebugLog2(cmd->log, "zmCmdKs(): Start\n");
    std::string dir = imageFolder(ZM_KS_GATEWAY);
    // One line: the updater reads the file's first line as the address.
    std::string url;
    if (!zmHandlerParam(cmd, "zmCmdKs", "URL", &url)) {
        zmDebugLog2(cmd->log, "zmCmdKs(): End\n");
        return;
    }
    url.erase(std::min(url.find_first_of("\r\n"), url.size()));
    std::string file = dir + ZM_PATH_SEP_STR "override" ZM_PATH_SEP_STR "gwupurl";
    if (dir.empty()) {
        zmCmdSetResult(cmd, "Could not determine Kestrune Gateway home directory.\n");
    } else if (!url.empty()) {
        zmFileWriteText((file + ".txt").c_str(), url.c_str(), 0);
        zmCmdSetResult(cmd, "Kestrune Gateway Updater URL set to '" + url + "'.\n");
    } else {
        zmFileDelete(file.c_str());
        zmFileDelete((file + ".txt").c_str());
        zmCmdSetResult(cmd, "Kestrune Gateway Updater URL set to <default>.\n");
    }
    zmDebugLog2(cmd->log, "zmCmdKs(): End\n");
}

int zmGetGroupsParse(const char *reply, std::string *groups, std::string *err)
{
    Owned text(reply ? zmXmlGetTagAlloc(reply, "string") : nullptr, &std::free);
    if (!text) {
        *err = "ERROR: Could not find tag 'string'.";
        return 0;
    }
    // The element's text is XML: the groups are shown as the server named them.
    zmXmlUnescape(text.get());
    *groups = text.get();
    return 1;
}

void zmGetGroups(int argc, char **argv, FILE *out)
{
    std::string file, login, password, proxy, credentials;
    int debug = 0, proxyPort = 80;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        if (a == "-debug" || a == "-d")
            debug = 1;
        else if (a == "-f" && hasValue)
            file = argv[++i];
        else if (a == "-l" && hasValue)
            login = argv[++i];
        else if (a == "-p" && hasValue)
            password = argv[++i];
        else if (a == "-ps" && hasValue)
            proxy = argv[++i];
        else if (a == "-pa" && hasValue)
            credentials = argv[++i];
        else if (a == "-pp" && hasValue)
            proxyPort = std::atoi(argv[++i]);
    }
    const char *to = file.empty() ? nullptr : file.c_str();
    auto say = [&](const std::string &text) {
        if (to)
            zmConsoleOut(text.c_str(), to);
        else
            std::fputs(text.c_str(), out);
    };
    if (login.empty() || password.empty()) {
        say("Syntax: tdwlrobot -getgroups -l login -p password\n"
            "NOTE: If an option is more than one word, please use quotes.\n"
            "      If not you will only get the first word!!!\n");
        return;
    }
    if (!proxy.empty())
        zmWebSetProxy(proxy.c_str(), proxyPort, credentials.c_str());
    zmWebRequest request;
    zmWebRequestInit(&request);
    request.timeout = 10;
    request.tries = 2;
    request.pause = 1;
    std::string body = "login=" + zmFormEncode(login) + "&password=" + zmFormEncode(password);
    char err[ZM_ERR_LEN] = "";
    Owned reply(zmUrlPost(&request, "GetGroups", body.c_str(), err), &std::free);
    if (debug)
        say("Return Page [" + std::to_string(request.responseCode) + "]: '" + (reply ? reply.get() : "") +
            "'\n\n");
    std::string groups, error = err;
    if (!reply || request.responseCode != 200 || !zmGetGroupsParse(reply.get(), &groups, &error)) {
        say(error.empty() ? "Unknown error.\n" : error + "\n");
        return;
    }
    if (groups.rfind("Error: ", 0) == 0)
        say(groups.substr(7));
    else
        say("Group List:\n" + groups);
}
