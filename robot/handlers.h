// What every command handler of the robot shares:
//   zmHandlerStart / zmHandlerEnd   the "(): Start", "Parameters" (secret
//                                   values masked) and "(): End" lines;
//                                   the end deletes the worker's output file
//   zmHandlerParam                  a parameter value whole (absent reads as
//                                   empty); one longer than its field
//                                   refuses the command
//   zmHandlerMissing                the missing-parameter result and line
//   zmHandlerCaseSwitch             "Case Sensitive?" with the command's default
//   zmHandlerCompile                a Regex compiled with the case choice
//   zmCmdOutputFile                 home\tmp\<worker>.out
//   zmCmdSetResult                  the static result, valid UTF-8 cut at its
//                                   size on a character boundary
//   zmCmdSetDynamic                 the dynamic result (a copy, valid UTF-8)
//   zmScriptNameIsSafe              the script-name rule of server names
//   zmRunAdminScript                an outside program, error-first rule
//   zmRobotHandlersConnect          every handler of the table to its names
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/regex.h"
#include "robot/cmdlist.h"

#define ZM_SCRIPT_NAME_TEXT                                                                                  \
    "The script name cannot start with a '.' or a '\\', nor can it contain a ':' or '..' anywhere in its "   \
    "path."

void zmHandlerStart(zmCmd *cmd, const char *handler, int logParameters = 1);
void zmHandlerEnd(zmCmd *cmd, const char *handler);
// The fields of the parameter values: 255 characters unless a handler's
// command names another.
constexpr size_t ZM_PARAM_VALUE_MAX = 255;
constexpr size_t ZM_PARAM_TEXT_MAX = 4095; // a script's Parameters, PARAMS
constexpr size_t ZM_PARAM_SERVICE_MAX = 99;
// 1 and the value; 0 when it is longer than limit: the result "Parameter
// '<name>' is longer than <limit> characters." and the line "<handler>():
// FAILED. ..." are set, and the handler runs nothing.
int zmHandlerParam(zmCmd *cmd, const char *handler, const char *name, std::string *value,
                   size_t limit = ZM_PARAM_VALUE_MAX);
// Sets "Missing parameter '<name>'." and logs "<handler>(): FAILED. ...".
void zmHandlerMissing(zmCmd *cmd, const char *handler, const char *name);
// 1 with case, 0 caseless. A given value is logged under logName.
int zmHandlerCaseSwitch(zmCmd *cmd, const char *logName, int byDefault);
// The worker's time-out of outside programs: 30 s, 600 s when async.
int zmHandlerTimeout(const zmCmd *cmd);
std::string zmCmdOutputFile(const zmCmd *cmd);
void zmCmdSetResult(zmCmd *cmd, const std::string &text);
void zmCmdSetDynamic(zmCmd *cmd, const std::string &text);
int zmScriptNameIsSafe(const char *name);
// Runs argv (each element one argument) in workDir with the worker's output
// file and the given time-out: the error text, else the output as the
// dynamic result, else failureText. The output file is deleted afterwards.
void zmRunAdminScript(zmCmd *cmd, const std::vector<std::string> &argv, const std::string &workDir,
                      int timeoutSeconds, const char *failureText, const char *handler);
// The output of argv (or "" with err set when it could not run or timed out).
int zmRunCapture(zmCmd *cmd, const std::vector<std::string> &argv, const std::string &workDir,
                 int timeoutSeconds, std::string *output);
void zmRobotHandlersConnect();
