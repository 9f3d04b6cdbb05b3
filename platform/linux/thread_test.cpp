#include "zm/platform/thread.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/nothreads.h"

namespace
{
TEST(Thread, RunsTheBodyOrSaysWhyNoThreadWasMade)
{
    std::promise<int> ran;
    std::string err = "untouched";
    ASSERT_TRUE(zmCreateThread([&ran] { ran.set_value(7); }, &err));
    EXPECT_EQ(ran.get_future().get(), 7);
    EXPECT_EQ(err, "untouched");

    bool called = false;
    {
        ZmNoNewThreads full;
        EXPECT_FALSE(zmCreateThread([&called] { called = true; }, &err));
        EXPECT_FALSE(zmCreateThread([] {}, nullptr));
    }
    EXPECT_EQ(err, "Resource temporarily unavailable");
    EXPECT_FALSE(called);
}
} // namespace
