// Basic facts of the platform layer: where it keeps its state, how paths and
// executables are spelled, and the Windows-style last-error slot.
#pragma once

#include <cstdint>
#include <string>

#define ZM_PATH_SEP '/'
#define ZM_PATH_SEP_STR "/"
#define ZM_EXE_SUFFIX ""

using ZmDword = uint32_t;

// Folder under which the layer keeps registry hives, service state and the
// event log: $ZM_PLATFORM_ROOT, default /var/lib/zmplatform.
std::string zmPlatRoot();

// Root of procfs and sysfs readers ($ZM_PROC_ROOT / $ZM_SYS_ROOT, default
// /proc and /sys), so that tests can point collectors at fixture trees.
std::string zmPlatProcRoot();
std::string zmPlatSysRoot();

// Per-thread last error, as GetLastError/SetLastError.
ZmDword zmPlatGetLastError();
void zmPlatSetLastError(ZmDword code);

// Creates a folder and its parents; true when it exists afterwards.
bool zmPlatMakeDirs(const std::string &path);

// The file-creation mask every program sets first thing in main: files and
// folders it makes are never writable, nor readable, by other users, whatever
// mask the program inherited (an input folder open to all would let any local
// user inject data).
constexpr unsigned ZM_SAFE_UMASK = 027;
void zmPlatSetSafeUmask();

// The most a file or folder may be given when its mode comes from elsewhere
// (an archive's entry, the program a new one replaces), since chmod ignores
// the umask: no write for group or others, no set-id or sticky bit. Root runs
// many of these programs; another user must not be able to change them.
constexpr unsigned ZM_TAKEN_MODE_MOST = 0755;
