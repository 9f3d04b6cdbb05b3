// The process priority class, as the agent and its sister programs switch it
// with the override `setlowpriority`.
//   zmSetPriority   'L' below normal, any other code normal; logs the change
//   zmLowPriorityCheck   the override read every 60 s, switched on a change
#pragma once

// Nice values that stand for the two priority classes.
constexpr int ZM_PRIORITY_NORMAL = 0;
constexpr int ZM_PRIORITY_BELOW_NORMAL = 10;

// Sets every thread of the process (Linux keeps the value per thread) and
// logs the change to agent.dbg; 0 with a further line when a thread could
// not be set, else 1.
int zmSetPriority(char code);

// Every 60 s of the monotonic clock (at once on the first call): low while
// `setlowpriority` exists, normal otherwise; switched only when that changed.
void zmLowPriorityCheck();
