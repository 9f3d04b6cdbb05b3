#include "common/levellog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/home_fixture.h"

namespace
{

class LevelLog : public ZmHomeTest
{
protected:
    void TearDown() override
    {
        zmLogSetLevel(0);
        ZmHomeTest::TearDown();
    }
};

TEST_F(LevelLog, LinesAreWrittenUpToTheOverridesLevel)
{
    struct Case {
        const char *override; // nullptr: no file
        int level;
        const char *written;
    } cases[] = {
        {nullptr, 0, "zero\n"}, {"0\n", 0, "zero\n"},   {"3\r\n", 3, "zero\none\nthree\n"},
        {"-5\n", 0, "zero\n"},  {"abc\n", 0, "zero\n"}, {"5", 5, "zero\none\nthree\nfive\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.override ? c.override : "(absent)");
        std::remove(path("override/loglevel").c_str());
        if (c.override) {
            ASSERT_TRUE(write("override/loglevel", c.override));
        }
        zmLogSetLevel(zmLogLevelFromOverride());
        EXPECT_EQ(zmLogGetLevel(), c.level);
        zmDebugRecFree(&zmDbgAgent);
        openLog(&zmDbgAgent, "agent.dbg");
        zmLog(&zmDbgAgent, 0, "zero\n");
        zmLog(&zmDbgAgent, 1, "%s\n", "one");
        zmLog(&zmDbgAgent, 3, "three\n");
        zmLog(&zmDbgAgent, 5, "five\n");
        EXPECT_EQ(entries("log/agent.dbg"), c.written);
    }
}

TEST_F(LevelLog, NothingReachesAClosedOrMissingLog)
{
    zmDebugRecAllocate("agent.dbg", &zmDbgAgent); // not opened
    zmLog(&zmDbgAgent, 0, "lost\n");
    zmLog(nullptr, 0, "lost\n");
    zmDebugRec *none = nullptr;
    zmLog(&none, 0, "lost\n");
    EXPECT_EQ(read("log/agent.dbg"), "");
}

TEST_F(LevelLog, RotatesAfterTheWriteThatPassedTheCap)
{
    zmLogSetCap(100);
    openLog(&zmDbgAgent, "agent.dbg");
    std::string line(39, 'a');
    zmLog(&zmDbgAgent, 0, "%s\n", line.c_str()); // 60 bytes
    EXPECT_EQ(read("log/agent.1"), "");
    zmLog(&zmDbgAgent, 0, "%s\n", line.c_str()); // 120: past the cap, then rotated
    std::string full = read("log/agent.1");
    std::string prefix = "01-02-2024 03:04:05 ";
    EXPECT_EQ(full, prefix + line + "\n" + prefix + line + "\n" + prefix + "Rotating Log...");
    EXPECT_EQ(read("log/agent.dbg"), "");
    zmLog(&zmDbgAgent, 0, "next\n");
    EXPECT_EQ(entries("log/agent.dbg"), "next\n");
}

TEST_F(LevelLog, ThreadsLeaveWholeLines)
{
    openLog(&zmDbgAgent, "agent.dbg");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                zmLog(&zmDbgAgent, 0, "thread %d line %03d %s\n", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        });
    for (std::thread &t : threads)
        t.join();
    std::string text = entries("log/agent.dbg");
    int lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string one = text.substr(at, end - at);
        int t = -1, i = -1;
        char tail[64] = "";
        ASSERT_EQ(std::sscanf(one.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << one;
        EXPECT_EQ(one.size(), std::string("thread 0 line 000 ").size() + 30) << one;
        at = end + 1;
    }
    EXPECT_EQ(lines, 8 * 200);
}

} // namespace
