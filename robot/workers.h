// The robot's ten workers and what they do with a command:
//   zmRobotInit             robot.dbg and the pool (zmRobotTheadPoolCreate)
//   zmRobotDispatch         a command to the lowest free worker
//   zmRobotWorkersBusy      how many workers hold a command
//   robotWorkerThread       one worker's loop
//   zmRobotRunCommand       a worker's steps for one command
//   zmInternalCommand       the server's internal codes
//   zmCmdAnswerNotRun       the result of a command that was not run
//   zmCmdResultStatus       "TDWL_STATUS=" of a result into the status
//   zmCmdReturnResult       status and result to the server (returnResult)
//   zmRobotSetHandler       connects a table name to its handler
//   zmRobotBanSet / zmRobotBanClear / zmRobotBanned   the ban mark
#pragma once

#include <string>

#include "robot/cmdlist.h"

#define ZM_ROBOT_WORKERS 10

using zmCmdHandler = void (*)(zmCmd *cmd);

int zmRobotInit(char *err);
int zmRobotDispatch(zmCmd *cmd);
// Tests: the robot thread hands commands to this instead (NULL: the pool).
void zmRobotSetDispatcher(int (*dispatch)(zmCmd *cmd));
int zmRobotDispatchNow(zmCmd *cmd);
int zmRobotWorkersBusy();
void robotWorkerThread(int index);
void zmRobotRunCommand(zmCmd *cmd);
int zmInternalCommand(const char *opCode, zmDebugRec **log);
// 1 for one of the internal codes (which answer nothing).
int zmInternalCommandIs(const char *opCode);
// A command of a reply that no record was taken for, answered with result
// (status "SUCCESS") as a worker answers one that is refused; nothing for a
// command a worker would not answer (no server proof, an internal code, a
// challenge without a proof). 1 when the server took the result, 0 when
// nothing was sent, -1 when the server did not take it.
int zmCmdAnswerNotRun(const char *serverAuth, const char *clientChallenge, const char *opCode,
                      const char *commandId, const char *result, zmDebugRec **log);
void zmCmdResultStatus(zmCmd *cmd, std::string *result);
// 1 when the server answered 200, else 0 (logged).
int zmCmdReturnResult(zmCmd *cmd, const char *resultString, const char *resultArray);
// The envelope of returnResult (its texts escaped).
std::string zmCmdResultEnvelope(const char *clientAuth, const char *status, const char *commandId,
                                const char *robotId, const char *resultString, const char *resultArray);
void zmRobotSetHandler(const char *name, zmCmdHandler handler);
void zmRobotBanSet();
int zmRobotBanClear(); // 1 when it was set
int zmRobotBanned();
