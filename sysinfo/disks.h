// The local fixed disks and RAM disks the agent watches: one record per
// mount point with size, free space and used percent, kept in a zmList that
// the poll record, the trend statistics and the system profile share.
//   diskAllocateRecord / zmDiskRecFree   one record
//   zmDiskFind                           a record by its mount point
//   zmGetDiskStats                       size, free and used of one disk
//   zmGetFilesystemsWin32                the scan that keeps a list current
//   zmDiskListRefresh                    the scan, first fill when empty
//   zmDiskListFree                       frees every record of a private list
// Records are never removed while the agent runs: a disk that is gone keeps
// its last figures, inactive.
#pragma once

#include "common/calc.h"
#include "common/list.h"

struct zmDiskRec {
    char *mountPoint;
    double size; // MB
    double free; // MB programs can still write (df's Avail)
    double used; // percent, as df's Use% (unrounded)
    int active;  // the latest scan found it and read its figures
    int present; // found with valid figures; stays 1 until the profile counts the removal
    int isNew;   // found by the latest scan while present was 0
    zmCalcRec stats;
    int driveType; // 3 fixed, 6 RAM disk
};

// A zero-filled record with its statistics reset; NULL (logged) when memory is short.
zmDiskRec *diskAllocateRecord();
void zmDiskRecFree(zmDiskRec **rec);
zmDiskRec *zmDiskFind(zmList *list, const char *root);
// 1 when the figures are valid (size at least 1 MB).
int zmGetDiskStats(zmDiskRec *rec);
// 0 when the drive list cannot be had (the list is then unchanged).
int zmGetFilesystemsWin32(zmList *list, int firstFill);
// Always 1: callers go on with the list as it is.
int zmDiskListRefresh(zmList *list);
void zmDiskListFree(zmList *list);
