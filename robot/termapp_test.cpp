// The graceful termination of -termapp: a process that ends by itself within
// the wait is "ended", one that outlasts it is terminated, and a process that
// is gone or is the machine's first is never touched.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "robot/console.h"

namespace
{

pid_t shell(const char *script)
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", script, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

} // namespace

TEST(TermApp, EndedTerminatedOrLeftAlone)
{
    struct Case {
        const char *name;
        const char *script;
        int64_t waitMs;
        int want;
        bool signalled;
    } cases[] = {
        {"ends by itself within the wait", "sleep 0.3", 30000, 1, false},
        {"outlasts the wait and is terminated", "exec sleep 300", 300, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pid_t pid = shell(c.script);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(zmTerminateGracefully(static_cast<uint32_t>(pid), c.waitMs), c.want);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFSIGNALED(status), c.signalled);
    }

    pid_t gone = shell("exit 0");
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    EXPECT_EQ(zmTerminateGracefully(static_cast<uint32_t>(gone), 300), 0);
    EXPECT_EQ(zmTerminateGracefully(1, 300), 0);
}
