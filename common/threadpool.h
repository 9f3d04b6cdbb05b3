// The worker pools of the programs (extensions, the robot): count threads,
// each started with its index after its record is made, never joined.
//   zmThreadPoolCreate
#pragma once

// makeRecord(i) before thread i starts body(i); on a failed start
// "CreateThread() failed: %d\n" in err (ZM_ERR_LEN bytes) and 0, with
// *started (may be NULL) the threads that run.
int zmThreadPoolCreate(int count, void (*makeRecord)(int index), void (*body)(int index), int *started,
                       char *err);
