#include "zm/platform/process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/collect_file.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/winerror.h"

extern char **environ;

namespace
{

std::string fixture(const std::string &name)
{
    const char *src = std::getenv("ZM_SOURCE_DIR");
    EXPECT_TRUE(src) << "ZM_SOURCE_DIR is set by CTest";
    return std::string(src ? src : ".") + "/tests/fixtures/" + name;
}

uint64_t ticks(uint64_t n)
{
    return n * 10000000ULL / uint64_t(sysconf(_SC_CLK_TCK));
}

const ZmProcInfo *byPid(const std::vector<ZmProcInfo> &snap, uint32_t pid)
{
    for (const ZmProcInfo &p : snap)
        if (p.pid == pid)
            return &p;
    return nullptr;
}

bool waitFor(const std::function<bool()> &done, int64_t ms = 5000)
{
    for (int64_t end = zmPlatMonoMs() + ms; !done();) {
        if (zmPlatMonoMs() > end)
            return false;
        zmPlatSleep(10);
    }
    return true;
}

// A child program; killed and reaped at the end of the test if still there.
// program: the file to run, where it is not the first argument's.
struct Child {
    pid_t pid = -1;
    explicit Child(std::vector<std::string> args, const std::string &program = "")
    {
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, program.empty() ? argv[0] : program.c_str(), nullptr, nullptr, argv.data(),
                         environ) != 0)
            pid = -1;
    }
    ~Child()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Wait status once it has ended.
    int reap()
    {
        int st = 0;
        waitpid(pid, &st, 0);
        pid = -1;
        return st;
    }
};

std::vector<ZmProcInfo> snapshot(const std::string &root = "/proc")
{
    std::vector<ZmProcInfo> snap;
    std::string err;
    EXPECT_EQ(zmPlatProcSnapshot(&snap, &err, root), 1) << err;
    return snap;
}

} // namespace

TEST(ProcessFixture, SnapshotParsesEveryKindOfEntry)
{
    std::vector<ZmProcInfo> snap;
    std::vector<std::string> skipped;
    std::string err;
    ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, fixture("proc-basic"), &skipped), 1) << err;
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"pid 500: unreadable stat line", "pid 501: no Uid line in status"}));

    struct Want {
        uint32_t pid, ppid;
        const char *name;
        char state;
        bool running, kernel;
        uint32_t uid;
        uint64_t utime, stime; // clock ticks
        uint32_t threads;
        uint64_t rssKb;
        uint32_t handles;
        uint64_t readOps, writeOps, readBytes, writeBytes;
    };
    const Want want[] = {
        {1, 0, "systemd", 'S', true, false, 0, 150, 250, 1, 12345, 3, 30, 40, 1000, 2000},
        {2, 0, "kthreadd", 'S', true, true, 0, 0, 7, 1, 0, 0, 0, 0, 0, 0},
        {37, 2, "kworker_0_1-events", 'I', true, true, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0},
        {100, 1, "worker", 'Z', false, false, 1000, 12, 3, 1, 0, 0, 0, 0, 0, 0},           // zombie
        {200, 1, "python3.11", 'S', true, false, 1001, 2000, 100, 4, 2048, 2, 0, 0, 0, 0}, // io closed
        {300, 200, "Tool", 'R', true, false, 0, 1, 1, 2, 100, 0, 7, 8, 5, 6}, // ") (" in name, deleted
        {400, 1, "KsGatewayManager", 'S', true, false, 1000, 1, 1, 1, 300, 0, 0, 0, 0, 0}, // cut command name
    };
    ASSERT_EQ(snap.size(), std::size(want));
    for (size_t i = 0; i < snap.size(); ++i) {
        const ZmProcInfo &p = snap[i];
        const Want &w = want[i];
        SCOPED_TRACE("pid " + std::to_string(w.pid));
        EXPECT_EQ(p.pid, w.pid);
        EXPECT_EQ(p.ppid, w.ppid);
        EXPECT_EQ(p.name, w.name);
        EXPECT_EQ(p.state, w.state);
        EXPECT_EQ(p.running, w.running);
        EXPECT_EQ(p.kernelThread, w.kernel);
        EXPECT_EQ(p.uid, w.uid);
        EXPECT_EQ(p.userTime, ticks(w.utime));
        EXPECT_EQ(p.kernelTime, ticks(w.stime));
        EXPECT_EQ(p.threads, w.threads);
        EXPECT_EQ(p.workingSet, w.rssKb * 1024);
        EXPECT_EQ(p.handles, w.handles);
        EXPECT_EQ(p.readOps, w.readOps);
        EXPECT_EQ(p.writeOps, w.writeOps);
        EXPECT_EQ(p.readBytes, w.readBytes);
        EXPECT_EQ(p.writeBytes, w.writeBytes);
        EXPECT_EQ(p.otherOps + p.otherBytes, 0u);
    }
    // Boot at 1700000000 and started 10 ticks later, as a FILETIME.
    EXPECT_EQ(snap[0].startTicks, 10u);
    EXPECT_EQ(snap[0].createTime, (1700000000ULL + 11644473600ULL) * 10000000ULL + ticks(10));
}

