#include "zm/platform/fdlimit.h"

#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/launch.h"

namespace
{

rlim_t softLimit()
{
    rlimit lim;
    return getrlimit(RLIMIT_NOFILE, &lim) == 0 ? lim.rlim_cur : 0;
}

} // namespace

// A program whose bounds need more than the soft limit it was started with
// raises it that far and no further, never lowers it, and gives the
// programs it starts the limit it was started with.
TEST(FileLimit, TheSoftLimitIsRaisedToTheNeedAndStartedProgramsGetTheirsBack)
{
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 4096)
        GTEST_SKIP() << "a hard limit of open files below 4096";
    rlimit started{1024, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &started), 0);
    struct Case {
        uint64_t need;
        rlim_t soft; // after
    } cases[] = {
        {3000, 3000},
        {2000, 3000}, // never lowered
        {4000, 4000},
        {100, 4000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.need);
        std::string note = "stale";
        EXPECT_EQ(zmPlatRaiseFileLimit(c.need, "the test's connections", &note), 1);
        EXPECT_EQ(note, "");
        EXPECT_EQ(softLimit(), c.soft);
    }
    EXPECT_EQ(zmPlatStartFileLimit(), 1024u);

    ZmTempDir dir;
    ZmLaunchSpec s;
    s.argv = {"/bin/sh", "-c", "ulimit -n; ulimit -Hn"};
    s.outFile = dir.sub("limits.txt");
    ZmLaunchResult r;
    std::string err;
    ASSERT_EQ(zmLaunchRun(s, 10000, &r, &err), 1) << err;
    std::string hard = saved.rlim_max == RLIM_INFINITY ? "unlimited" : std::to_string(saved.rlim_max);
    EXPECT_EQ(zmTestReadFile(s.outFile), "1024\n" + hard + "\n") << "the soft limit it was started with";
    int pid = 0;
    s.outFile = dir.sub("detached.txt");
    ASSERT_EQ(zmLaunchDetached(s, &pid, &err), 1) << err;
    std::string out;
    for (int i = 0; i < 500 && out.find('\n', out.find('\n') + 1) == std::string::npos; ++i) {
        usleep(10000);
        out = zmTestReadFile(s.outFile);
    }
    EXPECT_EQ(out, "1024\n" + hard + "\n");
    setrlimit(RLIMIT_NOFILE, &saved);
}

// A hard limit below the need is taken whole, with a note that names both
// and what an administrator raises.
TEST(FileLimit, AHardLimitBelowTheNeedIsTakenWholeWithANote)
{
    // Lowering a hard limit cannot be undone: in a child of its own.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(out[0]);
        rlimit low{1024, 2048};
        std::string note;
        int raised = setrlimit(RLIMIT_NOFILE, &low) == 0
                         ? zmPlatRaiseFileLimit(8000, "4000 agent connections", &note)
                         : -1;
        std::string said = std::to_string(raised) + " " + std::to_string(softLimit()) + " " + note;
        ssize_t ignored = write(out[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(
        said,
        "0 2048 The hard limit of open files (2048) is below the 8000 that 4000 agent connections need; "
        "the soft limit is 2048. Raise the hard limit (LimitNOFILE= of zmplatform.service).");
}
