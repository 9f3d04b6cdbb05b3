// The administration commands that each run one fixed script of home/scripts
// under the console script host: event and text logs, file and folder sizes,
// accounts, terminal-server sessions, the firewall and the Citrix queries.
// Every one follows the error-first rule of outside programs.
//   zmCmdEventLog, zmCmdTextLog, zmCmdSize, zmCmdAccounts, zmCmdTermServer,
//   zmCmdScriptGeneric (firewall), zmCmdCitrix
#pragma once

#include "robot/cmdlist.h"

void zmCmdEventLog(zmCmd *cmd);
void zmCmdTextLog(zmCmd *cmd);
void zmCmdSize(zmCmd *cmd);
void zmCmdAccounts(zmCmd *cmd);
void zmCmdTermServer(zmCmd *cmd);
void zmCmdScriptGeneric(zmCmd *cmd);
void zmCmdCitrix(zmCmd *cmd);