// A process folder of a fixture tree: its stat line (state, thread count)
// and a status file, as the kernel writes them.
void writeProcess(const ZmTempDir &proc, uint32_t pid, const std::string &comm, char state, int threads)
{
    std::string id = std::to_string(pid);
    ASSERT_TRUE(zmTestWriteFile(proc.sub(id + "/stat"), id + " (" + comm + ") " + state + " 1 " + id + " " +
                                                            id + " 0 -1 4194304 0 0 0 0 5 5 0 0 20 0 " +
                                                            std::to_string(threads) + " 0 77 0 0\n"));
    ASSERT_TRUE(zmTestWriteFile(proc.sub(id + "/status"), "Name:\t" + comm + "\nTgid:\t" + id +
                                                              "\nUid:\t0\t0\t0\t0\nThreads:\t" +
                                                              std::to_string(threads) + "\n"));
}

// A process that has ended runs no more until its parent reaps it (zombie,
// or dead while the kernel tears it down); one whose first thread has ended
// while others go on (the kernel shows it as a zombie too) still runs.
TEST(ProcessFixture, EndedProcessesAreNoRunningOnes)
{
    struct Case {
        uint32_t pid;
        char state;
        int threads;
        bool running;
    } cases[] = {{10, 'S', 1, true}, {11, 'Z', 1, false}, {12, 'X', 1, false}, {13, 'Z', 3, true}};
    ZmTempDir proc;
    for (const Case &c : cases)
        writeProcess(proc, c.pid, "p" + std::to_string(c.pid), c.state, c.threads);
    for (ZmProcDetail detail : {ZmProcDetail::Full, ZmProcDetail::Usage}) {
        std::vector<ZmProcInfo> snap;
        std::string err;
        ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, proc.path(), nullptr, detail), 1) << err;
        for (const Case &c : cases) {
            SCOPED_TRACE("pid " + std::to_string(c.pid));
            const ZmProcInfo *p = byPid(snap, c.pid);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->running, c.running);
        }
    }
}

// Image names as Windows could hold them, whichever way the name is read: a
// command name (set by the program itself, so any text at all) or the
// executable's file name (ProcessMachine.ImageNamesHoldNoSeparators).
TEST(ProcessFixture, ImageNamesHoldNoSeparators)
{
    ZmTempDir proc;
    writeProcess(proc, 20, "y|es\t9.9\n{!PID=1", 'S', 1);
    for (ZmProcDetail detail : {ZmProcDetail::Full, ZmProcDetail::Usage}) {
        std::vector<ZmProcInfo> snap;
        std::string err;
        ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, proc.path(), nullptr, detail), 1) << err;
        ASSERT_EQ(snap.size(), 1u);
        EXPECT_EQ(snap[0].name, "y_es_9.9_{!PID=1");
    }
}

