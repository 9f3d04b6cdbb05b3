#include "zm/platform/disk.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unordered_map>

#include "platform/linux/collect_file.h"
#include "zm/platform/winerror.h"

namespace
{

bool inList(std::string_view v, std::initializer_list<std::string_view> list)
{
    return std::find(list.begin(), list.end(), v) != list.end();
}

// Kernel and desktop filesystems that hold no user data.
bool isPseudo(std::string_view fs)
{
    return inList(fs, {"proc",
                       "sysfs",
                       "cgroup",
                       "cgroup2",
                       "devtmpfs",
                       "devpts",
                       "mqueue",
                       "debugfs",
                       "tracefs",
                       "securityfs",
                       "pstore",
                       "bpf",
                       "configfs",
                       "fusectl",
                       "hugetlbfs",
                       "autofs",
                       "binfmt_misc",
                       "efivarfs",
                       "selinuxfs",
                       "nsfs",
                       "rpc_pipefs",
                       "nfsd",
                       "sockfs",
                       "pipefs",
                       "devfs",
                       "fuse.gvfsd-fuse",
                       "fuse.portal",
                       "fuse.lxcfs",
                       "fuse.xdg-document-portal"});
}

bool isRemote(std::string_view fs)
{
    return inList(fs, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p",
                       "davfs", "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs", "fuse.ceph-fuse",
                       "fuse.davfs"});
}

bool isReadOnlyImage(std::string_view fs)
{
    return inList(fs, {"iso9660", "udf", "squashfs", "erofs", "cramfs", "fuse.squashfuse", "fuse.snapfuse"});
}

bool removableDevice(const std::string &sysRoot, std::string_view majMin)
{
    std::string base = sysRoot + "/dev/block/" + std::string(majMin);
    std::string text;
    // A partition's flag is its disk's: the folder above it.
    if (!zmCollectReadFile(base + "/removable", &text) && !zmCollectReadFile(base + "/../removable", &text))
        return false;
    return !text.empty() && text[0] == '1';
}

ZmDword driveType(std::string_view fs, std::string_view majMin, const std::string &sysRoot)
{
    if (fs == "tmpfs" || fs == "ramfs")
        return ZM_DRIVE_RAMDISK;
    if (isRemote(fs))
        return ZM_DRIVE_REMOTE;
    if (isReadOnlyImage(fs) || majMin.substr(0, 3) == "11:") // 11: SCSI CD-ROM
        return ZM_DRIVE_CDROM;
    if (majMin.substr(0, 2) != "0:" && removableDevice(sysRoot, majMin))
        return ZM_DRIVE_REMOVABLE;
    return ZM_DRIVE_FIXED;
}

