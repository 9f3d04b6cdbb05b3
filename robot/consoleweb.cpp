// The web tools of tdwlrmr: -testweb, -url and -reglocal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/files.h"
#include "common/home.h"
#include "common/memory.h"
#include "common/robotkeys.h"
#include "common/secretmask.h"
#include "common/sishelp.h"
#include "common/sisreg.h"
#include "common/sissettings.h"
#include "common/strings.h"
#include "common/webclient.h"
#include "robot/console.h"
#include "robot/robotstate.h"
#include "zm/platform/env.h"

namespace
{

using Text = std::unique_ptr<char, decltype(&std::free)>;

// A public address whose answer tells that the machine reaches the web.
const char kTestWebUrl[] = "https://www.tidewell.invalid/";

void print(const char *outFile, const std::string &text)
{
    zmConsoleOut(text.c_str(), outFile);
}

// "SUCCESS", else the error text, else "FAILED (<code>)", each with a line feed.
void printOutcome(const char *outFile, const zmWebRequest &request, const char *err)
{
    if (request.responseCode == 200)
        print(outFile, "SUCCESS\n");
    else if (err && *err)
        print(outFile, std::string(err) + "\n");
    else
        zmConsolePrintf(outFile, "FAILED (%d)\n", static_cast<int>(request.responseCode));
}

zmWebRequest webRequest(int timeout, int tries, int pause)
{
    zmWebRequest r;
    zmWebRequestInit(&r);
    r.timeout = timeout;
    r.tries = tries;
    r.pause = pause;
    return r;
}

// Whole: a key is refused when longer than the robot takes, never cut.
std::string between(const char *text, const char *start, const char *end)
{
    const char *a = std::strstr(text, start);
    const char *b = a ? std::strstr(a + std::strlen(start), end) : nullptr;
    return b ? std::string(a + std::strlen(start), b) : "";
}

// RobotId and RobotSecret of the reply; 0 with the reason.
int zmParseRegisterResult(const char *page, std::string *id, std::string *secret, std::string *reason)
{
    *id = between(page, "<RobotId>", "</RobotId>");
    *secret = between(page, "<RobotSecret>", "</RobotSecret>");
    bool hasId = std::strstr(page, "<RobotId>") != nullptr,
         hasSecret = std::strstr(page, "<RobotSecret>") != nullptr;
    if (!hasId) {
        *reason = "Could not find tag 'RobotId'.";
        return 0;
    }
    if (!hasSecret) {
        *reason = "Could not find tag 'RobotSecret'.";
        return 0;
    }
    if (id->empty() || secret->empty()) {
        *reason = between(page, "<Error>", "</Error>");
        return 0;
    }
    return 1;
}

} // namespace

void zmRobotConsoleProxy(int argc, char **argv)
{
    const char *server = zmRobotArg(argc, argv, "-ps");
    if (!server)
        return;
    const char *port = zmRobotArg(argc, argv, "-pp");
    const char *credentials = zmRobotArg(argc, argv, "-pa");
    int number = 80;
    if (port)
        std::sscanf(port, "%d", &number);
    zmWebSetProxy(server, number, credentials ? credentials : "");
}

void zmRobotConsoleTestWeb(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    zmRobotConsoleProxy(argc, argv);
    std::string url;
    if (!zmRegReadString(ZM_SIS_SETTINGS_KEY, "TestWebURL", &url) || url.empty())
        url = kTestWebUrl;
    zmWebRequest request = webRequest(5, 2, 1);
    request.url = url;
    char err[ZM_ERR_LEN] = "";
    Text page(zmUrlGet(&request, err), &std::free);
    printOutcome(outFile, request, err);
}

void zmRobotConsoleUrl(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *address = zmRobotArg(argc, argv, "-u");
    if (!address) {
        print(outFile, "Missing -u tag!!!\n");
        return;
    }
    zmRobotConsoleProxy(argc, argv);
    zmWebRequest request = webRequest(10, 1, 0);
    request.url = address;
    char err[ZM_ERR_LEN] = "";
    int headers = zmRobotArgIsSet(argc, argv, "-h"), fileTime = zmRobotArgIsSet(argc, argv, "-filetime");
    if (!headers && !fileTime) {
        Text page(zmUrlGet(&request, err), &std::free);
        printOutcome(outFile, request, err);
        if (zmRobotArgIsSet(argc, argv, "-debug")) {
            if (page && *page)
                print(outFile, std::string("PAGE: '") + page.get() + "'\n");
            else
                print(outFile, "NO PAGE RETURNED!!!\n");
        }
        return;
    }
    Text text(zmUrlHeaders(&request, err), &std::free);
    if (!text || !*text) {
        print(outFile, "No headers retrieved!!!\n");
        return;
    }
    const char *name = zmRobotArg(argc, argv, "-get");
    if (fileTime) {
        zmConsolePrintf(outFile, "%ld", request.fileTime);
    } else if (name) {
        std::string value(ZM_REG_TEXT_MAX, '\0');
        if (zmHeaderValue(text.get(), name, value.data(), value.size()))
            print(outFile, value.c_str());
        else
            zmConsolePrintf(outFile, "Header '%s' was not found!!!", name);
    } else {
        print(outFile, text.get());
    }
}