// The usage snapshot reads no status file: no owner, the working set from
// stat's resident pages (321 in every stat line of the fixture), and no
// thread check (procfs lists no thread ids; the fixture's 201 is one); nor
// the boot time: no creation time.
TEST(ProcessFixture, UsageSnapshotIsTheFullOneWithoutOwners)
{
    std::vector<ZmProcInfo> full, usage;
    std::vector<std::string> skipped;
    std::string err;
    ASSERT_EQ(zmPlatProcSnapshot(&full, &err, fixture("proc-basic")), 1) << err;
    ASSERT_EQ(zmPlatProcSnapshot(&usage, &err, fixture("proc-basic"), &skipped, ZmProcDetail::Usage), 1)
        << err;
    EXPECT_EQ(skipped, (std::vector<std::string>{"pid 500: unreadable stat line"}));
    std::vector<uint32_t> pids;
    for (const ZmProcInfo &u : usage)
        pids.push_back(u.pid);
    EXPECT_EQ(pids, (std::vector<uint32_t>{1, 2, 37, 100, 200, 201, 300, 400, 501}));
    for (const ZmProcInfo &f : full) {
        SCOPED_TRACE("pid " + std::to_string(f.pid));
        const ZmProcInfo *u = byPid(usage, f.pid);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->uid, 0u);
        EXPECT_EQ(u->workingSet, 321u * uint64_t(sysconf(_SC_PAGESIZE)));
        EXPECT_EQ(u->createTime, 0u);
        ZmProcInfo same = *u;
        same.uid = f.uid;
        same.workingSet = f.workingSet;
        same.createTime = f.createTime;
        EXPECT_EQ(std::tie(same.ppid, same.name, same.state, same.running, same.kernelThread, same.kernelTime,
                           same.userTime, same.createTime, same.startTicks, same.handles, same.threads,
                           same.readOps, same.writeOps, same.readBytes, same.writeBytes),
                  std::tie(f.ppid, f.name, f.state, f.running, f.kernelThread, f.kernelTime, f.userTime,
                           f.createTime, f.startTicks, f.handles, f.threads, f.readOps, f.writeOps,
                           f.readBytes, f.writeBytes));
    }
}

TEST(ProcessFixture, LongStatusAndProcessesThatEndWhileRead)
{
    // 10: a status file beyond one read buffer (a long Groups line before
    // Uid and VmRSS); 11 ended after its status was read, 12 before.
    std::vector<ZmProcInfo> snap;
    std::vector<std::string> skipped;
    std::string err;
    ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, fixture("proc-edges"), &skipped), 1) << err;
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(snap.size(), 1u);
    const ZmProcInfo &p = snap[0];
    EXPECT_EQ(p.pid, 10u);
    EXPECT_EQ(p.name, "big");
    EXPECT_EQ(p.uid, 1002u);
    EXPECT_EQ(p.workingSet, 777u * 1024);
    EXPECT_EQ(p.userTime, ticks(21));
    EXPECT_EQ(p.kernelTime, ticks(13));
    EXPECT_EQ(p.threads, 3u);
    EXPECT_EQ(p.startTicks, 42u);
    EXPECT_EQ(p.handles, 4u);
    EXPECT_EQ(p.readBytes + p.writeBytes + p.readOps + p.writeOps, 11u + 12 + 13 + 14);
    ZmProcInfo one;
    for (uint32_t pid : {11u, 12u}) {
        EXPECT_EQ(zmPlatProcRead(pid, &one, &err, fixture("proc-edges")), 0) << pid;
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    }
}

// Each usage snapshot gives what the files say then: a changed io file with
// an unchanged stat line, and the other way round (a stat line with an exec
// mark, which the snapshot remembers between reads).
TEST(ProcessFixture, UsageSnapshotsGiveWhatChangedBetweenThem)
{
    ZmTempDir proc;
    std::filesystem::copy(fixture("proc-basic"), proc.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    auto stat = [&](int utime, int threads) {
        // Fields 3 to 52: 14 the user time, 20 the threads, 26, 27 and 48 the mark.
        std::vector<std::string> f(50, "0");
        f[0] = "S", f[6] = "4194560", f[11] = std::to_string(utime), f[12] = "250";
        f[17] = std::to_string(threads), f[19] = "10", f[21] = "321";
        f[23] = "4096", f[24] = "8192", f[45] = "12288";
        std::string line = "1 (systemd)";
        for (const std::string &v : f)
            line += " " + v;
        return zmTestWriteFile(proc.sub("1/stat"), line + "\n");
    };
    auto one = [&] {
        std::vector<ZmProcInfo> snap;
        EXPECT_EQ(zmPlatProcSnapshot(&snap, nullptr, proc.path(), nullptr, ZmProcDetail::Usage), 1);
        const ZmProcInfo *p = byPid(snap, 1);
        return p ? *p : ZmProcInfo();
    };
    ASSERT_TRUE(stat(150, 1));
    ZmProcInfo first = one();
    ASSERT_EQ(first.readBytes, 1000u);
    ASSERT_TRUE(zmTestWriteFile(proc.sub("1/io"), "rchar: 1500\nwchar: 2000\nsyscr: 30\nsyscw: 40\n"));
    ZmProcInfo second = one();
    EXPECT_EQ(second.readBytes, 1500u);
    EXPECT_EQ(second.userTime, first.userTime);
    ASSERT_TRUE(stat(170, 2));
    ZmProcInfo third = one();
    EXPECT_EQ(std::tie(third.readBytes, third.userTime, third.threads),
              std::make_tuple(uint64_t(1500), ticks(170), 2u));
    EXPECT_EQ(third.name, "systemd");
}

// Numbers of a stat line are whole unsigned decimals within 64 bits: 20 holds
// the largest start time, 21 one beyond it, 22 a signed time, 23 tabs and
// runs of blanks between fields, 24 too few fields; 25 a control character
// and a byte above ASCII inside a field that is not read, which stay in it.
TEST(ProcessFixture, StatNumbersAreWholeAndWithin64Bits)
{
    std::vector<ZmProcInfo> snap;
    std::vector<std::string> skipped;
    std::string err;
    ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, fixture("proc-numbers"), &skipped, ZmProcDetail::Usage), 1)
        << err;
    std::sort(skipped.begin(), skipped.end()); // in the folder's order
    EXPECT_EQ(skipped,
              (std::vector<std::string>{"pid 21: unreadable stat line", "pid 22: unreadable stat line",
                                        "pid 24: unreadable stat line"}));
    ASSERT_EQ(snap.size(), 3u);
    EXPECT_EQ(snap[0].startTicks, UINT64_MAX);
    EXPECT_EQ(std::tie(snap[1].pid, snap[1].ppid, snap[1].userTime, snap[1].kernelTime, snap[1].threads,
                       snap[1].startTicks),
              std::make_tuple(23u, 1u, ticks(4), ticks(5), 2u, uint64_t(7)));
    EXPECT_EQ(std::tie(snap[2].pid, snap[2].startTicks, snap[2].workingSet),
              std::make_tuple(25u, uint64_t(9), uint64_t(777 * sysconf(_SC_PAGESIZE))));
}

