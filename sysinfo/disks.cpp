#include "sysinfo/disks.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "common/memory.h"
#include "common/strings.h"
#include "zm/platform/disk.h"
#include "zm/platform/winerror.h"

zmDiskRec *diskAllocateRecord()
{
    auto *rec = static_cast<zmDiskRec *>(zmAllocateMemory(sizeof(zmDiskRec)));
    if (!rec) {
        zmDebugLog(&zmDbgTrend, "diskAllocateRecord(): zmAllocateMemory() failed. Unable to allocate memory "
                                "to create a disk record.");
        return nullptr;
    }
    zmCalcRecReset(&rec->stats);
    return rec;
}

void zmDiskRecFree(zmDiskRec **rec)
{
    if (!rec || !*rec)
        return;
    zmFreeMemory((*rec)->mountPoint);
    zmFreeAndNull(rec);
}

zmDiskRec *zmDiskFind(zmList *list, const char *root)
{
    if (!list || !root)
        return nullptr;
    for (zmListNode *n = list->head; n; n = n->next) {
        auto *d = static_cast<zmDiskRec *>(n->data);
        if (d && d->mountPoint && std::strcmp(d->mountPoint, root) == 0)
            return d;
    }
    return nullptr;
}

int zmGetDiskStats(zmDiskRec *rec)
{
    if (!rec || !rec->mountPoint)
        return 0;
    // The scan has just typed the drive; ask again only for a record it did not type.
    if (rec->driveType == ZM_DRIVE_UNKNOWN)
        rec->driveType = static_cast<int>(zmGetDriveType(rec->mountPoint));
    if (rec->driveType == ZM_DRIVE_UNKNOWN) {
        zmDebugLog(&zmDbgAgent, "zmGetDiskStats(): GetDriveType() returned DRIVE_UNKNOWN for disk '%s'\n",
                   rec->mountPoint);
        return 0;
    }
    uint64_t toCaller = 0, total = 0, totalFree = 0;
    if (zmGetDiskFreeSpaceEx(rec->mountPoint, &toCaller, &total, &totalFree)) {
        // Free is what programs can still write, df's Avail: a root reserve
        // is no room for them, and a disk they have filled reads 100 % used.
        // Used is df's Use%: the size less the free blocks, over that plus
        // what is free. Without a reserve both are the volume's free blocks.
        rec->size = static_cast<double>(total >> 20);
        rec->free = static_cast<double>(toCaller >> 20);
        double inUse = rec->size - std::min(rec->size, static_cast<double>(totalFree >> 20));
        // A volume under 1 MB fails below; never divide by its zero size.
        rec->used = rec->size <= 0            ? 0.0
                    : inUse + rec->free > 0.0 ? inUse / (inUse + rec->free) * 100.0
                                              : 100.0;
    } else {
        zmDebugLog(&zmDbgAgent, "zmGetDiskStats(): GetDiskFreeSpaceEx() failed for disk '%s', type %d\n",
                   rec->mountPoint, rec->driveType);
    }
    return rec->size >= 1.0;
}

int zmGetFilesystemsWin32(zmList *list, int firstFill)
{
    std::vector<ZmDriveRec> drives;
    ZmDword rc = ZM_ERROR_FILE_NOT_FOUND;
    for (int attempt = 0; attempt < 4 && rc != ZM_ERROR_SUCCESS; attempt++)
        rc = zmGetLogicalDrives(&drives);
    if (rc != ZM_ERROR_SUCCESS) {
        char reason[ZM_ERR_LEN];
        zmDebugLog(&zmDbgTrend, "zmGetFilesystemsWin32(): GetLogicalDriveStrings() failed. Reason: %s\n",
                   zmLastErrorText(reason));
        return 0;
    }
    for (const ZmDriveRec &drive : drives) {
        if (drive.driveType != ZM_DRIVE_FIXED && drive.driveType != ZM_DRIVE_RAMDISK)
            continue;
        zmDiskRec *rec = zmDiskFind(list, drive.root.c_str());
        if (rec) {
            if (!rec->present)
                rec->isNew = 1;
            rec->active = 1;
            rec->present = 1;
            rec->driveType = static_cast<int>(drive.driveType);
            if (!zmGetDiskStats(rec))
                rec->active = rec->present = rec->isNew = 0;
            continue;
        }
        rec = diskAllocateRecord();
        if (!rec || !zmStrAssign(&rec->mountPoint, drive.root.c_str())) {
            zmDebugLog(&zmDbgTrend, "zmGetFilesystemsWin32(): zmDiskRecAllocate() failed. Unable to allocate "
                                    "memory to create a disk record.");
            zmDiskRecFree(&rec);
            continue;
        }
        rec->active = 1;
        rec->present = 1;
        rec->driveType = static_cast<int>(drive.driveType);
        rec->isNew = firstFill ? 0 : 1;
        if (!zmGetDiskStats(rec))
            rec->active = rec->present = rec->isNew = 0;
        if (!zmListAppend(list, rec))
            zmDiskRecFree(&rec);
    }
    return 1;
}

int zmDiskListRefresh(zmList *list)
{
    if (list)
        zmGetFilesystemsWin32(list, list->head == nullptr);
    return 1;
}

void zmDiskListFree(zmList *list)
{
    if (!list)
        return;
    while (list->head) {
        auto *rec = static_cast<zmDiskRec *>(list->head->data);
        zmDiskRecFree(&rec);
        zmListRemove(list, list->head);
    }
}
