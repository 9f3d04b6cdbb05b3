// The profile record's entries: what a reader's text does to a value.
#include "sysinfo/profilerec.h"

#include <gtest/gtest.h>

#include <string>

#include "common/memory.h"

namespace
{

std::string valueOf(const zmProfileEntry &e)
{
    return e.value ? e.value : "(none)";
}

TEST(ProfileEntry, UnknownAndEmptyNeverReplaceAValue)
{
    zmProfileEntry e{};
    EXPECT_EQ(zmProfileEntrySet(&e, "Unknown"), nullptr);
    EXPECT_EQ(e.value, nullptr);
    EXPECT_EQ(e.seen, 1);
    ASSERT_NE(zmProfileEntrySet(&e, "A"), nullptr);
    EXPECT_EQ(e.changed, 0); // a first value is no change
    for (const char *same : {"A", "Unknown", ""})
        EXPECT_EQ(zmProfileEntrySet(&e, same), nullptr) << same;
    EXPECT_EQ(valueOf(e), "A");
    EXPECT_EQ(e.changed, 0);
    ASSERT_NE(zmProfileEntrySet(&e, "B"), nullptr);
    EXPECT_EQ(valueOf(e), "B");
    EXPECT_STREQ(e.prev, "A");
    EXPECT_EQ(e.changed, 1);
    zmFreeMemory(e.value);
    zmFreeMemory(e.prev);
}

} // namespace
