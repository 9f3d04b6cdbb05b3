// The agent updater's start-up and main loop:
//   zmAgentUpdaterMainLoop   start-up in its order, then forever one pass a
//                            second
//   zmAgStartup              the start-up alone (tests): home, folders, logs,
//                            the agent's image and type, remote.cfg, the
//                            server's address, the manager, the password
//   zmAgMainPass             one pass: busy wait, restart request, hourly
//                            meta and watch over "Kestrune Agent", package
//                            installation, update check, download run,
//                            `memdump`, support channel
//   zmAgState                the loop's state
#pragma once

#include "updaters/agentUpdate/updcheck.h"

#define ZM_AGUPDATER_SERVICE "Kestrune Agent Updater"
#define ZM_AGENT_SERVICE "Kestrune Agent"

constexpr int ZM_AG_FILE_CHECK_INTERVAL = 10;
constexpr int ZM_AG_RESTART_CHECK_INTERVAL = 10;
constexpr int ZM_AG_RETRY_LONG_MS = 300000; // the start-up's 5-minute waits
constexpr int ZM_AG_RETRY_SHORT_MS = 60000;

[[noreturn]] void zmAgentUpdaterMainLoop(bool asService);
int zmAgStartup(bool asService);
// The first pass also runs the start's watch step and component list.
void zmAgMainPass();
zmAgUpdState &zmAgState();
// Frees what the start-up opened (tests start over).
void zmAgEnd();
