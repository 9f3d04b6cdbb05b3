#include "robot/scriptcmds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "common/base64.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "common/task.h"
#include "robot/addon.h"
#include "robot/handlers.h"
#include "robot/params.h"
#include "robot/robotstate.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"

namespace
{

int (*g_convert)(const char *, const char *) = nullptr;

enum class ScriptKind { Custom, Product, Addon };

struct ScriptRun {
    const char *handler;
    const char *label; // "Custom", "Product", "Addon"
    ScriptKind kind;
};

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

// The server's names use '\' as the separator; here it is '/'.
std::string nativeRelative(const std::string &name)
{
    std::string out = name;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    return out;
}

// The output file read whole; 0 when it cannot be read.
int readOutput(zmCmd *cmd, std::string *text)
{
    std::string path = zmCmdOutputFile(cmd);
    // An empty output is an empty result, not a missing one.
    if (zmPathExists(path.c_str()) && zmFileSize(path.c_str()) == 0) {
        text->clear();
        return 1;
    }
    char err[ZM_ERR_LEN] = "";
    std::unique_ptr<char, decltype(&std::free)> out(zmFileReadAlloc(path.c_str(), err), &std::free);
    if (!out)
        return 0;
    *text = out.get();
    return 1;
}

// The free text of a script's Parameters with the value of every secret
// "name=value" item masked.
std::string maskedFreeText(const std::string &text)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t eq = text.find('=', at);
        if (eq == std::string::npos)
            break;
        size_t nameStart = text.find_last_of(" \t\"", eq);
        nameStart = nameStart == std::string::npos || nameStart < at ? at : nameStart + 1;
        size_t valueEnd = text.find_first_of(" \t\"", eq + 1);
        if (valueEnd == std::string::npos)
            valueEnd = text.size();
        out.append(text, at, eq + 1 - at);
        out += zmParamNameIsSecret(text.substr(nameStart, eq - nameStart).c_str())
                   ? std::string(ZM_PARAM_MASK)
                   : text.substr(eq + 1, valueEnd - eq - 1);
        at = valueEnd;
    }
    return out + text.substr(std::min(at, text.size()));
}

// The start lines of a script handler: the block's Parameters value is free
// text whose secret items are masked as well.
void startScript(zmCmd *cmd, const char *h)
{
    zmHandlerStart(cmd, h, 0);
    std::string block = zmCmdParamsMasked(cmd->parameters ? cmd->parameters : "");
    std::unique_ptr<char, decltype(&std::free)> whole(
        zmCmdParamAlloc(cmd->parameters, "Parameters", cmd->encrypted), &std::free);
    std::string value = whole ? whole.get() : "";
    if (!value.empty()) {
        // The element's text as it stands in the block (escaped or encrypted) is replaced whole.
        size_t n = block.find("<N>Parameters</N><V>");
        size_t v = n == std::string::npos ? n : n + std::strlen("<N>Parameters</N><V>");
        size_t end = v == std::string::npos ? v : block.find("</V>", v);
        if (end != std::string::npos)
            block.replace(v, end - v, maskedFreeText(value));
    }
    zmDebugLog2(cmd->log, "%s(): Parameters: '%s'\n", h, block.c_str());
}

void runScript(zmCmd *cmd, const ScriptRun &run, const std::string &folder, const std::string &script,
               const std::string &parameters)
{
    const char *h = run.handler;
    if (!zmScriptNameIsSafe(script.c_str())) {
        zmCmdSetResult(cmd, ZM_SCRIPT_NAME_TEXT);
        zmDebugLog2(cmd->log, "%s(): %s\n", h, ZM_SCRIPT_NAME_TEXT);
        return;
    }
    std::string full = folder + ZM_PATH_SEP_STR + nativeRelative(script);
    if (!zmPathExists(full.c_str())) {
        std::string text = std::string(run.label) + " script '" + script + "' does not exist.";
        zmCmdSetResult(cmd, text);
        zmDebugLog2(cmd->log, "%s(): %s\n", h, text.c_str());
        return;
    }
    std::string quoted = zmLaunchJoinCommandLine({full});
    if (quoted.empty() || quoted[0] != '"')
        quoted = "\"" + quoted + "\"";
    std::string line, program;
    if (contains(script, ".vbs") || contains(script, ".wsf")) {
        line = "cscript /nologo " + quoted;
        zmDebugLog2(cmd->log, "%s(): The script name contains '%s' and will be run with cscript.\n", h,
                    contains(script, ".vbs") ? ".vbs" : ".wsf");
    } else if (run.kind == ScriptKind::Custom && contains(script, ".bat")) {
        program = g_zmRobot.cmdExe.empty() ? std::string("cmd.exe") : g_zmRobot.cmdExe;
        line = "/c " + quoted;
        zmDebugLog2(cmd->log,
                    "zmCmdCustomScript(): The script name contains '.bat'. Setting appName to cmd.exe.\n");
    } else {
        line = quoted;
    }
    // The Parameters are the script's own free text.
    line += " " + parameters;
    if (run.kind != ScriptKind::Custom)
        line += " TDWL_TID=" + std::to_string(cmd->workerNumber);
    if (!program.empty())
        zmDebugLog2(cmd->log, "App Name: %s\n", program.c_str());
    if (run.kind == ScriptKind::Custom)
        zmDebugLog2(cmd->log, "Run: %s\n", maskedFreeText(line).c_str());
    std::string out = zmCmdOutputFile(cmd);
    cmd->errorText[0] = '\0';
    int started = zmRunTaskWithTimeout(line.c_str(), folder.c_str(), out.c_str(), cmd->errorText,
                                       program.empty() ? nullptr : program.c_str(), zmHandlerTimeout(cmd));
    if (!started) {
        zmCmdSetResult(cmd, cmd->errorText[0] ? std::string(cmd->errorText)
                                              : "Unknown error running script '" + script + "'.");
        return;
    }
    // Started first: the output is the result, also after a time-out.
    std::string text;
    if (!readOutput(cmd, &text)) {
        zmCmdSetResult(cmd, "No output given from script '" + script + "'.");
        return;
    }
    zmCmdSetDynamic(cmd, text);
    if (run.kind == ScriptKind::Product)
        zmCmdSpecialCases(cmd);
    else if (run.kind == ScriptKind::Addon)
        zmCmdAddonSpecialCases(cmd);
}

