// The console frame that the programs' console modes share, and the ZIP
// tools of the agent and its updaters:
//   zmArgGetValue, zmArgIsSet   the option words of argv[1..]
//   zmConsolePause              the prompt and one character of input
//   zmConsolePrintf             a formatted line to the "-f" file or the console
//   zmConsoleResolve            a host as the connection tests take it
//   zmConsoleZip, zmConsoleUnzip  the "-zip" and "-unzip" modes
// It lives in common/ since the agent, the robot and both updaters run these
// modes, and none of them may include another program's headers.
#pragma once

#include <cstdio>
#include <string>

// The word after the first exact match of opt among argv[1..]; NULL when the
// word is absent or is the last argument.
const char *zmArgGetValue(int argc, char **argv, const char *opt);
// 1 when opt occurs among argv[1..].
int zmArgIsSet(int argc, char **argv, const char *opt);
// With pause set and no output file: the prompt, then one character of input.
void zmConsolePause(int pause, const char *outFile);
// A formatted line through zmConsoleOut.
void zmConsolePrintf(const char *outFile, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A host as the tests take it: a dotted address as it is, a name resolved
// to its first IPv4 address; 0 when it does not resolve.
int zmConsoleResolve(const std::string &host, std::string *address);

// "-zip" collects its words and writes nothing (there is no zip routine);
// "-unzip" unpacks within the unpack cap, the unpacker printing its findings.
// Both print their syntax line when the words are missing.
void zmConsoleZip(int argc, char **argv, FILE *out);
void zmConsoleUnzip(int argc, char **argv, FILE *out);
