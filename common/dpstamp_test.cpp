#include "common/dpstamp.h"

#include <gtest/gtest.h>

namespace
{
// The next second on the calendar, whatever the local clock did: carried
// through minutes, hours, days, months, years and a leap day.
TEST(DpStamp, TheNextSecondOnTheCalendar)
{
    struct Case {
        const char *stamp, *next;
    } cases[] = {
        {"20261101015959", "20261101020000"}, {"20261231235959", "20270101000000"},
        {"20280228235959", "20280229000000"}, {"20270228235959", "20270301000000"},
        {"20260101000000", "20260101000001"}, {"no stamp", "no stamp"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmStampNextSecond(c.stamp), c.next) << c.stamp;
}
} // namespace
