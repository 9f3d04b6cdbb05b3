// The robot's network commands and the routines the console tools share:
//   zmPortCheckRec, zmPortCheckInit, zmPortCheck   one timed TCP connect
//   zmWakeOnLanSend                                the magic packet of a MAC
//   zmWakeOnLanSetTarget                           where it goes (tests)
//   zmUrlHost                                      the host part of a URL
//   zmRunStartFirst                                an outside program whose
//                                                  output counts once started
//   zmCmdPing, zmCmdTraceRoute, zmCmdPortCheck, zmCmdPortListening,
//   zmCmdUrl, zmCmdWakeOnLan                       the handlers
#pragma once

#include <string>
#include <vector>

#include "robot/cmdlist.h"

// A connect that no one answers fails after about Windows' 21 s, not Linux's
// two minutes.
#define ZM_PORT_CHECK_CONNECT_MS 21000

struct zmPortCheckRec {
    std::string destination; // dotted address
    std::string hostName;
    int port = 0;
    int connectTime = 0; // ms
    std::string error;
};

void zmPortCheckInit(zmPortCheckRec *rec);
// 1 with the connect time; 0 with "Error creating socket (%d)" or "Error in
// connecting to %s:%d. %s" in the record, after a pause of 1 s.
int zmPortCheck(zmPortCheckRec *rec);

// 1 when the 102-byte packet went out (six 0xFF, the address 16 times);
// 0 with "Invalid MAC Address.", "socket() failed.", "setsockopt() failed."
// or "Error sending pkt.". ":" and blanks separate like "-".
int zmWakeOnLanSend(const char *mac, std::string *err);
// 255.255.255.255 port 9 unless a test points it elsewhere ("" restores).
void zmWakeOnLanSetTarget(const std::string &address, int port);

// Without a leading "http://" or "https://", up to the first ':' or '/'.
std::string zmUrlHost(const std::string &url);

// Runs argv (each element one argument) with the worker's output file and
// time-out. 1 when the program started, with its output (also after a
// time-out) in *output, "" when none could be read; 0 with the error text in
// the record. The output file is deleted afterwards.
int zmRunStartFirst(zmCmd *cmd, const std::vector<std::string> &argv, std::string *output);

void zmCmdPing(zmCmd *cmd);
void zmCmdTraceRoute(zmCmd *cmd);
void zmCmdPortCheck(zmCmd *cmd);
void zmCmdPortListening(zmCmd *cmd);
void zmCmdUrl(zmCmd *cmd);
void zmCmdWakeOnLan(zmCmd *cmd);
