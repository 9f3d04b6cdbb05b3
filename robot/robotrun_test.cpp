#include "robot/robotrun.h"

#include <gtest/gtest.h>

#include <string>

#include "common/home_fixture.h"
#include "common/log.h"

class RobotMainLoop : public ZmHomeTest
{
};

TEST_F(RobotMainLoop, LowPrioritySwitchEverySixtySeconds)
{
    openLog(&zmDbgAgent, "main.dbg");
    write("override/setlowpriority", "");
    zmCheckLowPriority();
    std::remove(path("override/setlowpriority").c_str());
    zmPlatClockAdvance(59 * 1000);
    zmCheckLowPriority(); // not due yet: the switch is not read
    zmPlatClockAdvance(1000);
    zmCheckLowPriority();
    zmPlatClockAdvance(60 * 1000);
    zmCheckLowPriority(); // unchanged: nothing set
    std::string log = entries("log/main.dbg");
    size_t low = log.find("zmSetPriority(): Setting process priority to below normal.\n");
    ASSERT_NE(low, std::string::npos) << log;
    size_t normal = log.find("zmSetPriority(): Setting process priority to normal.\n");
    ASSERT_NE(normal, std::string::npos) << log;
    EXPECT_LT(low, normal);
    EXPECT_EQ(log.find("Setting process priority", normal + 30), std::string::npos) << log;
}

TEST(RobotOptions, SelectedRows)
{
    struct Case {
        std::vector<const char *> args;
        const char *row;
    } cases[] = {
        {{"tdwlrmr"}, "n"},
        {{"tdwlrmr", "word"}, "n"},
        {{"tdwlrmr", "-n"}, "n"},
        {{"tdwlrmr", "/qa"}, "qa"},
        {{"tdwlrmr", "-V"}, "usage"},
        {{"tdwlrmr", "-u", "x"}, "usage"},
        {{"tdwlrmr", "-v", "-u", "x"}, "v"},
        {{"tdwlrmr", "-install"}, "install"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        EXPECT_STREQ(zmRobotOptionSelect(static_cast<int>(argv.size()), argv.data()), c.row) << c.args.size();
    }
}
