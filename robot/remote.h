// Remote control: the VNC server of the remote-control package (products\C6
// beside the robot's home) and one tunnel client proxy per session.
//   zmCmdRemoteControlInit   the "rc" mutex, the session list, remotecontrol.dbg
//   zmCmdRemoteControl       the handler of rc-start, rc-stop and rc-reset
//   zmRcStart, zmRcStop      one session's start and end (result text)
//   zmResetDefaults          the default settings file imported
//   zmRemoteControl          the set-up file pickup (main loop, every 10 s)
//   zmRcSetupPassword        the set-up file's PWD
//   zmSetSoftwareSAS         the secure-attention policy value
//   zmRcSessionAdd, zmRcSessionFind, zmRcSessionRemoveAll, zmRemoteControlLog
//   zmRcServerPath, zmRcFolder, zmRcProxyPath, zmRcSetupFile   the package's paths
//   zmRcReflectorAddress     the reflector the proxies connect to (a setting)
//   zmRcProxyArgv            a session's proxy argument vector
// Processes are found in a fresh snapshot of the process table, so that a
// server or proxy started a moment ago is ended too.
#pragma once

#include <string>
#include <vector>

#include "robot/cmdlist.h"

struct zmDebugRec;

#define ZM_RC_PROXY_IMAGE "fernclient"
#define ZM_RC_REFLECTOR_PORT "8080"

void zmCmdRemoteControlInit();
void zmCmdRemoteControl(zmCmd *cmd);
// Results go into result; 1 or 0 as the session's outcome.
int zmRcStart(zmDebugRec **log, std::string *result, const char *sid, const char *option);
int zmRcStop(zmDebugRec **log, std::string *result, const char *sid, const char *option);
int zmResetDefaults(zmDebugRec **log, std::string *result);
void zmRemoteControl();
// The PWD value of a set-up file's text (zmKeyValueLookup, 255 characters
// at most) without the line end a CR LF file leaves on it.
std::string zmRcSetupPassword(const std::string &text);
void zmSetSoftwareSAS(int on);

// 0 with "Requested SID is currently in use." while an active session of
// the SID has its proxy running; a session whose proxy ended is freed first.
int zmRcSessionAdd(const char *sid, int pid, std::string *result);
// The proxy's pid of the active session, -1 when none (or sid empty).
int zmRcSessionFind(const char *sid, int deactivate);
void zmRcSessionRemoveAll();
void zmRemoteControlLog(const char *name);

std::string zmRcServerPath();
std::string zmRcFolder();
std::string zmRcProxyPath();
std::string zmRcSetupFile();
// `ReflectorAddress` under HKLM\SOFTWARE\Tidewell\Settings, else 127.0.0.1.
std::string zmRcReflectorAddress();
std::vector<std::string> zmRcProxyArgv(const std::string &sid, int vncPort);

// Tests: sessions forgotten, the pickup timer due again, the log closed.
void zmRemoteControlReset();
