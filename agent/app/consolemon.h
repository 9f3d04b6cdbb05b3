// The console modes that run one measurement or check of the agent by hand
// and print what it found (see console.h for the frame they share).
//   collectors  zmConsolePoll, zmConsoleProfile, zmConsoleDisk
//   checks      zmConsoleIca, zmConsoleUrl, zmConsoleSnmp, zmConsolePing
//   logs        zmConsoleEventLog, zmConsoleDrWtsn
//   host        zmConsoleServices, zmConsoleIps (zmRegFileValue),
//               zmConsoleHostInfo, zmConsoleWmi (zmWmiAdapterTest)
//   texts       zmIcmpStatusText, zmConsoleIcaUsage, zmConsoleUrlUsage
#pragma once

#include <cstdio>
#include <optional>
#include <string>

void zmConsolePoll(int argc, char **argv, FILE *out);
void zmConsoleProfile(int argc, char **argv, FILE *out);
void zmConsoleDisk(int argc, char **argv, FILE *out);
void zmConsoleTimeShift(int argc, char **argv, FILE *out);
void zmConsoleIca(int argc, char **argv, FILE *out);
void zmConsoleIcaUsage(const char *program, FILE *out);
void zmConsoleUrl(int argc, char **argv, FILE *out);
void zmConsoleUrlUsage(const char *program, FILE *out);
void zmConsoleEventLog(int argc, char **argv, FILE *out);
void zmConsoleDrWtsn(int argc, char **argv, FILE *out);
void zmConsolePdh(int argc, char **argv, FILE *out);
void zmConsoleSnmp(int argc, char **argv, FILE *out);
void zmConsolePing(int argc, char **argv, FILE *out);
// The text of an echo's IP status, ending in its own line feed ("Unknown"
// for a status outside the table).
const char *zmIcmpStatusText(int status);
void zmConsoleServices(int argc, char **argv, FILE *out);
void zmConsoleIps(int argc, char **argv, FILE *out);
// A value of a registry export (regedit's or REGEDIT4's form, 8-bit or
// UTF-16LE file): the value line under the section line, continuation lines
// joined; a hex list becomes its text with every string of a multi-string
// ending in one blank (the last one's cut); a quoted text its content.
// dropQuotes also drops '"' bytes of a hex list. nullopt when absent or empty.
std::optional<std::string> zmRegFileValue(const std::string &fileText, const char *section, const char *name,
                                          int dropQuotes);
void zmConsoleHostInfo(int argc, char **argv, FILE *out);
void zmConsoleWmi(int argc, char **argv, FILE *out);
// One run of the adapter test: 1 when it printed every adapter's addresses.
int zmWmiAdapterTest(FILE *out);
