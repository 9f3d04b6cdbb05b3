#include "common/task.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "common/home_fixture.h"

class SisTask : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
    }
};

TEST_F(SisTask, OutputTimeOutAndMissingProgram)
{
    write("tool.sh", "#!/bin/sh\necho out \"$1\"\necho err >&2\n");
    chmod(path("tool.sh").c_str(), 0755);
    char err[256] = "junk";
    std::string line = "\"" + path("tool.sh") + "\" \"two words\"";
    ASSERT_EQ(zmRunTaskWithTimeout(line.c_str(), path("").c_str(), path("out.txt").c_str(), err, nullptr, 5),
              1)
        << err;
    EXPECT_STREQ(err, "");
    EXPECT_EQ(read("out.txt"), "out two words\nerr\n");

    write("slow.sh", "#!/bin/sh\necho started\nsleep 2\necho done\n");
    chmod(path("slow.sh").c_str(), 0755);
    line = "\"" + path("slow.sh") + "\"";
    ASSERT_EQ(zmRunTaskWithTimeout(line.c_str(), path("").c_str(), path("slow.txt").c_str(), err, nullptr, 1),
              1);
    EXPECT_STREQ(err, ZM_TASK_TIMEOUT_TEXT) << "the text names 30 seconds whatever the time-out";
    for (int i = 0; i < 400 && read("slow.txt") != "started\ndone\n"; ++i)
        usleep(10000);
    EXPECT_EQ(read("slow.txt"), "started\ndone\n") << "left running past its time-out";

    line = "\"" + path("nosuch") + "\" x";
    EXPECT_EQ(zmRunTaskWithTimeout(line.c_str(), path("").c_str(), path("none.txt").c_str(), err, nullptr, 5),
              0);
    EXPECT_STRNE(err, "");
}

TEST_F(SisTask, LaunchDetachedGivesThePidOfTheProgram)
{
    write("bg.sh", "#!/bin/sh\necho $$ > \"$1\"\nsleep 5\n");
    chmod(path("bg.sh").c_str(), 0755);
    char text[256] = "";
    int pid = -1;
    std::string line = "\"" + path("bg.sh") + "\" \"" + path("pid.txt") + "\"";
    ASSERT_EQ(zmLaunchDetachedPid(line.c_str(), path("").c_str(), text, &pid), 1) << text;
    EXPECT_STREQ(text, "Success");
    for (int i = 0; i < 500 && read("pid.txt").empty(); ++i)
        usleep(10000);
    EXPECT_EQ(read("pid.txt"), std::to_string(pid) + "\n") << "the program itself, not a shell around it";
    EXPECT_EQ(kill(pid, 0), 0) << "not waited for";
    kill(pid, SIGKILL);

    line = "\"" + path("bg.sh") + "\" \"" + path("pid2.txt") + "\"";
    ASSERT_EQ(zmLaunchDetached(line.c_str(), path("").c_str(), text), 1) << text;
    for (int i = 0; i < 500 && read("pid2.txt").empty(); ++i)
        usleep(10000);
    int other = std::atoi(read("pid2.txt").c_str());
    ASSERT_GT(other, 1);
    kill(other, SIGKILL);

    line = "\"" + path("nosuch") + "\"";
    EXPECT_EQ(zmLaunchDetachedPid(line.c_str(), path("").c_str(), text, &pid), 0);
    EXPECT_STRNE(text, "Success");
    EXPECT_STRNE(text, "");
}