bool plainFolderName(const std::string &name)
{
    return !(contains(name, "\\") || contains(name, "/") || contains(name, ":") || contains(name, ".."));
}

void specialCases(zmCmd *cmd, const char *who)
{
    if (!cmd->dynamicResult || std::strncmp(cmd->dynamicResult, ZM_BMP_MARKER, sizeof ZM_BMP_MARKER - 1) != 0)
        return;
    std::string path = cmd->dynamicResult + sizeof ZM_BMP_MARKER - 1;
    if (!path.empty())
        path.pop_back(); // the line end
    // Nothing is deleted unless the name really ends in .bmp after a base name.
    if (path.size() <= 4 || strcasecmp(path.c_str() + path.size() - 4, ".bmp") != 0) {
        zmCmdSetResult(
            cmd, std::string(cmd->dynamicResult) +
                     "\nInvalid filename returned for value 'TDWL_BMP_TO_PNG_AND_SEND'.\nIt must end in "
                     ".bmp\n");
        zmFreeAndNull(&cmd->dynamicResult);
        return;
    }
    zmFreeAndNull(&cmd->dynamicResult);
    std::string base = path.substr(0, path.size() - 4);
    std::string png = base + ".png", txt = base + ".txt";
    zmFileDelete(png.c_str());
    zmFileDelete(txt.c_str());
    zmDebugLog2(cmd->log, "%s(): Converting BMP to PNG.\n", who);
    if (!g_convert || !g_convert(path.c_str(), png.c_str())) {
        zmDebugLog2(cmd->log, "%s(): Failed to capture screen or convert result.\n", who);
        zmCmdSetResult(cmd, "Failed to capture screen.");
    } else {
        zmDebugLog2(cmd->log, "%s(): Encoding to B64.\n", who);
        zmBase64EncodeFile(png.c_str(), txt.c_str());
        std::unique_ptr<char, decltype(&std::free)> b64(zmFileReadAlloc(txt.c_str(), cmd->errorText),
                                                        &std::free);
        if (b64)
            zmCmdSetDynamic(cmd, b64.get());
        zmStrCopyN(cmd->status, "SUCCESSPNG", sizeof cmd->status);
    }
    zmFileDelete(png.c_str());
    zmFileDelete(txt.c_str());
    zmFileDelete(path.c_str());
}

} // namespace

void zmCmdSetBmpConverter(int (*convert)(const char *bmpPath, const char *pngPath))
{
    g_convert = convert;
}

void zmCmdSpecialCases(zmCmd *cmd)
{
    specialCases(cmd, "zmCmdSpecialCases");
}

void zmCmdAddonSpecialCases(zmCmd *cmd)
{
    specialCases(cmd, "zmCmdAddonSpecialCases");
}

void zmCmdCustomScript(zmCmd *cmd)
{
    const char *h = "zmCmdCustomScript";
    startScript(cmd, h);
    std::string script, parameters;
    if (!zmHandlerParam(cmd, h, "Script", &script) || !zmHandlerParam(cmd, h, "Parameters", &parameters))
        return zmHandlerEnd(cmd, h);
    if (script.empty())
        zmHandlerMissing(cmd, h, "Script");
    else
        runScript(cmd, {h, "Custom", ScriptKind::Custom}, zmHomePath("custom"), script, parameters);
    zmHandlerEnd(cmd, h);
}

