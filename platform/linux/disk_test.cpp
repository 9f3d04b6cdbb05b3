#include "zm/platform/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/collect_test_support.h"
#include "tests/support/testenv.h"
#include "zm/platform/winerror.h"

namespace
{

std::vector<std::string> driveTexts(const std::vector<ZmDriveRec> &drives)
{
    std::vector<std::string> out;
    for (const ZmDriveRec &d : drives)
        out.push_back(d.root + " " + std::to_string(d.driveType) + " " + d.fsType + " " + d.source);
    return out;
}

// The mount points listed from a mountinfo text (each in a folder of its
// own, so that the listing of the one before cannot stand for it).
std::vector<std::string> rootsOf(const std::string &mountinfo)
{
    ZmTempDir proc;
    EXPECT_TRUE(zmTestWriteFile(proc.sub("self/mountinfo"), mountinfo));
    std::vector<ZmDriveRec> drives;
    EXPECT_EQ(zmGetLogicalDrives(&drives, proc.path(), proc.path()), ZM_ERROR_SUCCESS);
    std::vector<std::string> out;
    for (const ZmDriveRec &d : drives)
        out.push_back(d.root);
    return out;
}

} // namespace

TEST(Disk, DrivesAndTypesFromMountinfo)
{
    std::vector<ZmDriveRec> drives;
    ASSERT_EQ(
        zmGetLogicalDrives(&drives, zmCollectFixture("proc-collect-1"), zmCollectFixture("proc-collect-sys")),
        ZM_ERROR_SUCCESS);
    // No kernel filesystems, nothing below /proc, /sys, /dev but /dev/shm, no
    // bind-mounted file; /tmp once, as the ext4 mounted over the tmpfs.
    EXPECT_EQ(driveTexts(drives), (std::vector<std::string>{
                                      "/dev/shm 6 tmpfs tmpfs",
                                      "/ 3 ext4 /dev/sda1",
                                      "/media/usb stick 2 vfat /dev/sdb1",
                                      "/mnt/nfs 4 nfs4 server:/export",
                                      "/run 6 tmpfs tmpfs",
                                      "/snap/core/1 5 squashfs /dev/loop0",
                                      "/var/lib/docker/overlay2/x/merged 3 overlay overlay",
                                      "/tmp 3 ext4 /dev/sda2",
                                      "/media/cdrom 5 iso9660 /dev/sr0",
                                  }));
}

