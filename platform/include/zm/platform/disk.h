// Disks, as GetLogicalDriveStrings, GetDriveType and GetDiskFreeSpaceEx show
// them: the mounted filesystems of this process (<proc>/self/mountinfo), each
// mount point a drive root.
//   zmGetLogicalDrives   the drive roots with type, filesystem and source
//   zmGetDriveType       the type of one root (ZM_DRIVE_NO_ROOT_DIR when it
//                        is not a mount point)
//   zmGetDiskFreeSpaceEx size and free space of a root (statvfs)
//   zmDiskSetStatvfs     a fixture in place of the system's statvfs (tests)
// Drive types: tmpfs and ramfs are RAM disks; nfs, cifs, smb and the like are
// remote; iso9660, udf and read-only images (squashfs, erofs) count as CD
// drives, since they are always full; a block device that sysfs marks
// removable is removable; every other filesystem is fixed (overlay included:
// it is a container's root). Kernel filesystems (proc, sysfs, cgroup,
// devtmpfs, devpts, ...) and everything mounted below /proc, /sys and /dev
// (except /dev/shm) are no disks and are not listed; nor is a mount point
// that is a file (a bind-mounted file). A mount point mounted over again is
// listed once, with the filesystem seen there now. A bind mount of a folder
// of a volume listed already is that volume again and is not listed; volumes
// mounted each on their own from one device (btrfs subvolumes) are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

enum : ZmDword {
    ZM_DRIVE_UNKNOWN = 0,
    ZM_DRIVE_NO_ROOT_DIR = 1,
    ZM_DRIVE_REMOVABLE = 2,
    ZM_DRIVE_FIXED = 3,
    ZM_DRIVE_REMOTE = 4,
    ZM_DRIVE_CDROM = 5,
    ZM_DRIVE_RAMDISK = 6,
};

struct ZmDriveRec {
    std::string root;   // the mount point, e.g. "/" or "/home"
    std::string fsType; // "ext4", "tmpfs", ...
    std::string source; // "/dev/sda1", "server:/export", ...
    ZmDword driveType = ZM_DRIVE_UNKNOWN;
};

// ZM_ERROR_SUCCESS, or ZM_ERROR_FILE_NOT_FOUND when mountinfo cannot be read.
ZmDword zmGetLogicalDrives(std::vector<ZmDriveRec> *drives, const std::string &procRoot = zmPlatProcRoot(),
                           const std::string &sysRoot = zmPlatSysRoot());
// A trailing separator on root is ignored ("/home/" is "/home").
ZmDword zmGetDriveType(const std::string &root, const std::string &procRoot = zmPlatProcRoot(),
                       const std::string &sysRoot = zmPlatSysRoot());
// Bytes free to this caller (what programs can still write, df's Avail: a
// root reserve left out, whoever calls), total bytes (df's Size) and free
// bytes of the whole volume (the reserve included: df's Size less Used);
// false with the last error set (ZM_ERROR_PATH_NOT_FOUND, ...) on failure.
bool zmGetDiskFreeSpaceEx(const std::string &root, uint64_t *freeToCaller, uint64_t *total,
                          uint64_t *totalFree);
// An empty function puts the system's statvfs back.
void zmDiskSetStatvfs(std::function<int(const std::string &path, struct statvfs *vfs)> fn);
