// tdwlagent's entry, start-up and main loop:
//   zmDeskMain            the command line: the service, or one option
//   zmDeskOptionSelect    which row an argument vector selects (tests)
//   runDesktopAgent       start-up, then the main loop (service or -n)
//   zmDeskStartUp         start-up steps up to the identity and the threads
//   zmCheckSAS            the one-shot overrides `sason` and `sasoff`
//   zmConsoleSas, zmConsoleUrlTest, zmConsoleSha1   console tools
//   zmDeskSetStep         the steps the product Parts fill in (install,
//                         product load and check, kill-all, com thread)
#pragma once

#include <cstdint>
#include <cstdio>

enum class zmDeskStep { Install, LoadProducts, ProductCheck, ProductKillAll, ComThread };
void zmDeskSetStep(zmDeskStep step, void (*fn)());

int zmDeskMain(int argc, char **argv);
const char *zmDeskOptionSelect(int argc, char **argv);

void runDesktopAgent();
// 1 when the main loop may start; 0 when start-up ended the run.
int zmDeskStartUp();
void zmMainSpawnThreads();
// One pass of the main loop's timers (low priority, SAS, install tick,
// product check).
void zmDeskMainPass();
void zmCheckSAS();

#define ZM_SAS_KEY "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
void zmConsoleSas(int argc, char **argv);
void zmConsoleUrlTest(int argc, char **argv);
void zmConsoleSha1(int argc, char **argv, FILE *out);