// A bind mount of a folder of a volume already listed is that volume again;
// volumes mounted each on their own from one device are listed each.
TEST(Disk, ABindOfAListedVolumeIsNoDiskOfItsOwn)
{
    using Roots = std::vector<std::string>;
    struct Case {
        const char *what, *mountinfo;
        Roots roots;
    } cases[] = {
        {"a folder of the root bound",
         "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
         "46 28 254:0 /run/netns /run/netns rw shared:1 - ext4 /dev/vda rw\n",
         {"/"}},
        {"the bind listed before the volume it binds from",
         "30 28 8:1 /var/www /srv/www rw - ext4 /dev/sda1 rw\n"
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
         {"/"}},
        {"the whole root bound elsewhere",
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "31 28 8:1 / /mnt/x rw - ext4 /dev/sda1 rw\n",
         {"/"}},
        {"the whole root bound elsewhere, the bind listed first",
         "31 28 8:1 / /mnt/x rw - ext4 /dev/sda1 rw\n"
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
         {"/"}},
        {"a bind of a bind",
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "30 28 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n"
         "31 28 8:1 /srv/www /var/www rw - ext4 /dev/sda1 rw\n",
         {"/"}},
        {"two folders of one device, the one's name a prefix of the other's",
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "30 28 8:2 /data /srv/a rw - ext4 /dev/sda2 rw\n"
         "31 28 8:2 /data2 /srv/b rw - ext4 /dev/sda2 rw\n",
         {"/", "/srv/a", "/srv/b"}},
        {"one folder on two devices",
         "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
         "30 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
         "31 28 8:3 /home /srv/home rw - ext4 /dev/sda3 rw\n",
         {"/", "/home", "/srv/home"}},
        {"btrfs subvolumes, and a bind of a folder of one",
         "28 1 0:31 /@ / rw - btrfs /dev/sda2 rw,subvolid=256,subvol=/@\n"
         "30 28 0:31 /@home /home rw - btrfs /dev/sda2 rw,subvolid=257,subvol=/@home\n"
         "31 28 0:31 /@home/user /srv/user rw - btrfs /dev/sda2 rw,subvolid=257,subvol=/@home\n",
         {"/", "/home"}},
        {"btrfs subvolumes beside the filesystem's top",
         "28 1 0:31 /@ / rw - btrfs /dev/sda2 rw,subvolid=256,subvol=/@\n"
         "30 28 0:31 / /mnt/pool rw - btrfs /dev/sda2 rw,subvolid=5,subvol=/\n"
         "31 28 0:31 /@home/user /home/user rw - btrfs /dev/sda2 rw,subvolid=258,subvol=/@home/user\n",
         {"/", "/mnt/pool", "/home/user"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rootsOf(c.mountinfo), c.roots) << c.what;
}

TEST(Disk, DriveTypeOfOneRoot)
{
    struct Case {
        const char *root;
        ZmDword type;
    } cases[] = {
        {"/", ZM_DRIVE_FIXED},         {"/tmp/", ZM_DRIVE_FIXED},       {"/run", ZM_DRIVE_RAMDISK},
        {"/mnt/nfs", ZM_DRIVE_REMOTE}, {"/proc", ZM_DRIVE_NO_ROOT_DIR}, {"/media", ZM_DRIVE_NO_ROOT_DIR},
    };
    for (const Case &c : cases)
        EXPECT_EQ(
            zmGetDriveType(c.root, zmCollectFixture("proc-collect-1"), zmCollectFixture("proc-collect-sys")),
            c.type)
            << c.root;
    EXPECT_EQ(zmGetDriveType("/", "/nonexistent", "/nonexistent"), ZM_DRIVE_UNKNOWN);
}

TEST(Disk, FreeSpaceOfRealPaths)
{
    uint64_t caller = 0, total = 0, free = 0;
    ASSERT_TRUE(zmGetDiskFreeSpaceEx(zmCollectFixture("proc-collect-1"), &caller, &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(caller, free);
    EXPECT_FALSE(zmGetDiskFreeSpaceEx("/nonexistent/disk", &caller, &total, &free));
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_PATH_NOT_FOUND);
}

TEST(Disk, ThisMachineHasItsRootAsAFixedDisk)
{
    std::vector<ZmDriveRec> drives;
    ASSERT_EQ(zmGetLogicalDrives(&drives), ZM_ERROR_SUCCESS);
    auto root = std::find_if(drives.begin(), drives.end(), [](const ZmDriveRec &d) { return d.root == "/"; });
    ASSERT_NE(root, drives.end());
    EXPECT_EQ(root->driveType, ZM_DRIVE_FIXED);
}

// The machine's list follows what is mounted and unmounted between two
// listings: a RAM disk mounted in a mount namespace of a child's own shows,
// and goes with its unmount. The child forks from a parent that has listed
// its own namespace's drives already.
TEST(Disk, MountsAndUnmountsShowInTheNextListing)
{
    std::vector<ZmDriveRec> drives;
    ASSERT_EQ(zmGetLogicalDrives(&drives), ZM_ERROR_SUCCESS);
    ZmTempDir dir;
    std::string mp = dir.sub("ram");
    ASSERT_EQ(mkdir(mp.c_str(), 0700), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 77: no private mount namespace here (no privilege, a container's profile).
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(77);
        auto typeOf = [&] {
            std::vector<ZmDriveRec> now;
            if (zmGetLogicalDrives(&now) != ZM_ERROR_SUCCESS)
                _exit(1);
            auto d = std::find_if(now.begin(), now.end(), [&](const ZmDriveRec &r) { return r.root == mp; });
            return d == now.end() ? ZmDword(0) : d->driveType;
        };
        if (typeOf() != 0)
            _exit(2);
        if (mount("zmtest", mp.c_str(), "tmpfs", 0, "size=1m") != 0)
            _exit(77);
        int mounted = typeOf() == ZM_DRIVE_RAMDISK && typeOf() == ZM_DRIVE_RAMDISK;
        umount(mp.c_str());
        _exit(!mounted ? 3 : typeOf() != 0 ? 4 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    if (WEXITSTATUS(st) == 77)
        GTEST_SKIP() << "no mount namespace of its own for the child";
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "2: listed before its mount, 3: not listed once mounted, 4: listed after";
}
