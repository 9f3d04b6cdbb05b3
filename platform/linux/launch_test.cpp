#include "zm/platform/launch.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/nothreads.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/winerror.h"

using Args = std::vector<std::string>;

TEST(LaunchSplit, WindowsRules)
{
    struct Case {
        const char *line;
        Args want;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb  ", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x\\ks.exe\" -n", {"C:\\Program Files\\x\\ks.exe", "-n"}},
        {"C:\\dir\\prog.exe \"a b\" c", {"C:\\dir\\prog.exe", "a b", "c"}},
        // the program name takes backslashes before a quote literally
        {"\"a\\\\\" b", {"a\\\\", "b"}},
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\"", {"p", ""}},
        {"p \"a b", {"p", "a b"}},
        {"p a\"b c\"d e", {"p", "ab cd", "e"}},
        {"p \"trailing\\\\\"", {"p", "trailing\\"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmLaunchSplitCommandLine(c.line), c.want) << "line: " << c.line;
}

TEST(LaunchSplit, JoinRoundTrips)
{
    Args vectors[] = {
        {"/usr/bin/prog"},
        {"/opt/my dir/prog", "a b", "", "x\"y", "back\\", "back\\\"q", "\\\\server\\share", "tab\there"},
    };
    for (const auto &v : vectors)
        EXPECT_EQ(zmLaunchSplitCommandLine(zmLaunchJoinCommandLine(v)), v) << zmLaunchJoinCommandLine(v);
    EXPECT_EQ(zmLaunchJoinCommandLine({"p", "a", "b c"}), "p a \"b c\"");
}

namespace
{
// Whether the process is gone (or a zombie) within a few seconds.
bool endsSoon(int pid)
{
    for (int i = 0; i < 300; ++i) {
        std::string stat = zmTestReadFile("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty() || stat.find(") Z") != std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}
} // namespace

class LaunchRun : public ::testing::Test
{
protected:
    ZmTempDir dir;
    ZmLaunchSpec sh(const std::string &script)
    {
        ZmLaunchSpec s;
        s.argv = {"/bin/sh", "-c", script};
        s.outFile = dir.sub("out.txt");
        return s;
    }
};

TEST_F(LaunchRun, OutputToFileExitCodeAndEnvironment)
{
    setenv("ZM_LAUNCH_GONE", "still here", 1);
    ZmLaunchSpec s = sh("echo \"$ZM_LAUNCH_A/${ZM_LAUNCH_GONE-unset}\"; pwd; echo err >&2; exit 7");
    s.env = {"ZM_LAUNCH_A=set"};
    s.unsetEnv = {"ZM_LAUNCH_GONE"};
    s.workDir = dir.path();
    ZmLaunchResult r;
    std::string err;
    ASSERT_EQ(zmLaunchRun(s, 10000, &r, &err), 1) << err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 7);
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    EXPECT_EQ(zmTestReadFile(s.outFile), "set/unset\n" + std::string(real) + "\n");

    s.errToOut = true;
    s.appendOut = true;
    ASSERT_EQ(zmLaunchRun(s, 10000, &r, &err), 1) << err;
    EXPECT_EQ(zmTestReadFile(s.outFile),
              "set/unset\n" + std::string(real) + "\nset/unset\n" + real + "\nerr\n");
    unsetenv("ZM_LAUNCH_GONE");
}

TEST_F(LaunchRun, TimeOutKillsTheProcessGroup)
{
    // The child of the shell must die too, or it would keep the file open.
    ZmLaunchSpec s = sh("sleep 30 & echo $! ; wait");
    ZmLaunchResult r;
    std::string err;
    int64_t t0 = zmPlatMonoMs();
    ASSERT_EQ(zmLaunchRun(s, 300, &r, &err), 1) << err;
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(zmPlatMonoMs() - t0, 5000);
    int grandchild = std::atoi(zmTestReadFile(s.outFile).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(endsSoon(grandchild));
}

TEST_F(LaunchRun, TimeOutMayLeaveTheProgramRunning)
{
    ZmLaunchSpec s = sh("echo started; sleep 0.5; echo finished");
    s.keepOnTimeout = true;
    ZmLaunchResult r;
    std::string err;
    ASSERT_EQ(zmLaunchRun(s, 50, &r, &err), 1) << err;
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_GT(r.pid, 0);
    // It goes on to its end and is reaped then, never left as our zombie.
    EXPECT_TRUE(endsSoon(r.pid));
    for (int i = 0; i < 300 && zmTestReadFile(s.outFile) != "started\nfinished\n"; ++i)
        usleep(10000);
    EXPECT_EQ(zmTestReadFile(s.outFile), "started\nfinished\n");
    for (int i = 0; i < 300 && kill(r.pid, 0) == 0; ++i)
        usleep(10000);
    EXPECT_NE(kill(r.pid, 0), 0);
}

TEST_F(LaunchRun, TimeOutWithoutAThreadToReapStillLeavesTheProgramRunning)
{
    ZmLaunchSpec s = sh("echo started; sleep 0.2; echo finished");
    s.keepOnTimeout = true;
    ZmLaunchResult r;
    std::string err;
    {
        ZmNoNewThreads full;
        ASSERT_EQ(zmLaunchRun(s, 50, &r, &err), 1) << err;
    }
    EXPECT_TRUE(r.timedOut);
    for (int i = 0; i < 300 && zmTestReadFile(s.outFile) != "started\nfinished\n"; ++i)
        usleep(10000);
    EXPECT_EQ(zmTestReadFile(s.outFile), "started\nfinished\n");
    // The next program left running reaps it, and brings the waiter.
    int first = r.pid;
    ZmLaunchSpec next = sh("sleep 0.2");
    next.keepOnTimeout = true;
    ASSERT_EQ(zmLaunchRun(next, 50, &r, &err), 1) << err;
    for (int pid : {first, r.pid}) {
        for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i)
            usleep(10000);
        EXPECT_NE(kill(pid, 0), 0);
    }
}

// However many programs hang past their time-outs, they cost the process
// no thread each; each is still reaped once it ends.
TEST_F(LaunchRun, ProgramsLeftRunningShareOneWaiter)
{
    auto threads = [] {
        std::string status = zmTestReadFile("/proc/self/status");
        size_t at = status.find("\nThreads:");
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 9);
    };
    int idle = threads();
    ASSERT_GT(idle, 0);
    std::vector<int> pids;
    for (int i = 0; i < 50; ++i) {
        ZmLaunchSpec s;
        s.argv = {"/bin/sleep", "3600"};
        s.keepOnTimeout = true;
        ZmLaunchResult r;
        std::string err;
        ASSERT_EQ(zmLaunchRun(s, 1, &r, &err), 1) << err;
        ASSERT_TRUE(r.timedOut);
        pids.push_back(r.pid);
    }
    EXPECT_LE(threads(), idle + 2);
    for (int pid : pids) {
        EXPECT_EQ(kill(pid, 0), 0) << "left running";
        kill(pid, SIGKILL);
    }
    for (int pid : pids) {
        for (int i = 0; i < 300 && kill(pid, 0) == 0; ++i)
            usleep(10000);
        EXPECT_NE(kill(pid, 0), 0) << "reaped, no zombie of ours";
    }
}

