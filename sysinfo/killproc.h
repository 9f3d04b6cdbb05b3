// Ending a process or a whole process tree, for the extension workers and
// the console kill tool.
//   zmKillProcess              one process
//   zmKillProcessTreeToolhelp  the descendants depth first, then the process
//   zmKillProcessEx            one of the two by the tree flag
//   zmProcessTerminate         the callers' entry
// Errors are left as the thread's last error (a Windows code); none logs.
#pragma once

#include <cstdint>

#include "zm/platform/platform.h"

int zmKillProcess(uint32_t pid);
// 0 on success, else the error code.
ZmDword zmKillProcessTreeToolhelp(uint32_t pid);
// 1 on success, 0 with the last error.
int zmKillProcessEx(uint32_t pid, int tree);
int zmProcessTerminate(uint32_t pid, int tree);
