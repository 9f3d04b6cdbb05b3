// The gateway updater's start-up and main loop:
//   zmMainLoop         start-up in its order, then forever one pass a second:
//                      the watch over "Kestrune Gateway", the update-list
//                      check and the one-shot `memdump`
//   zmGwStartup        the start-up alone (tests), its settings out
//   zmGwMainPass       one pass of the loop
//   zmGwSetExit        how a missing id ends the process (tests catch it)
#pragma once

#define ZM_GWUPDATER_SERVICE "Kestrune Gateway Updater"

struct zmGwSettings;

[[noreturn]] void zmMainLoop(bool asService);
// 1 once the update server is started; 0 when the process is to end (an
// id missing from gateway.ini; the exit hook has run).
int zmGwStartup(bool asService, zmGwSettings *cfg);
void zmGwMainPass();
void zmGwSetExit(void (*exitFn)(int code));
