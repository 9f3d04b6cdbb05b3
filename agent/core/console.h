// The console modes of ksagent: one test or tool run on the main thread,
// fixed texts printed (the agent manager reads several of them), exit code 0.
//   frame        zmArgGetValue, zmArgIsSet, zmConsolePause, zmConsolePrintf,
//                zmConsoleResolve, zmConsoleInstalledPath
//   link/config  zmConnectTest, zmConsoleConnect, zmConsoleIsConnect,
//                zmConsoleGwInfo, zmConsoleMeta, zmConsoleLoadCfg,
//                zmMiscCfgPrint, zmConsoleConfig, zmConsoleExclude,
//                zmConsoleExt, zmConsoleKuid, zmConsoleLmi, zmConsoleSupport
//   tools        zmConsoleZip, zmConsoleUnzip, zmConsoleKill,
//                zmConsoleTimeConvert, zmConsoleChksum, zmConsoleB64,
//                zmConsoleOverride, zmConsoleLocale, zmConsoleTask
//   monitors     zmConsolePoll, zmConsoleProfile, zmConsoleDisk, ...
//                (consolemon.cpp)
//   management   zmConsoleManagement (consolemgmt.cpp)
// Every mode takes the whole argument vector (argv[1] is the option word);
// lines said to go to standard output go to `out`, the others through
// zmConsoleOut to the "-f" file or the console.
#pragma once

#include <cstdio>
#include <string>

// --- frame -------------------------------------------------------------------
// The word after the first exact match of opt among argv[1..]; NULL when the
// word is absent or is the last argument.
const char *zmArgGetValue(int argc, char **argv, const char *opt);
// 1 when opt occurs among argv[1..].
int zmArgIsSet(int argc, char **argv, const char *opt);
// With pause set and no output file: the prompt, then one character of input.
void zmConsolePause(int pause, const char *outFile);
// A host as the tests take it: a dotted address as it is, a name resolved
// to its first IPv4 address; 0 when it does not resolve.
int zmConsoleResolve(const std::string &host, std::string *address);
// A name in the installed agent's home (`home_dir` of its service key, else
// the agent home) for the "-z" options.
std::string zmConsoleInstalledPath(const char *name);
// The installed agent's `home_dir` ("" when missing) and agent type (else
// "StandardServer"), read once: a console mode never waits out the
// registry's retries for a value that is simply absent.
std::string zmConsoleInstalledHome();
std::string zmConsoleAgentType();
// A formatted line through zmConsoleOut.
void zmConsolePrintf(const char *outFile, const char *format, ...) __attribute__((format(printf, 2, 3)));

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
void zmConsoleZip(int argc, char **argv, FILE *out);
void zmConsoleUnzip(int argc, char **argv, FILE *out);
void zmConsoleKill(int argc, char **argv, FILE *out);
void zmConsoleTimeConvert(int argc, char **argv, FILE *out);
void zmConsoleChksum(int argc, char **argv, FILE *out);
void zmConsoleB64(int argc, char **argv, FILE *out);
void zmConsoleOverride(int argc, char **argv, FILE *out);
void zmConsoleLocale(int argc, char **argv, FILE *out);
void zmConsoleTask(int argc, char **argv, FILE *out);