TEST(ProcessFixture, ReadersDefaultToTheEnvironmentsRoot)
{
    const char *saved = std::getenv("ZM_PROC_ROOT");
    std::string keep = saved ? saved : "";
    setenv("ZM_PROC_ROOT", fixture("proc-basic").c_str(), 1);
    ZmProcInfo p;
    std::string err, owner;
    EXPECT_EQ(zmPlatProcRead(200, &p, &err), 1) << err;
    EXPECT_EQ(p.name, "python3.11");
    EXPECT_EQ(zmPlatProcOwner(300, &owner, &err), 1) << err;
    EXPECT_EQ(owner, zmPlatAccountName(0));
    for (uint32_t pid : {999u, 201u}) { // none, and a thread of 200
        EXPECT_EQ(zmPlatProcRead(pid, &p, &err), 0) << pid;
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(zmPlatProcRead(500, &p, &err), 0);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_DATA);
    EXPECT_EQ(zmPlatProcOwner(999, &owner, &err), 0);
    if (saved)
        setenv("ZM_PROC_ROOT", keep.c_str(), 1);
    else
        unsetenv("ZM_PROC_ROOT");
    std::vector<ZmProcInfo> none;
    EXPECT_EQ(zmPlatProcSnapshot(&none, &err, "/nonexistent/proc"), 0);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_PATH_NOT_FOUND);
}

TEST(ProcessOwner, AccountIsComputerBackslashName)
{
    std::string root = zmPlatAccountName(0);
    size_t sep = root.find('\\');
    ASSERT_NE(sep, std::string::npos);
    EXPECT_GT(sep, 0u);
    EXPECT_EQ(root.find('.'), std::string::npos); // short computer name
    EXPECT_EQ(root.substr(sep), "\\root");
    // No account for the uid: its number, as Windows shows an unknown SID.
    EXPECT_EQ(zmPlatAccountName(3999999999u).substr(sep), "\\3999999999");
}

