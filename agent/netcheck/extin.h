// Extension input files: what an extension program reports, as lines in
// "*.in" files of its input folder, turned into data points of the
// extension's queue "ext/<ext>/data" after each job of a client.
//   zmExtInFilesProcess    one input pass of a client: every file, then the
//                          collected meta, trend and profile points
//   zmExtInFileValid, zmParseInFile   one file: its check and its lines
//   zmExtParseAlarm/Clear/Meta/Profile/Trend/UpdateList   one line each;
//                          1 accepted, 0 rejected with its logged reason
//   zmExtCollectedFlush    the collected points queued, the lists emptied
//   zmExtUnescape, zmExtDpIdMake      the helpers of the format
//   zmExtSetDpWriter       where the points go (fuzzing collects them)
// A line is the letter of its type, then TAB-separated fields (a TAB after a
// backslash does not separate): B begin, E end, A alarm, C clear, M meta,
// P profile, T trend, z update-list text.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>

struct zmExtClientRec;

// The longest line read whole (the rest is read as further lines), and the
// length from which a line is not shown in the log.
constexpr size_t ZM_EXT_IN_LINE_MAX = 20238;
constexpr size_t ZM_EXT_IN_LOG_MAX = 20000;

void zmExtInFilesProcess(zmExtClientRec *client);
// The first line begins with B and a later one with E; the file is read from
// its start again afterwards.
int zmExtInFileValid(FILE *f);
int zmParseInFile(zmExtClientRec *client, FILE *f);

// internal: a run-error line of the worker; its id (a 14-digit alarm id) is
// neither limited nor prefixed with the extension name.
int zmExtParseAlarm(zmExtClientRec *client, const std::string &line, int internal);
int zmExtParseClear(zmExtClientRec *client, const std::string &line, int internal);
int zmExtParseMeta(zmExtClientRec *client, const std::string &line);
int zmExtParseProfile(zmExtClientRec *client, const std::string &line);
int zmExtParseTrend(zmExtClientRec *client, const std::string &line);
int zmExtParseUpdateList(zmExtClientRec *client, const std::string &line);

// The meta point, then the trend and the profile points of what the parsed
// lines collected; then the three lists emptied.
void zmExtCollectedFlush(zmExtClientRec *client);

// Writes one point of an extension, with zmLogDpForExt's arguments.
using zmExtDpWriter = int (*)(const char *id, time_t t, char type, int len, const char *payload,
                              const char *extName);
// NULL, the start: the extension's queue (zmLogDpForExt).
void zmExtSetDpWriter(zmExtDpWriter writer);

// "\\", "\n" and "\t" (backslash pairs) to a backslash, a line feed and a TAB.
std::string zmExtUnescape(const std::string &text);
// The id of a new data point of the extension: the local time, one second
// later while "ext/<ext>/data/<id><letter>.dat" exists. id holds 15 bytes.
void zmExtDpIdMake(const std::string &ext, char fileLetter, char *id);
