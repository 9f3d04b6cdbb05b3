// The log the shared collectors (process table, counters, services,
// connection table) write their failures to:
//   zmCollectLog      the log in use: collection.dbg unless a program set its own
//   zmCollectSetLog   a program that links the collectors passes its log (NULL: collection.dbg)
#pragma once

struct zmDebugRec;

zmDebugRec **zmCollectLog();
void zmCollectSetLog(zmDebugRec **log);
