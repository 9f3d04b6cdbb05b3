// Commands about the robot and the products beside it, and the -getgroups
// console tool:
//   zmCmdRobotRestart    the restart request (the worker then ends the robot)
//   zmCmdRobotSummary    version, OS id, up-to-date state, pid and memory
//   zmCmdBeta, zmBetaSummary   the sister product's beta switch
//   zmCmdKs, zmKsSummary       the monitoring agent and gateway on this machine
//   zmGetGroups, zmGetGroupsParse   the server's groups of a login
#pragma once

#include <cstdio>
#include <string>

#include "robot/cmdlist.h"

void zmCmdRobotRestart(zmCmd *cmd);
void zmCmdRobotSummary(zmCmd *cmd);
void zmCmdBeta(zmCmd *cmd);
std::string zmBetaSummary();
void zmCmdKs(zmCmd *cmd);
std::string zmKsSummary();
// The console tool: arguments of the robot's command line.
void zmGetGroups(int argc, char **argv, FILE *out);
// 1 and the text of the reply's first string element (unescaped), else 0 with the error.
int zmGetGroupsParse(const char *reply, std::string *groups, std::string *err);
