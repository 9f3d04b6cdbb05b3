// Small state files in the home that record when something was last done or
// is next due, and the heartbeat files that show a thread lives.
//
//   zmStateStamp          "state/<name>.sta": the local time of the event
//   zmDueTimeWrite/Read   "state/trend.sta" ('T'), "state/profile.sta" ('F'),
//                         "state/trendEventLog.sta" ('E'): epoch seconds
//   zmHeartbeatFileTouch  "touched" into a heartbeat file, at most once a minute
//
// Files are written whole (temporary file and rename).
#pragma once

#include <ctime>
#include <string>

#include "zm/platform/platform.h"

// Heartbeat files of the communication and collection threads (below the home).
#define ZM_HB_COM "tmp" ZM_PATH_SEP_STR "com.hb"
#define ZM_HB_COLLECT "tmp" ZM_PATH_SEP_STR "collect.hb"

// "Thu, Jan 04, 2024 at 13:05:09" of the local time t, in English.
std::string zmStateStampText(time_t t);
// Writes the current time stamp into "<home>/state/<name>.sta"; 1 on success.
int zmStateStamp(const char *name);

// Replaces the due-time file of the type with "%ld"; 0 for an unknown type or
// when the file cannot be written.
int zmDueTimeWrite(time_t due, char type);
// The number on the first line of the due-time file; 0 when it is missing or
// does not start with a number.
time_t zmDueTimeRead(char type);

// Rewrites the heartbeat file (relative to the home, or absolute) with
// "touched" when *next is due or -1, then sets *next a minute ahead. Calls
// for one file (one thread's) within one second are spread apart
// (zmTimeAfter); calls for other files do not wait on each other. A clock
// that stays behind the last call even after that wait touches at once.
// 1 when the file was written.
int zmHeartbeatFileTouch(time_t *next, const char *path);
// For tests: forget the last heartbeat times.
void zmHeartbeatReset();
