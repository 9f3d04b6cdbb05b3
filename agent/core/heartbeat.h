// Keeping the server link alive: the heartbeat '.' of its own thread, sent
// every `HB` seconds in the gaps between data points without a reply, and
// the gateway ping 'h' of the communication thread, every `hb` seconds,
// which must be answered 'O' twice.
//   heartbeatThread, doHeartbeatWrapper   the heartbeat thread and one step
//   zmHeartbeatIfDue                      the heartbeat between the exchanges
//                                         of a long run (the devices' checks)
//   zmHeartbeatDueSet                     moves the next heartbeat (upload)
//   zmGetConnectionForHB                  reconnects without logging in
//   zmSendHB                              writes '.'
//   doGwPingWrapper                       one gateway-ping step
//   zmSendPing                            the two-round ping
// Every exchange is made under "hb" on g_zmComRec.
#pragma once

#include <ctime>

#include "agent/core/comrec.h"

[[noreturn]] void heartbeatThread();
void doHeartbeatWrapper();
// Next-heartbeat due in epoch seconds, -1 for at once: reset by the
// communication thread's start, moved to now + `HB` by every data point.
void zmHeartbeatDueSet(time_t due);
time_t zmHeartbeatDueGet();
// Called under "hb" between the exchanges of a long run of them, which the
// heartbeat thread might never get in between: the heartbeat when it is
// due, as that thread would send it (none for a transient agent), also
// during the first check, whose run is often the longest.
void zmHeartbeatIfDue();
// Forgets the step's previous readings and failures (tests).
void zmHeartbeatStateReset();

void zmGetConnectionForHB();
int zmSendHB(zmComRec *rec);

// *due: the gateway-ping due of the communication thread (-1: at once); a
// failed ping keeps it.
void doGwPingWrapper(time_t *due);
int zmSendPing(zmComRec *rec, char command);
