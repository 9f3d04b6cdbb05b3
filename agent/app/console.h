// The console modes of ksagent: one test or tool run on the main thread,
// fixed texts printed (the agent manager reads several of them), exit code 0.
//   frame        zmConsoleInstalledPath (the option readers, the pause,
//                zmConsolePrintf and the ZIP tools: common/console.h)
//   link/config  zmConnectTest, zmConsoleConnect, zmConsoleIsConnect,
//                zmConsoleGwInfo, zmConsoleMeta, zmConsoleLoadCfg,
//                zmMiscCfgPrint, zmConsoleConfig, zmConsoleExclude,
//                zmConsoleExt, zmConsoleKuid, zmConsoleLmi, zmConsoleSupport
//   tools        zmConsoleKill,
//                zmConsoleTimeConvert, zmConsoleChksum, zmConsoleB64,
//                zmConsoleOverride, zmConsoleLocale, zmConsoleTask
//   monitors     zmConsolePoll, zmConsoleProfile, zmConsoleDisk, ...
//                (consolemon.cpp)
//   management   zmConsoleManagement (consolemgmt.cpp)
// Every mode takes the whole argument vector (argv[1] is the option word);
// lines said to go to standard output go to `out`, the others through
// zmConsoleOut to the "-f" file or the console.
// In the top layer (agent/app) since the modes run the core, the collectors
// and the checks alike.
#pragma once

#include <cstdio>
#include <string>

#include "common/console.h"

// --- frame -------------------------------------------------------------------
// The option readers, the pause, zmConsolePrintf, zmConsoleResolve and the
// ZIP tools are common/console.h.
// A name in the installed agent's home (`home_dir` of its service key, else
// the agent home) for the "-z" options.
std::string zmConsoleInstalledPath(const char *name);
// The installed agent's `home_dir` ("" when missing) and agent type (else
// "StandardServer"), read once: a console mode never waits out the
// registry's retries for a value that is simply absent.
std::string zmConsoleInstalledHome();
std::string zmConsoleAgentType();

// --- link and configuration ---------------------------------------------------
// The connection test. host empty / port < 1 / varId empty / customerId empty
// keep the values of remote.cfg; agentType NULL is "StandardServer";
// shortPacket 1 leaves the agent type out of the test payload.
void zmConnectTest(const char *version, const char *host, int port, const char *varId, const char *customerId,
                   const char *outFile, const char *agentType, int shortPacket);
void zmConsoleConnect(int argc, char **argv, FILE *out);
void zmConsoleIsConnect(int argc, char **argv, FILE *out);
void zmConsoleGwInfo(int argc, char **argv, FILE *out);
void zmConsoleMeta(int argc, char **argv, FILE *out);
// Loads a monitoring configuration for a console mode: 1, or 0 with the
// text to print in *err.
int zmConsoleLoadCfg(const char *path, int needRemoteCfg, std::string *err);
void zmMiscCfgPrint(const char *outFile);
void zmConsoleConfig(int argc, char **argv, FILE *out);
void zmConsoleExclude(int argc, char **argv, FILE *out);
// `-ext add|del|mod|list|menu|run`: the connection file read, nothing printed.
void zmConsoleExt(int argc, char **argv, FILE *out);
void zmConsoleKuid(int argc, char **argv, FILE *out);
void zmConsoleLmi(int argc, char **argv, FILE *out);
void zmConsoleSupport(int argc, char **argv, FILE *out);

// --- maintenance tools ------------------------------------------------------
void zmConsoleKill(int argc, char **argv, FILE *out);
void zmConsoleTimeConvert(int argc, char **argv, FILE *out);
void zmConsoleChksum(int argc, char **argv, FILE *out);
void zmConsoleB64(int argc, char **argv, FILE *out);
void zmConsoleOverride(int argc, char **argv, FILE *out);
void zmConsoleLocale(int argc, char **argv, FILE *out);
void zmConsoleTask(int argc, char **argv, FILE *out);
