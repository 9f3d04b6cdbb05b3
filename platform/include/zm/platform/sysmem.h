// Memory status, as GlobalMemoryStatusEx reports it, from <proc>/meminfo and
// <proc>/self/status:
//   memoryLoad       percent of physical memory in use (0..100)
//   totalPhys        MemTotal;   availPhys  MemAvailable (older kernels:
//                    MemFree + Buffers + Cached)
//   totalPageFile    the commit space Windows reports: physical memory plus
//                    swap; availPageFile is what of it is available
//   totalVirtual     the process's user address space (RLIMIT_AS when set,
//                    else the architecture's); availVirtual is that minus
//                    the process's VmSize
// and the heap's large blocks and free memory given back to the system
// (zmPlatHeapLargeBlocksDirect, zmPlatHeapTrim).
#pragma once

#include <cstdint>
#include <string>

#include "zm/platform/platform.h"

struct ZmMemoryStatus {
    ZmDword memoryLoad = 0;
    uint64_t totalPhys = 0;
    uint64_t availPhys = 0;
    uint64_t totalPageFile = 0;
    uint64_t availPageFile = 0;
    uint64_t totalVirtual = 0;
    uint64_t availVirtual = 0;
};

// false (last error ZM_ERROR_FILE_NOT_FOUND or ZM_ERROR_INVALID_DATA) when
// meminfo cannot be read or lacks MemTotal; *out is then left alone.
bool zmGlobalMemoryStatusEx(ZmMemoryStatus *out, const std::string &procRoot = zmPlatProcRoot());

// Large blocks as the Windows heap keeps them: from 128 kB a block comes
// straight from the system and goes back to it when freed. (The allocator
// otherwise raises that size to the largest block freed so far and keeps
// such blocks in a thread's heap, where no trim reaches them.) Called once,
// first thing, by a long-running program whose large buffers are rare.
void zmPlatHeapLargeBlocksDirect();
// Gives the heap's free memory back to the system, as HeapCompact does for
// the process heap: for a program that has just freed many buffers it will
// not need again soon.
void zmPlatHeapTrim();
