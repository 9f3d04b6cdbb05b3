// The byte layouts of the alarm ('A'), reboot alarm ('g'), status ('S') and
// internal-alert ('m') data points, and their builders. The server reads
// them line by line: every line feed and empty line is part of the format.
//   zmTimeText                  the 14-digit local time text of a DP
//   zmPacketHead                the head lines every packet starts with
//   zmAlarmItemLine             an alarm or status item line
//   buildAlarmHeader / PollPkt / Pkt   the alarm packet
//   zmAlarmClearText            a clear of one alarm
//   zmLogStatusDp               queue a status text
//   zmRebootAlarm               the reboot alarm and its empty diagnostic
//   zmAlarmStatusUpdateDP       the hourly all-clear
// The internal alert ('m', one meta column) is zmInternalAlert of the agent
// start-up (agent/core/startup.h), which the library below it also calls.
// Heap texts are freed with zmFreeMemory.
#pragma once

#include <ctime>
#include <string>

// "%Y%m%d%H%M%S" of the local time t into out (15 bytes). out.
char *zmTimeText(time_t t, char *out);

// The head lines: client id and VarID; with an id also the id and the two
// time texts.
std::string zmPacketHead();
std::string zmPacketHead(const char *id, const char *t1, const char *t2);

// "[instance] name", "name [instance]" or "name".
std::string zmAlarmItemLine(const char *name, const char *instance, int instanceFirst);

char *buildAlarmHeader(const char *id, const char *t1, const char *t2);
// One block per alarm record raised under id; the caller holds "alarmList".
char *buildAlarmPollPkt(const char *id);
char *buildAlarmPkt(const char *head, const char *pollLines, const char *procLines, const char *serviceLines,
                    const char *portLines, const char *allowedLines);

// Client id, VarID, id, t1, t2, class, item line, empty line.
std::string zmAlarmClearText(const char *id, const char *t1, const char *t2, int type, const char *name,
                             const char *instance, int instanceFirst);
// Queues text as 'S' under a new status id of now. The spool writer's result.
int zmLogStatusDp(const char *text);

// The reboot alarm 'g' (reason NULL or empty: none) and its empty 'D' under
// one fresh alarm id of t. 1 when both were written.
int zmRebootAlarm(time_t t, const char *reason);

void zmAlarmStatusUpdateDP();