void zmRobotConsoleRegLocal(int argc, char **argv, FILE *)
{
    const char *outFile = zmRobotOutFile(argc, argv);
    const char *login = zmRobotArg(argc, argv, "-l"), *password = zmRobotArg(argc, argv, "-p");
    if (!login || !password) {
        zmConsolePrintf(
            outFile,
            "Syntax: %s -register -l login -p password [-c computer] [-h hostname] [-g groupName] "
            "[-t tag] [-d description]\n",
            argv[0]);
        print(outFile, "NOTE: If an option is more than one word, please use quotes.\n");
        print(outFile, "      If not you will only get the first word!!!\n");
        return;
    }
    g_zmRobot.regLocal = 1;
    zmRobotConsoleProxy(argc, argv);
    auto value = [&](const char *opt, const std::string &otherwise) {
        const char *v = zmRobotArg(argc, argv, opt);
        return v ? std::string(v) : otherwise;
    };
    std::string computer;
    if (!zmPlatGetEnvironmentVariable("COMPUTERNAME", &computer) || computer.empty())
        computer = "Unknown";
    computer = value("-c", computer);
    std::string host = value("-h", zmGetHostName()), group = value("-g", ""), tag = value("-t", "");
    std::string description = value("-d", "");
    Text osId(zmGetOsId(), &std::free);
    Text major(zmOsMajorFromOsId(osId.get()), &std::free);
    std::string osMajor = major ? major.get() : "";
    print(outFile, "Robot Version: " + g_zmRobot.version + "\n\n");
    print(outFile, "Registering with the following:\n");
    if (zmWebServiceUrl() != zmSisDefaultServiceUrl())
        print(outFile, "  URL = '" + zmWebServiceUrl() + "'\n");
    for (const std::string &line : zmRegisterLoginLines(login))
        print(outFile, line);
    print(outFile, "  Computer = '" + computer + "'\n");
    print(outFile, "  Hostname = '" + host + "'\n");
    print(outFile, "  Group Name = '" + group + "'\n");
    print(outFile, "  Tag = '" + tag + "'\n");
    print(outFile, "  Description = '" + description + "'\n");
    print(outFile, "  OS Major = '" + osMajor + "'\n");
    if (!zmWebProxyServer().empty()) {
        print(outFile, "  Use Proxy = True\n");
        print(outFile, "  Proxy Server = '" + zmWebProxyServer() + "'\n");
        zmConsolePrintf(outFile, "  Proxy Port = %d\n", zmWebProxyPort());
        if (const char *credentials = zmRobotArg(argc, argv, "-pa")) {
            std::string user = credentials;
            print(outFile, "  Proxy User = '" + user.substr(0, user.find(':')) + "'\n");
            print(outFile, "  Proxy Password = xxxxxxxx\n");
        }
    } else {
        print(outFile, "  Use Proxy = False\n");
    }
    print(outFile, "\n");

    std::string body = "computer=" + zmFormEncode(computer) + "&hostname=" + zmFormEncode(host) +
                       "&login=" + zmFormEncode(login) + "&password=" + zmFormEncode(password) +
                       "&groupName=" + zmFormEncode(group) + "&tag=" + zmFormEncode(tag) +
                       "&description=" + zmFormEncode(description) +
                       "&version=" + zmFormEncode(g_zmRobot.version) + "&osMajor=" + zmFormEncode(osMajor);
    zmWebRequest request = webRequest(25, 2, 1);
    char err[ZM_ERR_LEN] = "";
    Text page(zmUrlPost(&request, "Register", body.c_str(), err), &std::free);
    if (zmRobotArgIsSet(argc, argv, "-debug"))
        print(outFile, "Return Page: '" + zmMaskElement(page ? page.get() : "", "RobotSecret") + "'\n\n");
    std::string reason = err, id, secret;
    bool ok = false;
    if (request.responseCode == 200 && page) {
        reason.clear();
        if (zmParseRegisterResult(page.get(), &id, &secret, &reason)) {
            ok = zmRobotKeysWriteLocal(id, secret, &reason);
        }
    } else if (reason.empty() && request.responseCode) {
        reason = "HTTP " + std::to_string(request.responseCode);
    }
    if (ok) {
        print(outFile, "Final Result: Success.\n");
        return;
    }
    print(outFile, "Final Result: FAILED.\n");
    if (!reason.empty())
        print(outFile, "Reason: " + reason + "\n");
}