TEST(ProcessImage, MatchRules)
{
    struct Case {
        const char *image, *name;
        bool exact, prefix;
    } cases[] = {
        {"sleep", "sleep", true, true},
        {"sleep", "Sleep", false, false},
        {"tdwlupdater", "tdwl", false, true},
        {"tdwl", "tdwlupdater", false, true},
        {"ksagent", "ksgateway", false, false},
        {"sleep", "", false, false},
        {"", "sleep", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " / " + c.name);
        EXPECT_EQ(zmPlatProcImageIs(c.image, c.name), c.exact);
        EXPECT_EQ(zmPlatProcImagePrefixMatch(c.image, c.name), c.prefix);
    }

    std::vector<ZmProcInfo> snap = snapshot(fixture("proc-basic"));
    auto pids = [&](const std::string &name, ZmImageMatch rule) {
        std::vector<uint32_t> out;
        for (const ZmProcInfo &p : zmPlatProcFindByImage(snap, name, rule))
            out.push_back(p.pid);
        return out;
    };
    EXPECT_EQ(pids("KsGatewayManager", ZmImageMatch::Exact), (std::vector<uint32_t>{400}));
    EXPECT_EQ(pids("python3", ZmImageMatch::Exact), (std::vector<uint32_t>{}));
    EXPECT_EQ(pids("python3", ZmImageMatch::PrefixEitherWay), (std::vector<uint32_t>{200}));
    EXPECT_EQ(pids("worker", ZmImageMatch::Exact), (std::vector<uint32_t>{})); // a zombie runs no more
    EXPECT_EQ(pids("k", ZmImageMatch::PrefixEitherWay), (std::vector<uint32_t>{2, 37}));
}

// A program started through a link ("python3" for python3.11, "sh" for
// dash) is found by the link's name as well as by its image, wherever the
// first word of its command line leads as the process saw it: along the
// PATH of its environment, or from its working folder. A word that leads to
// another file, or that cannot be followed, finds nothing new; lists keep
// the image name.
TEST(ProcessFixture, ProgramsStartedThroughALinkAreFoundByItsNameToo)
{
    namespace fs = std::filesystem;
    ZmTempDir proc, machine;
    const std::string bin = machine.sub("bin"), other = machine.sub("other");
    auto program = [](const std::string &path) {
        ASSERT_TRUE(zmTestWriteFile(path, "#!\n"));
        fs::permissions(path, fs::perms::owner_all);
    };
    program(bin + "/python3.11");
    program(bin + "/impostor");
    program(other + "/python3"); // an earlier PATH folder's own python3
    fs::create_symlink("python3.11", bin + "/python3");
    struct Case {
        uint32_t pid;
        std::string exe, argv0, path; // path "-": the environment has none
        bool ourRoot;
    } cases[] = {
        {10, bin + "/python3.11", "python3", "/nowhere::" + bin, true},
        {11, bin + "/impostor", "python3", bin, true},                 // argv[0] is not what it runs
        {12, bin + "/python3.11", "bin/python3", "-", true},           // from the working folder
        {13, bin + "/python3.11", bin + "/python3", "-", true},        // a full path
        {14, bin + "/python3.11", "python3", "-", true},               // no PATH to follow
        {15, bin + "/python3.11", "python3", bin, false},              // another root: not followed
        {16, bin + "/python3.11", "python3", other + ":" + bin, true}, // that PATH runs another python3
        {17, bin + "/python3.11", "python3.1", bin, true},             // a look-alike that is no link
    };
    for (const Case &c : cases) {
        std::string id = std::to_string(c.pid);
        writeProcess(proc, c.pid, "python3.11", 'S', 1);
        fs::create_symlink(c.exe, proc.sub(id + "/exe"));
        fs::create_symlink(machine.path(), proc.sub(id + "/cwd"));
        fs::create_symlink(c.ourRoot ? "/" : machine.path(), proc.sub(id + "/root"));
        ASSERT_TRUE(zmTestWriteFile(proc.sub(id + "/cmdline"), c.argv0 + std::string("\0-c\0pass\0", 9)));
        std::string env =
            "HOME=/root" + std::string(1, '\0') + (c.path == "-" ? "" : "PATH=" + c.path + '\0');
        ASSERT_TRUE(zmTestWriteFile(proc.sub(id + "/environ"), env));
    }
    struct Want {
        const char *name;
        std::vector<uint32_t> pids;
    } wants[] = {
        {"python3", {10, 12, 13}},
        {"python3.11", {10, 12, 13, 14, 15, 16, 17}},
        {"impostor", {11}},
        {"python3.1", {}},
        {"python", {}},
        {"Python3", {}},
    };
    for (ZmProcDetail detail : {ZmProcDetail::Full, ZmProcDetail::Usage}) {
        std::vector<ZmProcInfo> snap;
        std::string err;
        ASSERT_EQ(zmPlatProcSnapshot(&snap, &err, proc.path(), nullptr, detail), 1) << err;
        for (const Want &w : wants) {
            std::vector<uint32_t> pids;
            for (const ZmProcInfo &p : zmPlatProcFindByImage(snap, w.name))
                pids.push_back(p.pid);
            EXPECT_EQ(pids, w.pids) << w.name;
        }
        ASSERT_TRUE(byPid(snap, 10));
        EXPECT_EQ(byPid(snap, 10)->name, "python3.11");
    }
}