// mountinfo escapes blank, tab, line end and backslash as \ooo.
std::string unescape(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint64_t v;
        if (s[i] == '\\' && i + 3 < s.size() && zmCollectNumber(s.substr(i + 1, 3), &v, 8) && v < 256) {
            out += static_cast<char>(v);
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool belowSystemFolders(const std::string &mp)
{
    auto under = [&](const char *dir) {
        std::string d(dir);
        return mp == d || mp.compare(0, d.size() + 1, d + "/") == 0;
    };
    if (mp == "/dev/shm")
        return false;
    return under("/proc") || under("/sys") || under("/dev");
}

std::string withoutTrailingSep(std::string root)
{
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

// What a mount shows of which volume: its device, and for btrfs the
// subvolume (all subvolumes of one filesystem share its device number), with
// the folder of it that is mounted (mountinfo's root).
struct MountedPart {
    std::string volume, root;
};

std::string volumeOf(std::string_view fs, std::string_view majMin, std::string_view superOptions)
{
    std::string volume(majMin);
    std::string opts = "," + std::string(superOptions) + ",";
    size_t at = opts.find(",subvolid=");
    if (fs == "btrfs" && at != std::string::npos) {
        at += 10;
        volume += "," + opts.substr(at, opts.find(',', at) - at);
    }
    return volume;
}

// A mount of a folder inside the folder another listed mount shows of the
// same volume is a bind mount: that volume again, left out. Of mounts that
// show the same folder, the one on the shortest mount point stays (the first
// of equals). "Inside" goes by whole path components, and the mount bound
// from may come later in the table.
void dropBindMounts(std::vector<ZmDriveRec> *drives, const std::vector<MountedPart> &parts)
{
    auto key = [](const std::string &volume, std::string_view root) {
        return volume + ' ' + std::string(root);
    };
    std::unordered_map<std::string, size_t> shown; // the mount that stays for a folder
    for (size_t i = 0; i < parts.size(); ++i) {
        auto [at, added] = shown.emplace(key(parts[i].volume, parts[i].root), i);
        if (!added && (*drives)[i].root.size() < (*drives)[at->second].root.size())
            at->second = i;
    }
    std::vector<ZmDriveRec> kept;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool bind = shown[key(parts[i].volume, parts[i].root)] != i;
        for (std::string_view up = parts[i].root; !bind && up.size() > 1;) {
            size_t cut = up.rfind('/');
            if (cut == std::string_view::npos)
                break;
            up = cut == 0 ? std::string_view("/") : up.substr(0, cut);
            bind = shown.count(key(parts[i].volume, up)) != 0;
        }
        if (!bind)
            kept.push_back(std::move((*drives)[i]));
    }
    *drives = std::move(kept);
}

// The drives of the last listing, and the mount table they were read from
// held open: procfs marks its descriptor when anything is mounted,
// unmounted or moved, and nothing else changes a drive (its type, its
// device's removable flag, what its root is), so that the list stands until
// then, without the table's read, the removable flags and the looks at bind
// mounts of every poll. Never destroyed, as the process table's memo.
struct DriveMemo {
    std::mutex lock;
    ZmCollectKeptFile mountinfo;
    std::string sysRoot;
    bool valid = false;
    std::vector<ZmDriveRec> drives;
};

DriveMemo &driveMemo()
{
    static DriveMemo &memo = *new DriveMemo;
    return memo;
}

std::mutex g_statvfsLock;
std::function<int(const std::string &, struct statvfs *)> g_statvfs;

int statvfsOf(const std::string &path, struct statvfs *vfs)
{
    std::function<int(const std::string &, struct statvfs *)> fn;
    {
        std::lock_guard<std::mutex> held(g_statvfsLock);
        fn = g_statvfs;
    }
    return fn ? fn(path, vfs) : statvfs(path.c_str(), vfs);
}

} // namespace

ZmDword zmGetLogicalDrives(std::vector<ZmDriveRec> *drives, const std::string &procRoot,
                           const std::string &sysRoot)
{
    DriveMemo &memo = driveMemo();
    std::lock_guard<std::mutex> held(memo.lock);
    std::string path = procRoot + "/self/mountinfo";
    if (memo.valid && memo.sysRoot == sysRoot && !memo.mountinfo.mayHaveChanged(path)) {
        *drives = memo.drives;
        return ZM_ERROR_SUCCESS;
    }
    memo.valid = false;
    std::string_view text;
    if (!memo.mountinfo.read(path, &text))
        return ZM_ERROR_FILE_NOT_FOUND;
    drives->clear();
    std::vector<MountedPart> parts; // beside each drive
    for (std::string_view line : zmCollectLines(text)) {
        auto f = zmCollectFields(line);
        // id parent major:minor root mount-point options [tags...] - type source super-options
        auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        std::string_view fs = dash[1];
        std::string mp = unescape(f[4]);
        if (mp.empty() || mp[0] != '/' || isPseudo(fs) || belowSystemFolders(mp))
            continue;
        // Only a bind mount of part of a filesystem can put it on a file; other
        // mount points are not looked at, so a dead network server cannot
        // stall the listing.
        struct stat st;
        if (f[3] != "/" && stat(mp.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            continue;
        ZmDriveRec d{mp, std::string(fs), unescape(dash[2]), driveType(fs, f[2], sysRoot)};
        MountedPart part{volumeOf(fs, f[2], dash[3]), unescape(f[3])};
        auto same =
            std::find_if(drives->begin(), drives->end(), [&](const ZmDriveRec &o) { return o.root == mp; });
        if (same != drives->end()) {
            parts[same - drives->begin()] = part;
            *same = d;
        } else {
            drives->push_back(d);
            parts.push_back(part);
        }
    }
    dropBindMounts(drives, parts);
    memo.sysRoot = sysRoot;
    memo.drives = *drives;
    memo.valid = true;
    return ZM_ERROR_SUCCESS;
}

ZmDword zmGetDriveType(const std::string &root, const std::string &procRoot, const std::string &sysRoot)
{
    std::vector<ZmDriveRec> drives;
    if (zmGetLogicalDrives(&drives, procRoot, sysRoot) != ZM_ERROR_SUCCESS)
        return ZM_DRIVE_UNKNOWN;
    std::string r = withoutTrailingSep(root);
    for (const ZmDriveRec &d : drives)
        if (d.root == r)
            return d.driveType;
    return ZM_DRIVE_NO_ROOT_DIR;
}

bool zmGetDiskFreeSpaceEx(const std::string &root, uint64_t *freeToCaller, uint64_t *total,
                          uint64_t *totalFree)
{
    struct statvfs vfs;
    if (statvfsOf(withoutTrailingSep(root), &vfs) != 0) {
        zmPlatSetLastError(errno == ENOENT || errno == ENOTDIR ? ZM_ERROR_PATH_NOT_FOUND
                           : errno == EACCES                   ? ZM_ERROR_ACCESS_DENIED
                                                               : ZM_ERROR_READ_FAULT);
        return false;
    }
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (freeToCaller)
        *freeToCaller = uint64_t(vfs.f_bavail) * unit;
    if (total)
        *total = uint64_t(vfs.f_blocks) * unit;
    if (totalFree)
        *totalFree = uint64_t(vfs.f_bfree) * unit;
    return true;
}

void zmDiskSetStatvfs(std::function<int(const std::string &path, struct statvfs *vfs)> fn)
{
    std::lock_guard<std::mutex> held(g_statvfsLock);
    g_statvfs = std::move(fn);
}
