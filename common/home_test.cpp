#include "common/home.h"

#include <gtest/gtest.h>

namespace
{

TEST(Home, PathsBelowTheHome)
{
    zmHomeSet("/opt/agent/");
    EXPECT_EQ(zmHomeGet(), "/opt/agent");
    EXPECT_EQ(zmHomePath("log/agent.dbg"), "/opt/agent/log/agent.dbg");
    EXPECT_EQ(zmHomePath("/etc/x"), "/etc/x");
    zmHomeSet("/");
    EXPECT_EQ(zmHomePath("log"), "/log");
    zmHomeSet(nullptr);
    EXPECT_EQ(zmHomePath("log/agent.dbg"), "log/agent.dbg"); // never the root of the disk
}

} // namespace