// The usage snapshot remembers image names; a process that runs exec under
// the same command name must not keep the old one. The shell is started as
// "sleep" (a link to it) and then runs exec on the real sleep.
TEST(ProcessMachine, UsageSnapshotFollowsAnExecUnderTheSameCommandName)
{
    std::string dir = std::filesystem::temp_directory_path() / ("zm_exec_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string fifo = dir + "/go", shell = std::filesystem::canonical("/bin/sh");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(shell, dir + "/sleep");
    Child child({dir + "/sleep", "-c", "read x < " + fifo + "; exec sleep 30"});
    ASSERT_GT(child.pid, 0);
    auto usageName = [&] {
        std::vector<ZmProcInfo> snap;
        zmPlatProcSnapshot(&snap, nullptr, "/proc", nullptr, ZmProcDetail::Usage);
        const ZmProcInfo *p = byPid(snap, uint32_t(child.pid));
        return p ? p->name : std::string();
    };
    std::string before = std::filesystem::path(shell).filename();
    EXPECT_TRUE(waitFor([&] { return usageName() == before; })) << usageName();
    EXPECT_EQ(usageName(), before); // now from the memo
    {
        std::FILE *go = std::fopen(fifo.c_str(), "w");
        ASSERT_TRUE(go);
        std::fputs("\n", go);
        std::fclose(go);
    }
    EXPECT_TRUE(waitFor([&] { return usageName() == "sleep"; })) << usageName();
    std::filesystem::remove_all(dir);
}

// The same on the machine: a shell started as "sh" (a link to the shell on
// most systems) is found by "sh"; one started as "python3" is not, since
// python3 is not what it runs.
TEST(ProcessMachine, ProgramsStartedThroughALinkAreFoundByItsNameToo)
{
    // The sleeps keep no output of the test's open past the shells' end.
    const std::string script = "sleep 30 >/dev/null 2>&1; :";
    Child sh({"sh", "-c", script});
    Child spoof({"python3", "-c", script}, "/bin/sh");
    ASSERT_GT(sh.pid, 0);
    ASSERT_GT(spoof.pid, 0);
    auto found = [](const std::vector<ZmProcInfo> &snap, const char *name, pid_t pid) {
        for (const ZmProcInfo &p : zmPlatProcFindByImage(snap, name))
            if (p.pid == uint32_t(pid))
                return true;
        return false;
    };
    for (ZmProcDetail detail : {ZmProcDetail::Full, ZmProcDetail::Usage}) {
        std::vector<ZmProcInfo> snap;
        ASSERT_EQ(zmPlatProcSnapshot(&snap, nullptr, "/proc", nullptr, detail), 1);
        EXPECT_TRUE(found(snap, "sh", sh.pid));
        EXPECT_FALSE(found(snap, "python3", spoof.pid));
    }
}

// A program may end with threads that still take usage snapshots (the robot's
// sampler when its start-up fails): the snapshot's state outlives exit().
TEST(ProcessMachine, SnapshotsGoOnWhileTheProgramExits)
{
    EXPECT_EXIT(
        {
            std::atomic<int> rounds{0};
            std::thread([&] {
                std::vector<ZmProcInfo> snap;
                for (;;) {
                    zmPlatProcSnapshot(&snap, nullptr, "/proc", nullptr, ZmProcDetail::Usage);
                    ++rounds;
                }
            }).detach();
            while (rounds < 3)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProcessTree, DescendantsFirstDepthFirstCyclesCut)
{
    std::vector<ZmProcInfo> snap;
    for (auto [pid, ppid] : std::vector<std::pair<uint32_t, uint32_t>>{
             {1, 0}, {10, 1}, {11, 10}, {12, 11}, {20, 1}, {21, 10}, {30, 31}, {31, 30}, {40, 40}}) {
        ZmProcInfo p;
        p.pid = pid;
        p.ppid = ppid;
        snap.push_back(p);
    }
    EXPECT_EQ(zmPlatProcTreeOrder(snap, 1), (std::vector<uint32_t>{12, 11, 21, 10, 20, 1}));
    EXPECT_EQ(zmPlatProcTreeOrder(snap, 30), (std::vector<uint32_t>{31, 30}));
    EXPECT_EQ(zmPlatProcTreeOrder(snap, 40), (std::vector<uint32_t>{40}));
    EXPECT_EQ(zmPlatProcTreeOrder(snap, 99), (std::vector<uint32_t>{99}));
}

TEST(ProcessMachine, ChildAppearsWithItsImageName)
{
    Child child({"sleep", "30"});
    ASSERT_GT(child.pid, 0);
    std::vector<ZmProcInfo> snap;
    const ZmProcInfo *p = nullptr;
    // Until it has run exec the child still shows this test program.
    ASSERT_TRUE(waitFor([&] {
        snap = snapshot();
        p = byPid(snap, uint32_t(child.pid));
        return p && p->name == "sleep";
    }));
    EXPECT_EQ(p->ppid, uint32_t(getpid()));
    EXPECT_TRUE(p->running);
    EXPECT_GE(p->threads, 1u);
    EXPECT_GE(p->handles, 3u); // stdin, stdout, stderr
    EXPECT_GT(p->workingSet, 0u);
    int64_t nowFt = (int64_t(zmPlatNow()) + 11644473600LL) * 10000000LL;
    EXPECT_LT(std::llabs(int64_t(p->createTime) - nowFt), 120LL * 10000000LL);

    // The usage snapshot sees the same process. Its resident set is the
    // kernel's quick sum (stat), which may lag the exact one (status) by what
    // each processor holds back of its three page counters (at most
    // max(32, 2 * processors) pages each).
    // The kernel gives the new name before it closes the descriptors that
    // end at exec, so the two snapshots are taken until the exec is over.
    std::vector<ZmProcInfo> usage;
    const ZmProcInfo *u = nullptr;
    ASSERT_TRUE(waitFor([&] {
        snap = snapshot();
        p = byPid(snap, uint32_t(child.pid));
        if (zmPlatProcSnapshot(&usage, nullptr, "/proc", nullptr, ZmProcDetail::Usage) != 1)
            return false;
        u = byPid(usage, uint32_t(child.pid));
        return p && u && p->handles == u->handles;
    }));
    EXPECT_EQ(std::tie(u->name, u->ppid, u->startTicks, u->threads, u->handles),
              std::tie(p->name, p->ppid, p->startTicks, p->threads, p->handles));
    int64_t cpus = sysconf(_SC_NPROCESSORS_CONF);
    int64_t slack = 3 * cpus * std::max<int64_t>(32, 2 * cpus) * sysconf(_SC_PAGESIZE);
    EXPECT_GT(u->workingSet, 0u);
    EXPECT_LE(std::llabs(int64_t(u->workingSet) - int64_t(p->workingSet)), slack);

    const ZmProcInfo *self = byPid(snap, uint32_t(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->name, "zm_platform_tests");
    EXPECT_GT(self->readBytes, 0u); // it has read at least the process table

    bool found = false;
    for (const ZmProcInfo &q : zmPlatProcFindByImage(snap, "sleep"))
        found |= q.pid == uint32_t(child.pid);
    EXPECT_TRUE(found);
    std::string owner;
    EXPECT_EQ(zmPlatProcOwner(uint32_t(child.pid), &owner), 1);
    EXPECT_EQ(owner, zmPlatAccountName(geteuid()));

    EXPECT_EQ(zmPlatProcKill(uint32_t(child.pid)), 1);
    int st = child.reap();
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

TEST(ProcessMachine, ImageNamesHoldNoSeparators)
{
    ZmTempDir dir;
    std::string forged = dir.sub("y|es\t9.9\n{!PID=1");
    std::filesystem::copy_file("/bin/sleep", forged);
    Child child({forged, "30"});
    ASSERT_GT(child.pid, 0);
    for (ZmProcDetail detail : {ZmProcDetail::Full, ZmProcDetail::Usage}) {
        std::string name;
        EXPECT_TRUE(waitFor([&] {
            std::vector<ZmProcInfo> snap;
            zmPlatProcSnapshot(&snap, nullptr, "/proc", nullptr, detail);
            const ZmProcInfo *p = byPid(snap, uint32_t(child.pid));
            name = p ? p->name : "";
            return name == "y_es_9.9_{!PID=1";
        })) << name;
    }
}

TEST(ProcessMachine, HandlesAreTheOpenDescriptors)
{
    // The child inherits four more descriptors than it would otherwise.
    int fds[2][2];
    ASSERT_EQ(pipe(fds[0]), 0);
    ASSERT_EQ(pipe(fds[1]), 0);
    Child child({"sleep", "30"});
    for (auto &p : fds)
        close(p[0]), close(p[1]);
    ASSERT_GT(child.pid, 0);
    ZmProcInfo p;
    ASSERT_TRUE(waitFor(
        [&] { return zmPlatProcRead(uint32_t(child.pid), &p, nullptr, "/proc") && p.name == "sleep"; }));
    // The program may still open and close files while it starts (locale
    // data): compare a reading with a listing taken right after it, until
    // the two fall in a quiet moment.
    std::string fdDir = "/proc/" + std::to_string(child.pid) + "/fd";
    uint32_t listed = 0;
    auto agree = [&] {
        if (!zmPlatProcRead(uint32_t(child.pid), &p, nullptr, "/proc"))
            return false;
        listed = 0;
        for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(fdDir))
            ++listed;
        return p.handles == listed;
    };
    EXPECT_TRUE(waitFor(agree)) << p.handles << " handles read, " << listed << " descriptors listed";
    EXPECT_GE(listed, 7u);
}

// Usage snapshots read each process's files anew: what this process does
// between two of them shows in the second (but for the descriptors it keeps
// to read the machine's counters), and a process that has ended leaves it.
TEST(ProcessMachine, UsageSnapshotsFollowTheProcessesBetweenThem)
{
    auto usage = [] {
        std::vector<ZmProcInfo> snap;
        EXPECT_EQ(zmPlatProcSnapshot(&snap, nullptr, "/proc", nullptr, ZmProcDetail::Usage), 1);
        return snap;
    };
    Child child({"sleep", "30"});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(waitFor([&] { return byPid(usage(), uint32_t(child.pid)); }));
    std::vector<ZmProcInfo> before = usage();
    const ZmProcInfo *self = byPid(before, uint32_t(getpid()));
    ASSERT_TRUE(self);
    ZmProcInfo was = *self;
    ZmCollectKeptFile counters(true);
    std::string_view text;
    ASSERT_TRUE(counters.read("/proc/self/status", &text));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string bytes(10000, 'x');
    ASSERT_EQ(write(fds[1], bytes.data(), 4096), 4096);
    // Processor time, in the kernel's ticks of 10 ms or less.
    for (std::clock_t end = std::clock() + CLOCKS_PER_SEC / 20; std::clock() < end;) {
    }
    std::vector<ZmProcInfo> after = usage();
    close(fds[0]);
    close(fds[1]);
    self = byPid(after, uint32_t(getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(self->handles, was.handles + 2);
    EXPECT_GE(self->writeBytes, was.writeBytes + 4096);
    EXPECT_GT(self->userTime + self->kernelTime, was.userTime + was.kernelTime);
    kill(child.pid, SIGKILL);
    child.reap();
    EXPECT_FALSE(byPid(usage(), uint32_t(child.pid)));
}

TEST(ProcessMachine, KillTreeLeavesNoDescendant)
{
    // Orphans come to this process, so that their end can be seen here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Child shell({"sh", "-c", "sleep 30 & sleep 30 & wait"});
    ASSERT_GT(shell.pid, 0);
    std::vector<uint32_t> sleeps;
    ASSERT_TRUE(waitFor([&] {
        sleeps.clear();
        for (const ZmProcInfo &p : snapshot())
            if (p.ppid == uint32_t(shell.pid) && p.name == "sleep")
                sleeps.push_back(p.pid);
        return sleeps.size() == 2;
    }));
    std::string err;
    EXPECT_EQ(zmPlatProcKillTree(uint32_t(shell.pid), &err), 1) << err;
    shell.reap();
    for (uint32_t pid : sleeps) {
        int st = 0;
        // Either the shell reaped it before it died, or it came to us.
        if (waitpid(pid_t(pid), &st, 0) == pid_t(pid))
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << pid;
        else
            EXPECT_EQ(errno, ECHILD);
        ZmProcInfo p;
        EXPECT_EQ(zmPlatProcRead(pid, &p), 0) << pid << " still there as " << p.name;
    }
}

TEST(ProcessMachine, KillRefusesIdsThatAreNoProcess)
{
    // 0 and negative pid_t values would signal whole process groups.
    for (uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu, uint32_t(INT_MAX)}) {
        std::string err;
        EXPECT_EQ(zmPlatProcKill(pid, &err), 0) << pid;
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(zmPlatProcKillTree(pid, &err), 0) << pid;
        EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_INVALID_PARAMETER);
    }
}
