// The console tools of tdwlrmr: each tests one piece of the robot on this
// machine, prints its result through zmConsoleOut (the "-f" file: the first
// write replaces it, later ones append; else the console) and ends. The
// program's name in their texts is "tdwlrobot". Every tool takes the whole
// argument vector (argv[1] is the option word; its own options follow).
//   identity   zmRobotConsoleHostname, zmRobotConsoleComputer, zmRobotConsoleRobotId
//   state      zmRobotConsoleSummary, zmRobotConsoleCommands, zmRobotConsoleTs,
//              zmRobotConsoleServices, zmRobotConsoleVnc
//   process    zmRobotConsoleTermApp (-termapp), zmTerminateGracefully
//   command    zmRobotConsoleCmd (-c)
//   network    zmRobotConsoleWol, zmRobotConsolePortCheck
//   screen     zmRobotConsoleCapture
//   web        zmRobotConsoleTestWeb, zmRobotConsoleUrl, zmRobotConsoleRegLocal
//              (consoleweb.cpp), with the proxy options zmRobotConsoleProxy
#pragma once

#include <cstdint>

#include <cstdio>

// The word after the first exact match of opt from argv[2] on (the tool's
// own options); NULL when absent or last.
const char *zmRobotArg(int argc, char **argv, const char *opt);
int zmRobotArgIsSet(int argc, char **argv, const char *opt);
// The "-f" file, NULL for the console.
const char *zmRobotOutFile(int argc, char **argv);

void zmRobotConsoleHostname(int argc, char **argv, FILE *out);
void zmRobotConsoleComputer(int argc, char **argv, FILE *out);
void zmRobotConsoleRobotId(int argc, char **argv, FILE *out);
void zmRobotConsoleSummary(int argc, char **argv, FILE *out);
void zmRobotConsoleCommands(int argc, char **argv, FILE *out);
void zmRobotConsoleTs(int argc, char **argv, FILE *out);
void zmRobotConsoleServices(int argc, char **argv, FILE *out);
void zmRobotConsoleVnc(int argc, char **argv, FILE *out);
// Ends a process gracefully: a close request to each of its windows, up to
// waitMs for it to end, then termination. 0 failed, 1 ended, 2 terminated.
int zmTerminateGracefully(uint32_t pid, int64_t waitMs);
void zmRobotConsoleTermApp(int argc, char **argv, FILE *out);
void zmRobotConsoleCmd(int argc, char **argv, FILE *out);
void zmRobotConsoleWol(int argc, char **argv, FILE *out);
void zmRobotConsolePortCheck(int argc, char **argv, FILE *out);
void zmRobotConsoleCapture(int argc, char **argv, FILE *out);

// -ps server, -pp port and -pa credentials; the last two only with -ps.
void zmRobotConsoleProxy(int argc, char **argv);
void zmRobotConsoleTestWeb(int argc, char **argv, FILE *out);
void zmRobotConsoleUrl(int argc, char **argv, FILE *out);
void zmRobotConsoleRegLocal(int argc, char **argv, FILE *out);
