#include "robot/handlers.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/task.h"
#include "robot/params.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/utf8.h"

void zmHandlerStart(zmCmd *cmd, const char *handler, int logParameters)
{
    zmDebugLog2(cmd->log, "%s(): Start\n", handler);
    if (logParameters) {
        // With a built-in key an encrypted value is as good as clear: secrets are masked.
        std::string shown = zmCmdParamsMasked(cmd->parameters ? cmd->parameters : "");
        zmDebugLog2(cmd->log, "%s(): Parameters: '%s'\n", handler, shown.c_str());
    }
}

void zmHandlerEnd(zmCmd *cmd, const char *handler)
{
    std::string out = zmCmdOutputFile(cmd);
    if (zmPathExists(out.c_str()))
        zmFileDelete(out.c_str());
    zmDebugLog2(cmd->log, "%s(): End\n", handler);
}

namespace
{

// The whole value, "" when absent.
std::string wholeParam(const zmCmd *cmd, const char *name)
{
    std::unique_ptr<char, decltype(&std::free)> value(zmCmdParamAlloc(cmd->parameters, name, cmd->encrypted),
                                                      &std::free);
    return value ? value.get() : "";
}

} // namespace

int zmHandlerParam(zmCmd *cmd, const char *handler, const char *name, std::string *value, size_t limit)
{
    *value = wholeParam(cmd, name);
    if (value->size() <= limit)
        return 1;
    // Cut to its field it would name another process, service, file or add-on.
    value->clear();
    std::string text =
        std::string("Parameter '") + name + "' is longer than " + std::to_string(limit) + " characters.";
    zmCmdSetResult(cmd, text);
    zmDebugLog2(cmd->log, "%s(): FAILED. %s\n", handler, text.c_str());
    return 0;
}

void zmHandlerMissing(zmCmd *cmd, const char *handler, const char *name)
{
    std::string text = std::string("Missing parameter '") + name + "'.";
    zmCmdSetResult(cmd, text);
    zmDebugLog2(cmd->log, "%s(): FAILED. %s\n", handler, text.c_str());
}

int zmHandlerCaseSwitch(zmCmd *cmd, const char *logName, int byDefault)
{
    // Only "false" and "0" count, whatever the length.
    std::string value = wholeParam(cmd, "Case Sensitive?");
    if (value.empty())
        return byDefault;
    for (char &c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int withCase = value != "false" && value != "0";
    zmDebugLog2(cmd->log, "%s(): Case Sensitive = %s\n", logName, withCase ? "True" : "False");
    return withCase;
}

int zmHandlerTimeout(const zmCmd *cmd)
{
    return cmd->async ? 600 : 30;
}

std::string zmCmdOutputFile(const zmCmd *cmd)
{
    return zmHomePath("tmp" ZM_PATH_SEP_STR + std::to_string(cmd->workerNumber) + ".out");
}

// Results go to the server in a utf-8 envelope: what a program printed or a
// file held in another code page is made valid, and the static result is
// cut on a character boundary.
void zmCmdSetResult(zmCmd *cmd, const std::string &text)
{
    zmStrCopyN(cmd->result, zmUtf8Mend(text.c_str()).c_str(), sizeof cmd->result);
}

void zmCmdSetDynamic(zmCmd *cmd, const std::string &text)
{
    std::string valid = zmUtf8Mend(text);
    zmFreeAndNull(&cmd->dynamicResult);
    cmd->dynamicResult = static_cast<char *>(std::malloc(valid.size() + 1));
    if (!cmd->dynamicResult) {
        zmCmdSetResult(cmd, "Failed to allocate memory.");
        return;
    }
    std::memcpy(cmd->dynamicResult, valid.c_str(), valid.size() + 1);
}

int zmScriptNameIsSafe(const char *name)
{
    if (!name)
        return 0;
    // '/' is the separator here, so a leading one would name an absolute path.
    return !(name[0] == '.' || name[0] == '\\' || name[0] == '/' || std::strchr(name, ':') ||
             std::strstr(name, ".."));
}

int zmRunCapture(zmCmd *cmd, const std::vector<std::string> &argv, const std::string &workDir,
                 int timeoutSeconds, std::string *output)
{
    // Joined by the splitting rules, so every value stays one argument.
    std::string line = zmLaunchJoinCommandLine(argv);
    std::string out = zmCmdOutputFile(cmd);
    cmd->errorText[0] = '\0';
    zmRunTaskWithTimeout(line.c_str(), workDir.c_str(), out.c_str(), cmd->errorText, nullptr, timeoutSeconds);
    int ok = 0;
    if (!cmd->errorText[0]) {
        char err[ZM_ERR_LEN] = "";
        std::unique_ptr<char, decltype(&std::free)> text(zmFileReadAlloc(out.c_str(), err), &std::free);
        if (text) {
            *output = text.get();
            ok = 1;
        }
    }
    if (zmPathExists(out.c_str()))
        zmFileDelete(out.c_str());
    return ok;
}

void zmRunAdminScript(zmCmd *cmd, const std::vector<std::string> &argv, const std::string &workDir,
                      int timeoutSeconds, const char *failureText, const char *handler)
{
    zmDebugLog2(cmd->log, "%s(): Run: '%s'.'\n", handler, zmLaunchJoinCommandLine(argv).c_str());
    std::string output;
    if (zmRunCapture(cmd, argv, workDir, timeoutSeconds, &output))
        zmCmdSetDynamic(cmd, output);
    else if (cmd->errorText[0])
        zmCmdSetResult(cmd, cmd->errorText);
    else
        zmCmdSetResult(cmd, failureText);
}
