// The body of the monitoring agent and what it keeps for the whole process:
//   zmAgentProc          process facts (locale, version, type)
//   runAgent             start-up, then the 60-second main loop; it never
//                        returns, except after a service stop at start-up
//   zmAgentStartup       the start-up steps (0: start-up ended)
//   zmAgentMainLoopPass  one pass of the main loop, without its sleep
//   startThreadsOnce, spawnThreads   the thread table, started once
//   zmLowPrioritySwitch, zmCheckTdwlRc   main-loop steps (zmSetPriority: priority.h)
//   zmSweepOrphanDiags, zmWriteAgentVersionState, zmInternalAlert
//   zmLocaleIsEnglish    whether the program locale asks for no alert (locale.h)
#pragma once

#include <atomic>
#include <string>

#include "common/locale.h"

#define ZM_AGENT_VERSION "2.1.1046"
#define ZM_AGENT_SERVICE "Kestrune Agent"
#define ZM_SISTER_SERVICE "Tidewell Agent"

// The agent version text.
std::string zmGetAgentVersion();

// What main settles before any option is looked at. The run flags of the
// console variants and the agent type's flags are g_zmRun (runflags.h).
struct zmAgentProc {
    std::string locale = "Unknown";
    int wow64 = 0;
    std::string version = ZM_AGENT_VERSION;
    std::string agentType = "StandardServer";
    // The extension and services code prints its findings (`-services`, `-ext`).
    int consolePrint = 0;
};
extern zmAgentProc g_zmProc;
// The run flags and the process facts' switches back to their start values.
void zmAgentProcReset();
// 1 for a 32-bit process under WOW64; a Linux process never is one.
int zmIsWow64Process();

// --- the body ----------------------------------------------------------------
// Start-up and main loop; returns only when start-up ended the service.
void runAgent();
// The start-up steps in their order. 1 when the main loop may begin; 0 when
// the agent is to end (exitProcess then says whether the process exits, as a
// console run does, or the service stop has been asked for).
int zmAgentStartup(int *exitProcess);
// One main-loop pass: threads once, updater care, priority, sister product.
void zmAgentMainLoopPass();
// The updater memory limit read by start-up.
int zmAgentUpdaterLimitKb();

// --- threads -------------------------------------------------------------------
enum zmThreadIndex {
    ZM_THR_COLLECTION,
    ZM_THR_COMMUNICATION,
    ZM_THR_AGENT_PING,
    ZM_THR_EXTENSION,
    ZM_THR_ICA,
    ZM_THR_VIRTUAL_AGENT,
    ZM_THR_URL,
    ZM_THR_LAN_PING,
    ZM_THR_HEARTBEAT,
    ZM_THR_UPDATE,
    ZM_THR_GWAG_URL,
    ZM_THR_GWAG_PING,
    ZM_THR_COUNT
};
using zmThreadBody = void (*)();
// The body of a thread of the table (nullptr: that subsystem is not built in,
// and the thread is not started). The subsystems of this build are connected
// at start-up; later ones connect theirs here.
void zmAgentSetThreadBody(zmThreadIndex index, zmThreadBody body);
zmThreadBody zmAgentThreadBody(zmThreadIndex index);
// The log name of a thread ("collection", "ica checker", ...).
const char *zmAgentThreadName(zmThreadIndex index);

// The flags in the order collection, communication, agentPing, extension,
// virtual agent, url checker, ica checker, lanPing server, heartbeat,
// update, gwagUrl, gwagPing; each set flag starts its thread when the agent
// type allows it.
void spawnThreads(int collection, int communication, int agentPing, int extension, int virtualAgent,
                  int urlChecker, int icaChecker, int lanPingServer, int heartbeat, int update, int gwagUrl,
                  int gwagPing);
void startThreadsOnce();
// The collection warm-up done flag that the LAN ping server waits for; until
// a collection thread provides it, there is no warm-up to wait for (1).
using zmWarmUpFn = int (*)();
void zmAgentSetWarmUpFn(zmWarmUpFn fn);
int zmAgentWarmUpDone();
// 1 while the thread of the table runs.
int zmAgentThreadActive(zmThreadIndex index);
// Forgets the table's threads and the first-pass flag (tests; the threads
// started must have ended).
void zmAgentThreadsReset();

// Module inits of the subsystems linked beside the core (collection, alarms,
// ...), run with the core's module inits at start-up; the agent type is
// known when they run a second time, just before the main loop (typeKnown).
using zmSubsystemInitFn = void (*)(int typeKnown);
void zmAgentAddSubsystemInit(zmSubsystemInitFn fn);

// --- main-loop steps ---------------------------------------------------------
// Acts on `setlowpriority` when its presence differs from the last pass.
void zmLowPrioritySwitch();
void zmCheckTdwlRc();
// Forgets what the two steps above remember (tests).
void zmMainLoopStateReset();

// --- start-up steps ----------------------------------------------------------------
void zmSweepOrphanDiags();
int zmWriteAgentVersionState();
// The meta data point "Internal Alert"; an empty message clears it.
void zmInternalAlert(const char *message);
// The start status data point's payload.
std::string zmStartStatusText(const std::string &clientId, const std::string &varId,
                              const std::string &stamp);
