#include "common/robotkeys.h"

#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "common/home_fixture.h"

namespace
{

class RobotKeys : public ZmHomeTest
{
};

// The pair file replaces an older registration's two files, and a killed
// writer's temporary file (pid 99999999 runs nothing) goes with them.
TEST_F(RobotKeys, TheLocalPairIsOneFileAndItsHalvesGo)
{
    const std::string stale = "override/tdwlkeys.txt.~99999999-0.tmp";
    for (const char *rel : {"override/tdwlaid.txt", "override/tdwlsec.txt"})
        ASSERT_TRUE(write(rel, "old"));
    ASSERT_TRUE(write(stale, "half-id\n"));
    std::string reason;
    ASSERT_EQ(zmRobotKeysWriteLocal("id-1", "secret-1", &reason), 1) << reason;
    EXPECT_EQ(read("override/tdwlkeys.txt"), "id-1\nsecret-1\n");
    for (const std::string &rel :
         {std::string("override/tdwlaid.txt"), std::string("override/tdwlsec.txt"), stale})
        EXPECT_FALSE(zmPathExists(path(rel).c_str())) << rel;
    std::string id, secret, why;
    ASSERT_EQ(zmRobotKeysRead(&id, &secret, &why), 1) << why;
    EXPECT_EQ(id + " " + secret, "id-1 secret-1");
}

// Keys the robot would cut, or that would split its pair file's lines
// differently, are refused and the pair in place stays.
TEST_F(RobotKeys, KeysTheRobotWouldNotTakeAreRefused)
{
    std::string reason;
    ASSERT_EQ(zmRobotKeysWriteLocal("id-1", "secret-1", &reason), 1) << reason;
    struct Case {
        std::string id, secret, reason;
    } cases[] = {
        {std::string(100, 'i'), "s", "RobotId is longer than 99 characters."},
        {"i", std::string(100, 's'), "RobotSecret is longer than 99 characters."},
        {"i\nsecret-2", "s", "RobotId holds a line break."},
        {"i", "s\r", "RobotSecret holds a line break."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(zmRobotKeysWriteLocal(c.id, c.secret, &reason), 0) << c.reason;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(zmRobotKeysCheck(c.id, c.secret, &reason), 0) << c.reason;
    }
    EXPECT_EQ(read("override/tdwlkeys.txt"), "id-1\nsecret-1\n");
    EXPECT_EQ(zmRobotKeysCheck(std::string(99, 'i'), std::string(99, 's'), &reason), 1);
    EXPECT_EQ(reason, "");
}

} // namespace
