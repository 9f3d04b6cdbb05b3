#include "zm/platform/launch.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        std::string stat = zmTestReadFile("/proc/" + std::to_string(grandchild) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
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
