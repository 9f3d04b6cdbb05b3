// The robot's process and service queries and the commands built on them.
// Processes come from the sampler's list (under "poll"); killing ends the
// whole tree of each match; pid 1 is never ended (its tree is every process).
//   zmProcessKill                every process of a name; count, -1 empty list
//   zmProcessKillPid             one process by id; 1, 0 not found, -1 empty,
//                                ZM_KILL_REFUSED for pid 1
//   zmProcessKillPidWithCheck    by id when its name matches
// A name given is compared with the listed ones through zmWinNameKey.
//   zmProcessInformation         a process's memory in KB
//   zmProcessListTable           the process table (zmProcessList of the table)
//   zmProcessSortByName          the sampler's list by lower-case name
//   zmProcessUserDomain          a record's owner as user and domain
//   zmServicesPkt                the service table, normal or mobile form
//   zmServiceStartTypeText, zmRobotServiceStateText   words or codes
//   zmServiceListPrint           the console tool's list
//   zmWtsSessionExists           a session number of the layer's list
//   zmCloseWindowsOfProcess      a close request to each window of a process
//   zmNetstatRefresh, zmNetstatIsPortListening, zmNetstatListPortListening
//   zmCmdProcess, zmCmdService   the handlers
#pragma once

#include <string>

#include "common/regex.h"
#include "robot/cmdlist.h"

struct zmProcessRec;

constexpr int ZM_KILL_REFUSED = -2;
#define ZM_KILL_REFUSED_TEXT "PID 1 is a system process and cannot be killed."

int zmProcessKill(const char *name);
int zmProcessKillPid(long pid, std::string *name);
int zmProcessKillPidWithCheck(long pid, const char *name);
int zmProcessInformation(long pid, long *memoryKb);
// 1 and the table, or 0 and the error text.
int zmProcessListTable(const zmRegEx *re, std::string *table, std::string *err);
// Caller holds "poll".
void zmProcessSortByName();
void zmProcessUserDomain(const zmProcessRec *rec, std::string *user, std::string *domain);

// 1 and the text, 0 when nothing matched (or the pattern does not compile).
int zmServicesPkt(const char *pattern, int caseSensitive, int iPhone, std::string *text);
std::string zmServiceStartTypeText(int startType, int codeForm);
std::string zmRobotServiceStateText(unsigned long state, int codeForm);
std::string zmServiceListPrint();

void zmCmdProcess(zmCmd *cmd);
void zmCmdService(zmCmd *cmd);

// 1 when a terminal-services session of that number exists (session 0 is
// the console, live utmp logins follow from 1); else 0 with "Failed to
// enumurate sessions." or "Session ID not being used.".
int zmWtsSessionExists(const char *sessionId, std::string *err);

// The graceful close of a program: asks every top-level window of pid to
// close; 1 with the number asked, 0 with the error text (no display).
int zmCloseWindowsOfProcess(unsigned long pid, int *posted, std::string *err);

// The connection table of the agent library under "netstat".
void zmNetstatRefresh();
// 1 when a row in use has that local port, the protocol (udp 1) and LISTEN.
int zmNetstatIsPortListening(int port, int udp);
// "TCP %d\n" / "UDP %d\n" per listening row into lines; the text says
// "Listening port list returned." or "No ports listening.".
void zmNetstatListPortListening(std::string *text, std::string *lines);
