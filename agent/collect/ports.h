// The two port monitors over the netstat table (netstat.h) and its print:
//   zmNetstatCheck             watched ports (NC) that stop listening, or start
//                              when they are to alarm when up (switch AN)
//   zmNetstatAllowedCheck      listening TCP ports not on the allowed list (Nc,
//                              switch An)
//   zmNetstatAlarming          1 while either monitor has an open alarm
//   zmNetstatFind              an in-use row by protocol, local port and state
//   zmPortNotAllowedFind / Add the not-allowed alarms, kept for the whole run
//   zmNetstatShow / Print      the table as `-netstat` and `-support` print it
//   zmPortMonitorsConnect      the alarm engine's hooks
// Both checks take "netstat" only while they read the table: their status
// data points are queued outside it, so that "netstat" stays the inner lock.
// Their alarm lines are heap texts (zmFreeMemory) or NULL.
#pragma once

#include "agent/collect/collectcfg_entries.h"
#include "common/list.h"
#include "sysinfo/netstat.h"

char *zmNetstatCheck(zmList *ports, int alarmOn, const char *t1, const char *t2, const char *id);
char *zmNetstatAllowedCheck(zmList *allowed, int alarmOn, const char *t1, const char *t2, const char *id);
int zmNetstatAlarming();

// The caller holds "netstat".
zmNetstatRec *zmNetstatFind(int protocol, int localPort, int state);

zmPortRec *zmPortNotAllowedFind(int port, int protocol);
// A record with an open alarm raised by this check; NULL when memory ran out.
zmPortRec *zmPortNotAllowedAdd(int port, int protocol);

// Initialises the table on first use, refreshes it and prints it.
void zmNetstatShow(const char *outFile);
// The heading, one line per in-use row, "Total: %d" (outFile NULL: stdout).
void zmNetstatPrint(const char *outFile);

void zmPortMonitorsConnect();

// --- for tests ----------------------------------------------------------------
// The copy that makes a check's result text; NULL restores zmStrDup.
void zmPortMonitorsSetTextDup(char *(*dup)(const char *));
// Empties the not-allowed list and forgets the flags and switch memory.
void zmPortMonitorsReset();
