#include "deskagent/deskrun.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/sisreg.h"
#include "deskagent/deskstate.h"
#include "tests/support/nothreads.h"
#include "zm/platform/registry.h"

namespace
{

class DeskRun : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        openLog(&zmDbgDeskAgent, "agent.dbg");
    }
    void TearDown() override
    {
        zmDebugRecFree(&zmDbgDeskAgent);
        ZmHomeTest::TearDown();
    }
    static ZmDword sas()
    {
        return zmRegReadDword(ZM_HKEY_LOCAL_MACHINE, ZM_SAS_KEY, "SoftwareSASGeneration");
    }
};

TEST_F(DeskRun, SasSwitchesAreActedOnWithinTenSecondsAndDeleted)
{
    ::testing::internal::CaptureStdout();
    zmCheckSAS(); // the first pass starts the 10-s timer
    ASSERT_TRUE(write("override/sason", ""));
    int64_t waited = 0;
    while (zmPathExists(path("override/sason").c_str()) && waited <= 10000) {
        zmPlatClockAdvance(1000);
        waited += 1000;
        zmCheckSAS();
    }
    EXPECT_LE(waited, 10000);
    EXPECT_EQ(sas(), 1u);
    ASSERT_TRUE(write("override/sasoff.txt", ""));
    zmCheckSAS(); // not due yet
    EXPECT_TRUE(zmPathExists(path("override/sasoff.txt").c_str()));
    zmPlatClockAdvance(10000);
    zmCheckSAS();
    EXPECT_FALSE(zmPathExists(path("override/sasoff.txt").c_str()));
    EXPECT_EQ(sas(), 0u);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Checking SAS...\n"), 0u);
    EXPECT_EQ(entries("log/agent.dbg"), "zmCheckSAS(): Turning SAS on.\nzmCheckSAS(): Turning SAS off.\n");
}

std::atomic<int> g_comRan{0};

TEST_F(DeskRun, AComThreadTheSystemCannotMakeIsLoggedAndLeftOut)
{
    zmDeskSetStep(zmDeskStep::ComThread, [] { g_comRan = 1; });
    {
        ZmNoNewThreads full;
        zmMainSpawnThreads();
    }
    zmDeskSetStep(zmDeskStep::ComThread, nullptr);
    EXPECT_EQ(entries("log/agent.dbg"),
              "zmMainSpawnThreads(): Spawning com thread...\n"
              "zmMainSpawnThreads(): Spawning com thread failed: Resource temporarily "
              "unavailable.\n");
    EXPECT_EQ(g_comRan, 0);
}

TEST_F(DeskRun, OptionRows)
{
    struct Case {
        std::vector<std::string> args;
        const char *row;
    } cases[] = {
        {{"tdwlagent"}, "service"},    {{"tdwlagent", "word"}, "service"},
        {{"tdwlagent", "-n"}, "n"},    {{"tdwlagent", "/qa"}, "qa"},
        {{"tdwlagent", "-x"}, "none"}, {{"tdwlagent", "-reglocal"}, "reglocal"},
        {{"tdwlagent", "-"}, "none"},
    };
    for (Case &c : cases) {
        std::vector<char *> argv;
        for (std::string &a : c.args)
            argv.push_back(a.data());
        EXPECT_STREQ(zmDeskOptionSelect(static_cast<int>(argv.size()), argv.data()), c.row) << c.args.back();
    }
}

} // namespace
