// The virtual-agent thread (agent types of the server kinds with `NV` above
// 0) and its pool of workers: once the collection thread's warm-up is done
// it keeps the devices in step with the server's list every second, paused
// during the reboot hold-off, and hands every due device to the first idle
// worker, which runs that device's checks (agent/netcheck/vaworker.h).
//   vaThread                  the thread body; it never returns
//   zmVaThreadInit            the pool of `NV` workers
//   zmVaTheadPoolCreate       size workers with their logs and threads
//   zmVaThreadPass            one pass of its loop, without the one-second sleep
//   zmVaDispatch              a device to the first idle worker
//   zmVaWorkerLogsOpen / Close   the worker logs under advanced logging
//   zmVaThreadPoolStop        the end of the pool (tests)
// The device's and the worker's busy flags are set here and cleared by the
// worker; a device is never in two workers at once.
#pragma once

#include "agent/core/valist.h"

[[noreturn]] void vaThread();
int zmVaThreadInit();
// 0 with err (ZM_ERR_LEN bytes) when a thread could not be made.
int zmVaTheadPoolCreate(int size, char *err);
void zmVaThreadPass();
// Waits, logging once and trying every 2 seconds, until a worker takes it.
void zmVaDispatch(zmVaCfgRec *va);
void zmVaWorkerLogsOpen();
void zmVaWorkerLogsClose();
// Workers told to stop once idle and joined, logs freed.
void zmVaThreadPoolStop();
// Whether some worker holds a device.
bool zmVaPoolBusy();
