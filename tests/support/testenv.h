// Test helpers: a temporary folder that removes itself, a private platform
// root for the test's registry, services and event log, a small file system
// of a test's own, and loopback ports reserved for the test process.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class ZmTempDir
{
public:
    ZmTempDir();
    ~ZmTempDir();
    ZmTempDir(const ZmTempDir &) = delete;
    ZmTempDir &operator=(const ZmTempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + rel
    std::string sub(const std::string &rel) const;

private:
    std::string path_;
};

// Points $ZM_PLATFORM_ROOT at a fresh temporary folder while it lives.
class ZmTestPlatformRoot
{
public:
    ZmTestPlatformRoot();
    ~ZmTestPlatformRoot();
    const std::string &path() const { return dir_.path(); }

private:
    ZmTempDir dir_;
    std::string saved_;
    bool hadSaved_ = false;
};

// A tmpfs of its own at a folder (made when missing), so that a test knows
// the free space there; only root may mount one. Unmounted when it goes.
class ZmTestSmallDisk
{
public:
    ZmTestSmallDisk() = default;
    ~ZmTestSmallDisk();
    ZmTestSmallDisk(const ZmTestSmallDisk &) = delete;
    ZmTestSmallDisk &operator=(const ZmTestSmallDisk &) = delete;
    // "" once mounted, else why not (a test skips then); options are more
    // tmpfs options ("nr_inodes=8").
    std::string mount(const std::string &folder, unsigned mebibytes, const std::string &options = "");
    // A ballast file that leaves about bytes free; release() deletes it.
    bool leaveFree(uint64_t bytes);
    void release();

private:
    std::string folder_;
};

// Writes a whole file (creating its folders); returns false on failure.
bool zmTestWriteFile(const std::string &path, const std::string &content);
// Reads a whole file, "" when missing.
std::string zmTestReadFile(const std::string &path);
// Folder of the built programs ($ZM_BIN_DIR, set by CTest; else the test
// program's own).
std::string zmTestBinDir();
// The source tree ($ZM_SOURCE_DIR, set by CTest; else this file's tree).
std::string zmTestSourceDir();

// A loopback port free for TCP and UDP that no other test takes while this
// process lives: it lies below the kernel's ephemeral range (so no outgoing
// connection or bind to port 0 gets it) and is held by a lock shared with
// the Python tests' free_port(). -1 when none could be had.
int zmTestFreePort();

// Starts a helper program (a peer, a DNS server) with its standard output
// and error appended to outPath; its pid, or -1 when it could not start.
pid_t zmTestSpawn(const std::vector<std::string> &argv, const std::string &outPath);
// Ends a program started so (SIGTERM; SIGKILL if it is still there after
// 10 s) and sets *pid to -1.
void zmTestStop(pid_t *pid);
// A process of the account nobody (65534), as another local user could run,
// until zmTestStop; -1 when it could not (only root can act as another
// account). One made the file path and holds its flock; the other bound a
// Unix socket at path and writes a byte to *heard (a pipe's reading end, the
// caller's to close) for each connection it accepts.
pid_t zmTestHoldLockAsNobody(const std::string &path);
pid_t zmTestListenAsNobody(const std::string &path, int *heard);
// One run of a program of the build: exit code (-1 when it did not exit)
// and what it wrote to its standard output and error.
struct ZmToolRun {
    int code = -1;
    std::string out, err;
};
// Runs bin/<program> with the arguments; its output goes through files in
// the folder given.
ZmToolRun zmTestRunTool(const std::string &program, const std::vector<std::string> &args,
                        const ZmTempDir &scratch);
