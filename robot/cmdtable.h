// The robot's command table: 82 names, Unix-only marks and the allowed
// flags that override\cmd.allow and override\cmd.deny set.
//   zmCmdTableBuild      the sorted table, every entry allowed
//   zmCmdTableFind       an entry by exact name
//   zmCmdTableSize, zmCmdTableAt   the entries in order
//   zmCmdAccessCheck     re-reads the two files when they changed
//   zmCmdAccessLog       the table's flags into a log
// Flags are written by the robot thread and read by the workers.
#pragma once

#include <atomic>
#include <cstddef>

struct zmDebugRec;

struct zmCmdTableEntry {
    char name[36];
    int unixOnly;
    std::atomic<int> allowed;
};

void zmCmdTableBuild();
zmCmdTableEntry *zmCmdTableFind(const char *name);
size_t zmCmdTableSize();
zmCmdTableEntry *zmCmdTableAt(size_t index);
// 1 when the access changed (and was logged to log).
int zmCmdAccessCheck(zmDebugRec **log);
void zmCmdAccessLog(zmDebugRec **log);
// Tests: the files count as unseen again.
void zmCmdAccessReset();
