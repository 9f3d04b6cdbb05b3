#include "robot/sessioncmds.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/home.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "robot/bmppng.h"
#include "robot/handlers.h"
#include "robot/netcmds.h"
#include "robot/params.h"
#include "robot/procsvc.h"
#include "robot/workers.h"
#include "zm/platform/clock.h"
#include "zm/platform/launch.h"
#include "zm/platform/platform.h"
#include "zm/platform/programs.h"
#include "zm/platform/winerror.h"

namespace
{

const int kVellumTries = 10;
const int kVellumPauseMs = 1000;
// CAP_SYS_BOOT of linux/capability.h.
const int kCapSysBoot = 22;

void setStatus(zmCmd *cmd, const std::string &text)
{
    zmStrCopyN(cmd->status, text.c_str(), sizeof cmd->status);
}

void deleteIfThere(const std::string &path)
{
    if (zmPathExists(path.c_str()))
        zmFileDelete(path.c_str());
}

// home/sessions/<id>/<kind>/<name>-<worker>.<ext>
std::string sessionFile(const std::string &session, const char *kind, const char *name, int worker,
                        const char *ext)
{
    return zmHomePath("sessions" ZM_PATH_SEP_STR + session + ZM_PATH_SEP_STR + kind + ZM_PATH_SEP_STR + name +
                      "-" + std::to_string(worker) + "." + ext);
}

// The request file, its folder made when the session program has not made it yet.
int writeRequest(const std::string &path, const std::string &text, char *err)
{
    char dir[4096] = "";
    zmPathGetDir(path.c_str(), dir, sizeof dir);
    if (dir[0])
        zmDirMakePath(dir);
    return zmFileWriteText(path.c_str(), text.c_str(), 0, err);
}

void captureScreen(zmCmd *cmd, const std::string &session)
{
    const int n = cmd->workerNumber;
    const std::string request = sessionFile(session, "request", "capturescreen", n, "txt");
    const std::string bmp = sessionFile(session, "result", "capturescreen", n, "bmp");
    const std::string png = sessionFile(session, "result", "capturescreen", n, "png");
    const std::string txt = sessionFile(session, "result", "capturescreen", n, "txt");
    zmDebugLog2(cmd->log, "zmCmdVellum(): Signal sent to Vellum for Capture Screen. Waiting on result.\n");
    for (const std::string *p : {&bmp, &png, &txt})
        deleteIfThere(*p);
    writeRequest(request, "", cmd->errorText);
    if (!zmWaitForFile(bmp, kVellumTries, kVellumPauseMs)) {
        setStatus(cmd, "Vellum not running for the given Session ID.");
        zmDebugLog2(cmd->log, "zmCmdVellum(): Vellum not running for the given Session ID.\n");
    } else {
        zmDebugLog2(cmd->log, "zmCmdVellum(): Converting BMP to PNG.\n");
        if (!BmpToPng(bmp.c_str(), png.c_str())) {
            zmDebugLog2(cmd->log, "zmCmdVellum(): Failed to capture screen or convert result.\n");
            setStatus(cmd, "Failed to capture screen.");
        } else {
            zmDebugLog2(cmd->log, "zmCmdVellum(): Encoding to B64.\n");
            zmBase64EncodeFile(png.c_str(), txt.c_str());
            std::unique_ptr<char, decltype(&std::free)> text(zmFileReadAlloc(txt.c_str(), cmd->errorText),
                                                             &std::free);
            if (text)
                zmCmdSetDynamic(cmd, text.get());
        }
    }
    for (const std::string *p : {&bmp, &png, &txt})
        deleteIfThere(*p);
}

void launchBrowser(zmCmd *cmd, const std::string &session)
{
    std::string url;
    if (!zmHandlerParam(cmd, "zmCmdVellum", "URL", &url))
        return;
    if (url.empty()) {
        zmHandlerMissing(cmd, "zmCmdVellum", "URL");
        return;
    }
    const int n = cmd->workerNumber;
    const std::string request = sessionFile(session, "request", "launchinternetexplorer", n, "txt");
    const std::string result = sessionFile(session, "result", "launchinternetexplorer", n, "txt");
    zmDebugLog2(cmd->log,
                "zmCmdVellum(): Signal sent to Vellum for Launch Internet Explorer. Waiting on result.\n");
    deleteIfThere(result);
    writeRequest(request, url, cmd->errorText);
    if (zmWaitForFile(result, kVellumTries, kVellumPauseMs)) {
        zmCmdSetResult(cmd, "Successfully launched Internet Explorer to URL '" + url + "'.");
        deleteIfThere(result);
    } else {
        setStatus(cmd, "Vellum not running for the given Session ID.");
        zmDebugLog2(cmd->log, "zmCmdVellum(): Vellum not running for the given Session ID.\n");
    }
}

} // namespace

int zmWaitForFile(const std::string &path, int tries, int pauseMs)
{
    for (int i = 0; i < tries; ++i) {
        if (zmPathExists(path.c_str()))
            return 1;
        zmPlatSleep(pauseMs);
    }
    return zmPathExists(path.c_str()) ? 1 : 0;
}