// Programs left running past their time-outs, more of them than the
// descriptor limit leaves room for, cost the waiter a bounded number of
// descriptors: a program still runs beside them, and each is still reaped
// once it ends.
TEST_F(LaunchRun, ProgramsLeftRunningLeaveDescriptorsForTheNextLaunch)
{
    int open = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++open;
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open + 96);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> pids;
    std::string err;
    for (int i = 0; i < 200 && err.empty(); ++i) {
        ZmLaunchSpec s;
        s.argv = {"/bin/sleep", "3600"};
        s.keepOnTimeout = true;
        ZmLaunchResult r;
        if (zmLaunchRun(s, 1, &r, &err) == 1)
            pids.push_back(r.pid);
    }
    ZmLaunchSpec next;
    next.argv = {"/bin/true"};
    ZmLaunchResult r;
    std::string nextErr;
    int ran = zmLaunchRun(next, 10000, &r, &nextErr);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(pids.size(), 200u) << err;
    EXPECT_EQ(ran, 1) << nextErr;
    EXPECT_EQ(r.exitCode, 0);
    for (int pid : pids)
        kill(pid, SIGKILL);
    auto left = [&] {
        return std::count_if(pids.begin(), pids.end(), [](int pid) { return kill(pid, 0) == 0; });
    };
    for (int i = 0; i < 500 && left() > 0; ++i)
        usleep(10000);
    EXPECT_EQ(left(), 0) << "reaped, no zombie of ours";
}

