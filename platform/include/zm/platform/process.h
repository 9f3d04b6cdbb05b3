// Processes: the process table as Windows' native process query gives it,
// read from procfs.
//
//   zmPlatProcSnapshot   every process, one record each (ZmProcInfo)
//   zmPlatProcRead       one process by id
//   zmPlatProcOwner      "domain\account" of a process; zmPlatAccountName(uid)
//   zmPlatProcKill       TerminateProcess: SIGKILL to one process
//   zmPlatProcKillTree   descendants first, depth first, then the process
//   zmPlatProcImageIs / zmPlatProcImagePrefixMatch / zmPlatProcFindByImage
//                        the two image-name rules the callers use
//   zmPlatProcNamed      a process by a name it is watched or killed by: its
//                        image's or its start link's
//   zmPlatProcessorCount the processors a process's CPU time is shared over
//
// Readers take a procfs root (default zmPlatProcRoot(), $ZM_PROC_ROOT) so that
// tests can feed fixture trees. Kills always act on the machine's own /proc:
// the ids they signal are real, so the tree they walk must be too.
//
// Units follow Windows: kernel and user times are durations in 100-ns units,
// the creation time is a FILETIME (100 ns since 1601-01-01 UTC), the working
// set is in bytes. Failures set the thread's last error (zmPlatSetLastError)
// to a Windows code and leave an English text in *err when err is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/platform.h"

struct ZmProcInfo {
    uint32_t pid = 0;
    uint32_t ppid = 0;
    // Base name of the executable without ".exe"; the command name for
    // kernel threads and processes whose executable cannot be read.
    std::string name;
    // The name of the link the program was started through ("python3" for
    // python3.11, "sh" for dash), as ps shows it: the last part of the
    // command line's first word, where that word leads to the executable
    // itself; mapped as name is. Empty where there is none or it is name.
    // Lists show name; a name watched or killed by finds either.
    std::string alias;
    char state = '?';          // procfs state letter ('R', 'S', 'Z', ...)
    bool running = true;       // false once ended (a zombie, not yet reaped)
    bool kernelThread = false; // no user-space image
    uint32_t uid = 0;          // effective user id (the token's user)
    uint64_t kernelTime = 0;   // 100-ns units
    uint64_t userTime = 0;     // 100-ns units
    uint64_t createTime = 0;   // FILETIME; 0 when the boot time is unknown
    uint64_t startTicks = 0;   // clock ticks after boot; with pid, the identity
    uint64_t workingSet = 0;   // bytes resident
    uint32_t handles = 0;      // open descriptors; 0 when they cannot be listed
    uint32_t threads = 0;
    // I/O as the native query counts it: read/write calls and bytes of every
    // kind of I/O (files, pipes, sockets). Linux has no "other" (control)
    // I/O count, so the two other fields stay 0. All 0 when io is unreadable.
    uint64_t readOps = 0, writeOps = 0, otherOps = 0;
    uint64_t readBytes = 0, writeBytes = 0, otherBytes = 0;
};

// What a snapshot reads. Full: every field. Usage: every field but the
// owner (uid stays 0) and the creation time (0), for callers that follow
// what processes use of the machine; it leaves out the status file, the
// costliest of the process files, and the boot time's read of <root>/stat,
// and takes the working set from stat (the same resident count).
enum class ZmProcDetail { Full, Usage };

// Every process of the table, ordered by id. Processes that end while being
// read are left out; an entry whose files cannot be parsed is left out with
// a line "pid N: ..." in *skipped (when given). 0 only when the table itself
// cannot be read.
int zmPlatProcSnapshot(std::vector<ZmProcInfo> *out, std::string *err = nullptr,
                       const std::string &procRoot = zmPlatProcRoot(),
                       std::vector<std::string> *skipped = nullptr, ZmProcDetail detail = ZmProcDetail::Full);
// One process; 0 (ZM_ERROR_INVALID_PARAMETER) when it does not exist.
int zmPlatProcRead(uint32_t pid, ZmProcInfo *out, std::string *err = nullptr,
                   const std::string &procRoot = zmPlatProcRoot());

// Owner of a process as "domain\account". The domain is the computer name
// (Linux accounts are local, as Windows shows local accounts); uid 0 is
// "root", the name its administrators know, not an invented "SYSTEM". A uid
// without an account shows as its number.
int zmPlatProcOwner(uint32_t pid, std::string *owner, std::string *err = nullptr,
                    const std::string &procRoot = zmPlatProcRoot());
std::string zmPlatAccountName(uint32_t uid);

// Ends a process at once (its exit status is "killed by SIGKILL"; Windows'
// exit code has no place). Errors: ZM_ERROR_INVALID_PARAMETER for an id that
// is not a process (0 and ids beyond pid_t are refused, never signalled as
// groups), ZM_ERROR_ACCESS_DENIED when it is not ours to kill.
int zmPlatProcKill(uint32_t pid, std::string *err = nullptr);
// Kills the descendants of pid (from one snapshot, depth first, children
// before their parent), then pid itself. A descendant that cannot be killed
// is passed over; the result is that of killing pid. A process whose id was
// taken by another since the snapshot is left alone.
int zmPlatProcKillTree(uint32_t pid, std::string *err = nullptr);
// The order zmPlatProcKillTree kills in: descendants of pid in a snapshot,
// each subtree before its root, children in snapshot order, pid last. Parent
// cycles (reused ids) are cut.
std::vector<uint32_t> zmPlatProcTreeOrder(const std::vector<ZmProcInfo> &snapshot, uint32_t pid);

// Image-name rules. Exact: equal, case counts. Prefix either way: the two
// agree over the length of the shorter one ("ksagupd" and "ksagupdater"
// both match "ksagupdater"); an empty name matches nothing, so that it can
// never select every process.
bool zmPlatProcImageIs(const std::string &image, const std::string &name);
bool zmPlatProcImagePrefixMatch(const std::string &image, const std::string &name);
// Exact, on the image name or the start link's name (alias).
bool zmPlatProcNamed(const ZmProcInfo &p, const std::string &name);
enum class ZmImageMatch { Exact, PrefixEitherWay };
// The running (not zombie) processes of a snapshot whose image matches, or
// whose start link's name is name exactly (a link's name is never matched
// by a prefix), in snapshot order.
std::vector<ZmProcInfo> zmPlatProcFindByImage(const std::vector<ZmProcInfo> &snapshot,
                                              const std::string &name,
                                              ZmImageMatch rule = ZmImageMatch::Exact);

// The processors whose time the machine's CPU total adds up (the cpuN lines
// of <root>/stat): a process's CPU time over the time of all of them is its
// share of the machine, so that two busy threads read twice one. 1 when the
// file cannot be read.
uint32_t zmPlatProcessorCount(const std::string &procRoot = zmPlatProcRoot());
