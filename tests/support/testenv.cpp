#include "tests/support/testenv.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ZmTempDir::ZmTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "zmtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ZmTempDir::~ZmTempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ZmTempDir::sub(const std::string &rel) const
{
    return path_ + "/" + rel;
}

ZmTestSmallDisk::~ZmTestSmallDisk()
{
    if (!folder_.empty())
        umount2(folder_.c_str(), MNT_DETACH);
}

std::string ZmTestSmallDisk::mount(const std::string &folder, unsigned mebibytes, const std::string &options)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::string all = "size=" + std::to_string(mebibytes) + "m" + (options.empty() ? "" : "," + options);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, all.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    folder_ = folder;
    return "";
}

bool ZmTestSmallDisk::leaveFree(uint64_t bytes)
{
    struct statvfs vfs;
    if (folder_.empty() || statvfs(folder_.c_str(), &vfs) != 0)
        return false;
    uint64_t free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < bytes)
        return false;
    int fd = open((folder_ + "/.ballast").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = free == bytes || posix_fallocate(fd, 0, static_cast<off_t>(free - bytes)) == 0;
    close(fd);
    return ok;
}

void ZmTestSmallDisk::release()
{
    std::remove((folder_ + "/.ballast").c_str());
}

ZmTestPlatformRoot::ZmTestPlatformRoot()
{
    if (const char *v = std::getenv("ZM_PLATFORM_ROOT")) {
        saved_ = v;
        hadSaved_ = true;
    }
    setenv("ZM_PLATFORM_ROOT", dir_.path().c_str(), 1);
}

ZmTestPlatformRoot::~ZmTestPlatformRoot()
{
    if (hadSaved_)
        setenv("ZM_PLATFORM_ROOT", saved_.c_str(), 1);
    else
        unsetenv("ZM_PLATFORM_ROOT");
}

bool zmTestWriteFile(const std::string &path, const std::string &content)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

std::string zmTestReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string zmTestBinDir()
{
    const char *v = std::getenv("ZM_BIN_DIR");
    if (v)
        return v;
    // Run by hand: the programs are built beside the test program. The path
    // is whole, since services and scripts run them from other folders.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("build/bin") : self.parent_path().string();
}

std::string zmTestSourceDir()
{
    const char *env = std::getenv("ZM_SOURCE_DIR");
    if (env && *env)
        return env;
    std::string here = __FILE__; // <src>/tests/support/testenv.cpp
    return here.substr(0, here.rfind("/tests/support/"));
}

namespace
{

// The lower end of the kernel's ephemeral range.
int ephemeralLow()
{
    int low = 32768, high = 60999;
    if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

bool bindsLoopback(int type, int port)
{
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    close(s);
    return ok;
}

} // namespace

int zmTestFreePort()
{
    // The same folder, range and lock as tests/peers/testports.py.
    const std::string locks = "/tmp/zmtest-ports";
    mkdir(locks.c_str(), 0777);
    int high = ephemeralLow();
    int low = std::max(1024, high - 10000);
    std::random_device rd;
    int start = static_cast<int>(rd() % static_cast<unsigned>(high - low));
    for (int i = 0; i < high - low; ++i) {
        int port = low + (start + i) % (high - low);
        std::string lock = locks + "/" + std::to_string(port);
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // Held (never closed) until the process ends, which frees it.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && bindsLoopback(SOCK_STREAM, port) &&
            bindsLoopback(SOCK_DGRAM, port))
            return port;
        close(fd);
    }
    return -1;
}

namespace
{

// The child's part: after the account change, what it holds until it ends.
// Only async-signal-safe calls.
[[noreturn]] void asNobody(const char *path, bool listener, int ready, int heard)
{
    constexpr uid_t kNobody = 65534;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    char held = 0;
    int fd = -1;
    if (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0) {
        if (!listener) {
            fd = open(path, O_RDWR | O_CREAT, 0644);
            held = fd >= 0 && flock(fd, LOCK_EX) == 0;
        } else if ((fd = socket(AF_UNIX, SOCK_STREAM, 0)) >= 0 &&
                   strlen(path) < sizeof(sockaddr_un::sun_path)) {
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            memcpy(addr.sun_path, path, strlen(path) + 1);
            held = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(fd, 8) == 0;
        }
    }
    ssize_t ignored = write(ready, &held, 1);
    for (;;) {
        if (!listener) {
            pause();
            continue;
        }
        int conn = accept(fd, nullptr, nullptr);
        if (conn >= 0) {
            char one = 1;
            ignored = write(heard, &one, 1);
            close(conn);
        }
    }
    (void)ignored;
}

pid_t nobodyHolds(const std::string &path, bool listener, int *heard)
{
    int ready[2], told[2] = {-1, -1};
    if (pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    if (listener && pipe2(told, O_CLOEXEC | O_NONBLOCK) != 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        asNobody(path.c_str(), listener, ready[1], told[1]);
    close(ready[1]);
    if (told[1] >= 0)
        close(told[1]);
    char held = 0;
    bool ok = pid > 0 && read(ready[0], &held, 1) == 1 && held;
    close(ready[0]);
    if (pid > 0 && !ok) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (listener && ok)
        *heard = told[0];
    else if (told[0] >= 0)
        close(told[0]);
    return ok ? pid : -1;
}

} // namespace

pid_t zmTestHoldLockAsNobody(const std::string &path)
{
    return nobodyHolds(path, false, nullptr);
}

pid_t zmTestListenAsNobody(const std::string &path, int *heard)
{
    return nobodyHolds(path, true, heard);
}

pid_t zmTestSpawn(const std::vector<std::string> &argv, const std::string &outPath)
{
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (std::string &a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // The child reports a failed start on a pipe that the exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls up to the exec. The peer ends with the
        // test process, even one that crashed or never reached its clean-up.
        int failed = 1;
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() == parent) {
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (out >= 0 && dup2(out, 1) >= 0 && dup2(out, 2) >= 0)
                execve(cargv[0], cargv.data(), environ);
        }
        ssize_t ignored = write(report[1], &failed, sizeof failed);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int failed = 0;
    ssize_t n = pid > 0 ? read(report[0], &failed, sizeof failed) : 0;
    close(report[0]);
    if (pid > 0 && n > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void zmTestStop(pid_t *pid)
{
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        // A peer that hangs in its own shutdown must not hang the test: after
        // ten seconds it is killed.
        bool gone = false;
        for (int i = 0; i < 1000 && !gone; i++) {
            gone = waitpid(*pid, nullptr, WNOHANG) != 0;
            if (!gone)
                usleep(10000);
        }
        if (!gone) {
            fprintf(stderr, "test peer %d ignored SIGTERM for 10 s; killed\n", static_cast<int>(*pid));
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        }
    }
    *pid = -1;
}

ZmToolRun zmTestRunTool(const std::string &program, const std::vector<std::string> &args,
                        const ZmTempDir &scratch)
{
    std::string bin = zmTestBinDir() + "/" + program;
    std::string outPath = scratch.sub("out"), errPath = scratch.sub("err");
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv{bin.data()};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    ZmToolRun r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = zmTestReadFile(outPath);
    r.err = zmTestReadFile(errPath);
    return r;
}