TEST_F(LaunchRun, FailuresCarryWindowsCodes)
{
    struct Case {
        Args argv;
        std::string workDir;
        ZmDword code;
    } cases[] = {
        {{dir.sub("missing")}, "", ZM_ERROR_FILE_NOT_FOUND},
        {{"zm-no-such-program-anywhere"}, "", ZM_ERROR_FILE_NOT_FOUND},
        {{dir.path()}, "", ZM_ERROR_ACCESS_DENIED},
        {{"/bin/true"}, dir.sub("no-folder"), ZM_ERROR_FILE_NOT_FOUND},
        {{}, "", ZM_ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        ZmLaunchSpec s;
        s.argv = c.argv;
        s.workDir = c.workDir;
        ZmLaunchResult r;
        std::string err;
        EXPECT_EQ(zmLaunchRun(s, 1000, &r, &err), 0);
        EXPECT_EQ(zmPlatGetLastError(), c.code) << err;
        EXPECT_FALSE(err.empty());
        int pid = 0;
        EXPECT_EQ(zmLaunchDetached(s, &pid, &err), 0);
        EXPECT_EQ(zmPlatGetLastError(), c.code) << err;
    }
    ZmLaunchResult r;
    std::string err;
    ZmLaunchSpec s = sh("true");
    s.outFile = dir.sub("no-folder/out.txt");
    EXPECT_EQ(zmLaunchRun(s, 1000, &r, &err), 0);
    EXPECT_EQ(zmPlatGetLastError(), ZM_ERROR_FILE_NOT_FOUND);
}

TEST_F(LaunchRun, DetachedRunsInItsOwnSessionAndFolder)
{
    ZmLaunchSpec s = sh("pwd; exec sleep 30");
    s.workDir = dir.path();
    int pid = 0;
    std::string err;
    ASSERT_EQ(zmLaunchDetached(s, &pid, &err), 1) << err;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(getsid(pid), pid);
    EXPECT_NE(getsid(pid), getsid(0));
    char real[PATH_MAX];
    ASSERT_TRUE(realpath(dir.path().c_str(), real));
    std::string out;
    for (int i = 0; i < 500 && out.empty(); ++i) {
        out = zmTestReadFile(s.outFile);
        if (out.empty())
            usleep(10000);
    }
    EXPECT_EQ(out, std::string(real) + "\n");
    // Not our child: nothing for us to reap.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    kill(pid, SIGKILL);
}

// What another thread needs to end a running program: its pid while it runs,
// a wait that gives up, and a kill that also reaches a child that left the
// program's process group.
TEST_F(LaunchRun, StartWaitKillClose)
{
    ZmLaunchSpec s = sh("setsid sleep 30 & echo $!; sleep 30 & wait");
    ZmLaunchChild child;
    std::string err;
    ASSERT_EQ(zmLaunchStart(s, &child, &err), 1) << err;
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(getpgid(child.pid), child.pid);
    ZmLaunchResult r;
    EXPECT_EQ(zmLaunchWait(&child, 200, &r), 0);
    std::string outside;
    for (int i = 0; i < 500 && outside.empty(); ++i) {
        outside = zmTestReadFile(s.outFile);
        if (outside.empty())
            usleep(10000);
    }
    int escaped = std::atoi(outside.c_str());
    ASSERT_GT(escaped, 0);
    // setsid may still be about to start its own session; wait until it has.
    for (int i = 0; i < 500 && getsid(escaped) != escaped; ++i)
        usleep(10000);

    zmLaunchKill(&child);
    ASSERT_EQ(zmLaunchWait(&child, 5000, &r), 1);
    EXPECT_EQ(r.signal, SIGKILL);
    int pid = child.pid;
    zmLaunchClose(&child);
    EXPECT_EQ(child.pid, 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1); // reaped
    EXPECT_TRUE(endsSoon(escaped)) << "pid " << escaped;
}

TEST_F(LaunchRun, EndedProgramKeepsItsPidUntilClosed)
{
    ZmLaunchChild child;
    std::string err;
    ASSERT_EQ(zmLaunchStart(sh("exit 3"), &child, &err), 1) << err;
    ZmLaunchResult r;
    ASSERT_EQ(zmLaunchWait(&child, 5000, &r), 1);
    EXPECT_EQ(r.exitCode, 3);
    // Not reaped yet: a zombie still holds the pid.
    EXPECT_NE(zmTestReadFile("/proc/" + std::to_string(child.pid) + "/stat"), "");
    zmLaunchClose(&child);
    EXPECT_EQ(zmLaunchKillGroup(0), 0);
}

TEST_F(LaunchRun, OnlyStandardDescriptorsReachTheProgram)
{
    // Descriptors opened without close-on-exec, as a library or socket call may.
    int low = open("/dev/null", O_RDONLY);
    int high = fcntl(low, F_DUPFD, 77);
    ASSERT_GE(low, 3);
    ASSERT_EQ(high, 77);
    std::string script;
    for (int fd : {0, 1, 2, low, high})
        script += "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + "; ";
    ZmLaunchSpec s = sh(script);
    ZmLaunchResult r;
    std::string err;
    ASSERT_EQ(zmLaunchRun(s, 10000, &r, &err), 1) << err;
    EXPECT_EQ(zmTestReadFile(s.outFile), "0\n1\n2\n");
    int pid = 0;
    s.outFile = dir.sub("detached.txt");
    ASSERT_EQ(zmLaunchDetached(s, &pid, &err), 1) << err;
    std::string out;
    for (int i = 0; i < 500 && out.size() < 6; ++i) {
        out = zmTestReadFile(s.outFile);
        usleep(10000);
    }
    EXPECT_EQ(out, "0\n1\n2\n");
    close(low);
    close(high);
}