void zmCmdVellum(zmCmd *cmd)
{
    zmDebugLog2(cmd->log, "zmCmdVellum(): Start\n");
    zmDebugLog2(cmd->log, "zmCmdVellum(): Action: '%s'\n", cmd->opCode ? cmd->opCode : "");
    zmDebugLog2(cmd->log, "zmCmdVellum(): Parameters: '%s'\n",
                zmCmdParamsMasked(cmd->parameters ? cmd->parameters : "").c_str());
    std::string session;
    int known = zmHandlerParam(cmd, "zmCmdVellum", "Session ID", &session);
    if (known && !session.empty()) {
        zmDebugLog2(cmd->log, "zmCmdVellum(): Checking if Session ID '%s' is valid.\n", session.c_str());
        // The number names a folder: only digits, so that it can never lead elsewhere.
        std::string why = "Session ID not being used.";
        known = zmIsAllDigits(session.c_str()) && zmWtsSessionExists(session.c_str(), &why);
        if (!known) {
            setStatus(cmd, why);
            zmDebugLog2(cmd->log, "zmCmdVellum(): %s\n", why.c_str());
        }
    } else if (known) {
        zmDebugLog2(cmd->log, "zmCmdVellum(): Setting Session ID to 0 (console).\n");
        session = "0";
    }
    if (known) {
        std::string op = cmd->opCode ? cmd->opCode : "";
        if (op == "capture screen")
            captureScreen(cmd, session);
        else if (op == "launch internet explorer")
            launchBrowser(cmd, session);
    }
    zmDebugLog2(cmd->log, "zmCmdVellum(): End\n");
}

void zmCmdSendNotification(zmCmd *cmd)
{
    const char *h = "zmCmdSendNotification";
    zmHandlerStart(cmd, h);
    std::string user;
    if (!zmHandlerParam(cmd, h, "User", &user))
        return zmHandlerEnd(cmd, h);
    std::unique_ptr<char, decltype(&std::free)> message(
        zmCmdParamAlloc(cmd->parameters, "Message", cmd->encrypted), &std::free);
    if (!message || !*message) {
        zmHandlerMissing(cmd, h, "Message");
    } else if (!user.empty() && (user[0] == '-' || user[0] == '/')) {
        // msg would read it as one of its options.
        zmCmdSetResult(cmd, "Invalid parameter 'User'.");
        zmDebugLog2(cmd->log, "zmCmdSendNotification(): FAILED. Invalid parameter 'User'.\n");
    } else {
        std::string output;
        if (zmRunStartFirst(cmd, {"msg", user.empty() ? "*" : user, message.get()}, &output)) {
            if (!output.empty())
                zmCmdSetDynamic(cmd, output);
            else
                zmCmdSetResult(cmd, std::string("Message '") + message.get() + "' sent successfully.");
        } else if (cmd->errorText[0]) {
            zmCmdSetResult(cmd, std::string("Error running Send Notification.\n") + cmd->errorText);
        } else {
            zmCmdSetResult(cmd, "Unknown error running Send Notification.");
        }
    }
    zmHandlerEnd(cmd, h);
}

int zmShutdownPrivilege(std::string *why)
{
    std::ifstream status(zmPlatProcRoot() + "/self/status");
    if (!status) {
        *why = "open";
        return 0;
    }
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        if (caps & (1ULL << kCapSysBoot))
            return 1;
        break;
    }
    *why = "adjust";
    return 0;
}

void zmCmdShutdown(zmCmd *cmd)
{
    zmDebugLog2(cmd->log, "zmCmdShutdown(): Start\n");
    std::string why;
    if (!zmShutdownPrivilege(&why)) {
        zmDebugLog2(cmd->log, why == "open" ? "zmCmdShutdown(): Failed to open process.\n"
                                            : "zmCmdShutdown(): Failed to adjust privileges.\n");
        zmDebugLog2(cmd->log, "zmCmdShutdown(): End\n");
        return;
    }
    const bool reboot = cmd->opCode && std::strcmp(cmd->opCode, "reboot") == 0;
    zmDebugLog2(cmd->log, reboot ? "zmCmdShutdown(): Issuing Shutdown for Reboot.\n"
                                 : "zmCmdShutdown(): Issuing Shutdown to Power Off.\n");
    // The machine may be gone before the worker could send anything.
    zmCmdReturnResult(cmd, "Command received.", "");
    // The layer's shutdown program closes every program by force; the
    // planned-maintenance reason has no counterpart here.
    ZmLaunchSpec spec;
    spec.argv = {zmPlatProgramResolve("shutdown"), reboot ? "-r" : "-P", "now"};
    ZmLaunchResult result;
    std::string err;
    if (spec.argv[0].empty()) {
        err = zmPlatErrorText(2);
    } else if (!zmLaunchRun(spec, 60000, &result, &err)) {
        // err says why it did not start
    } else if (result.timedOut || result.exitCode != 0) {
        err = "The shutdown program ended with " + std::to_string(result.exitCode) + ".";
    }
    if (err.empty()) {
        zmDebugLog2(cmd->log, "zmCmdShutdown(): Windows accepted the command.\n");
    } else {
        zmStrCopyN(cmd->errorText, err.c_str(), sizeof cmd->errorText);
        zmDebugLog2(cmd->log, "zmCmdShutdown(): Command failed. %s\n", err.c_str());
    }
    zmDebugLog2(cmd->log, "zmCmdShutdown(): End\n");
}
