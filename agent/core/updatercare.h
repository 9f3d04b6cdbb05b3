// The agent's care of its updater, one step each per main-loop pass:
//   checkUpdaterWin32       swaps tmp/ksagupdater.upd in as the updater's
//                           executable (stop, move, start)
//   zmCheckUpdaterMemory    restarts the updater when its working set is
//                           above the limit
//   zmCheckUpdaterRestart   restarts it when the override `restartupdate`
//                           asks for it
// The move itself is zmUpdaterSwapFile of the platform layer (fileswap.h),
// which the gateway's replacement job uses too.
// The service calls and the process table go through zmUpdaterCareOps, so
// that tests can stand in for a slow or absent service manager.
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/fileswap.h"
#include "zm/platform/platform.h"

#define ZM_UPDATER_SERVICE "Kestrune Agent Updater"
#define ZM_UPDATER_IMAGE "ksagupdater" ZM_EXE_SUFFIX
#define ZM_UPDATER_REPLACEMENT "tmp" ZM_PATH_SEP_STR "ksagupdater.upd"

struct zmUpdaterCareOps {
    int (*stop)(const char *service);
    int (*start)(const char *service);
    void (*restart)(const char *service);
    // Working set in KB of the first process of that image, 0 when none runs.
    int64_t (*memoryKb)(const char *image);
};
// nullptr restores the service manager and the process table.
void zmUpdaterCareSetOps(const zmUpdaterCareOps *ops);

void checkUpdaterWin32();
void zmCheckUpdaterMemory(const char *image, const char *service, int limitKb);
void zmCheckUpdaterRestart();