void zmCmdProductScript(zmCmd *cmd)
{
    const char *h = "zmCmdProductScript";
    startScript(cmd, h);
    std::string script, product, parameters;
    if (!zmHandlerParam(cmd, h, "Script", &script) || !zmHandlerParam(cmd, h, "Product", &product) ||
        !zmHandlerParam(cmd, h, "Parameters", &parameters, ZM_PARAM_TEXT_MAX))
        return zmHandlerEnd(cmd, h);
    if (script.empty() || product.empty()) {
        zmHandlerMissing(cmd, h, script.empty() ? "Script" : "Product");
        return zmHandlerEnd(cmd, h);
    }
    zmDebugLog2(cmd->log, "zmCmdProductScript(): Product: '%s'\n", product.c_str());
    zmDebugLog2(cmd->log, "zmCmdProductScript(): Script: '%s'\n", script.c_str());
    zmCmdParameterLogWithProtection(cmd->log, parameters.c_str());
    std::string folder = zmHomePath(".." ZM_PATH_SEP_STR + product);
    if (!plainFolderName(product) || !zmPathExists((folder + ZM_PATH_SEP_STR "manifest").c_str())) {
        zmCmdSetResult(cmd, "The product containing this script is not installed yet.");
        zmDebugLog2(cmd->log, "zmCmdProductScript(): Product is not installed yet.\n");
        return zmHandlerEnd(cmd, h);
    }
    runScript(cmd, {h, "Product", ScriptKind::Product}, folder, script, parameters);
    zmHandlerEnd(cmd, h);
}

void zmCmdAddon(zmCmd *cmd)
{
    const char *h = "zmCmdAddon";
    startScript(cmd, h);
    std::string script, addon, parameters;
    if (!zmHandlerParam(cmd, h, "Script", &script) || !zmHandlerParam(cmd, h, "Addon", &addon) ||
        !zmHandlerParam(cmd, h, "Parameters", &parameters, ZM_PARAM_TEXT_MAX))
        return zmHandlerEnd(cmd, h);
    if (script.empty() || addon.empty()) {
        zmHandlerMissing(cmd, h, script.empty() ? "Script" : "Addon");
        return zmHandlerEnd(cmd, h);
    }
    zmDebugLog2(cmd->log, "zmCmdAddon(): Addon: '%s'\n", addon.c_str());
    zmDebugLog2(cmd->log, "zmCmdAddon(): Addon Script: '%s'\n", script.c_str());
    zmCmdParameterLogItems(cmd->log, "zmCmdAddon", "Addon Script Parameters", parameters.c_str());
    std::string dir;
    if (!zmAddonDir(addon.c_str(), &dir)) {
        std::string text = "Add-on '" + addon + "' is not installed on this robot.";
        zmCmdSetResult(cmd, text);
        zmDebugLog2(cmd->log, "zmCmdAddon(): %s\n", text.c_str());
        return zmHandlerEnd(cmd, h);
    }
    zmDebugLog2(cmd->log, "zmCmdAddon(): Addon Dir: '%s'\n", dir.c_str());
    runScript(cmd, {h, "Addon", ScriptKind::Addon}, zmHomePath("addon" ZM_PATH_SEP_STR + dir), script,
              parameters);
    zmHandlerEnd(cmd, h);
}

void zmCmdOsCmd(zmCmd *cmd)
{
    static const struct {
        const char *opCode, *program;
    } kPrograms[] = {
        {"netstat", "netstat"}, {"ipconfig", "ipconfig"}, {"citrix qfarm", "qfarm"}, {"who", "qwinsta"}};
    const char *program = nullptr;
    for (const auto &p : kPrograms)
        if (cmd->opCode && std::strcmp(cmd->opCode, p.opCode) == 0)
            program = p.program;
    if (!program)
        return;
    const char *h = "zmCmdOsCmd";
    zmDebugLog2(cmd->log, "zmCmdOsCmd(): Start\n");
    zmDebugLog2(cmd->log, "zmCmdOsCmd(): OS Command: '%s'\n", program);
    zmDebugLog2(cmd->log, "zmCmdOsCmd(): Parameters: '%s'\n", zmCmdParamsMasked(cmd->parameters).c_str());
    std::string options;
    if (!zmHandlerParam(cmd, h, "Options", &options))
        return zmHandlerEnd(cmd, h);
    std::string line = program;
    if (!options.empty()) {
        zmDebugLog2(cmd->log, "zmCmdOsCmd(): Options: '%s'\n", options.c_str());
        if (options.find_first_of("|<>") != std::string::npos) {
            zmCmdSetResult(cmd, "Options cannot contain '|', '<', nor a '>'.");
            zmDebugLog2(cmd->log, "zmCmdOsCmd(): Options cannot contain '|', '<', nor '>'.\n");
            return zmHandlerEnd(cmd, h);
        }
        line += " " + options;
    }
    std::string out = zmCmdOutputFile(cmd);
    cmd->errorText[0] = '\0';
    if (zmRunTaskWithTimeout(line.c_str(), nullptr, out.c_str(), cmd->errorText, nullptr,
                             zmHandlerTimeout(cmd))) {
        zmPlatSleep(1000);
        std::string text;
        if (readOutput(cmd, &text))
            zmCmdSetDynamic(cmd, text);
        else
            zmCmdSetResult(cmd, std::string("No output given from '") + program + "'.");
    } else if (cmd->errorText[0]) {
        zmCmdSetResult(cmd, std::string("Error running OS command '") + program + "'.\n" + cmd->errorText);
    } else {
        zmCmdSetResult(cmd, std::string("Unknown error running OS command '") + program + "'.");
    }
    zmHandlerEnd(cmd, h);
}
