#include "common/schedule.h"

#include "common/home_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

// Local time is UTC in these tests, so epoch values name the fields directly.
class Schedule : public ZmAgentHomeTest
{
protected:
    static time_t at(int year, int month1, int day, int hour, int minute, int second = 0)
    {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month1 - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        return timegm(&t);
    }

    static int due(zmSchedule &s, time_t t)
    {
        zmSchedTime st;
        EXPECT_EQ(zmSchedTimeSplit(t, &st), 1);
        return zmSchedIsDue(st.second, st.minute, st.hour, st.dayOfMonth, st.month, st.dayOfWeek, &s);
    }
};

} // namespace

TEST_F(Schedule, TimeSplitGivesLocalFields)
{
    zmSchedTime st;
    ASSERT_EQ(zmSchedTimeSplit(at(2024, 3, 9, 17, 45, 12), &st), 1);
    EXPECT_EQ(st.second, 12);
    EXPECT_EQ(st.minute, 45);
    EXPECT_EQ(st.hour, 17);
    EXPECT_EQ(st.dayOfMonth, 9);
    EXPECT_EQ(st.month, 2);     // March counts from 0
    EXPECT_EQ(st.dayOfWeek, 6); // Saturday
}

TEST_F(Schedule, TableOfExpressionsAndTimes)
{
    // 2024-01-15 is a Monday, 2024-01-13 a Saturday, 2024-01-14 a Sunday.
    struct Case {
        const char *text;
        time_t when;
        int due;
    } cases[] = {
        {"* * * * *", at(2024, 7, 4, 3, 17), 1},
        {"*/5 * * * *", at(2024, 7, 4, 3, 17), 1}, // a field that begins with '*' is every value
        {"5-5 * * * *", at(2024, 7, 4, 3, 5), 0},  // a range needs a < b
        {"9-3 * * * *", at(2024, 7, 4, 3, 5), 0},
        {"0 12 * 0 *", at(2024, 1, 15, 12, 0), 1}, // January is month 0
        {"0 12 * 0 *", at(2024, 2, 15, 12, 0), 0},
        {"0 12 * 0 *", at(2024, 1, 15, 12, 1), 0},
        {"0 12 * 0 *", at(2024, 1, 15, 13, 0), 0},
        {"0,30 8-17 * * 1-5", at(2024, 1, 15, 8, 30), 1},
        {"0,30 8-17 * * 1-5", at(2024, 1, 15, 17, 0), 1},
        {"0,30 8-17 * * 1-5", at(2024, 1, 15, 8, 15), 0},
        {"0,30 8-17 * * 1-5", at(2024, 1, 15, 18, 0), 0},
        {"0,30 8-17 * * 1-5", at(2024, 1, 13, 8, 30), 0},
        {"* * * * 0", at(2024, 1, 14, 9, 9), 1},
        {"* * 31 * *", at(2024, 1, 31, 9, 9), 1},
        {"* * 1,15 * *", at(2024, 1, 14, 9, 9), 0},
        // Values outside a field's limits are ignored; ranges are clipped to them.
        {"60 * * * *", at(2024, 1, 14, 9, 0), 0},
        {"50-70 * * * *", at(2024, 1, 14, 9, 59), 1},
        {"50-70 * * * *", at(2024, 1, 14, 9, 50), 1},
        {"50-70 * * * *", at(2024, 1, 14, 9, 49), 0},
        {"* 20-99 * * *", at(2024, 1, 14, 23, 1), 1},
        {"* * 0 * *", at(2024, 1, 1, 9, 1), 0},
        {"* * 0-2 * *", at(2024, 1, 1, 9, 1), 1},
        {"* * * 12 *", at(2024, 12, 1, 9, 1), 0}, // December is 11
        {"* * * 11 *", at(2024, 12, 1, 9, 1), 1},
        {"* * * * 7", at(2024, 1, 14, 9, 1), 0},
        {"* * * * 5-99999999999", at(2024, 1, 13, 9, 1), 1},
        {"-5 * * * *", at(2024, 1, 13, 9, 3), 1}, // "-5" is the range 0-5
        {"x * * * *", at(2024, 1, 13, 9, 0), 1},  // a non-number reads as 0
        {"x * * * *", at(2024, 1, 13, 9, 1), 0},
        {"5- * * * *", at(2024, 1, 13, 9, 5), 1}, // no range without an end: the number 5
        {"10,,20 * * * *", at(2024, 1, 13, 9, 20), 1},
        {"* * * *  *", at(2024, 1, 13, 9, 20), 0}, // two blanks: the fifth field is empty
        {"* * * * * extra fields", at(2024, 1, 13, 9, 20), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        zmSchedule s;
        zmSchedInit(&s);
        EXPECT_EQ(zmSchedParse(c.text, &s), 1);
        EXPECT_EQ(due(s, c.when), c.due);
    }
}

TEST_F(Schedule, EachDueMinuteReportedOnce)
{
    zmSchedule s;
    zmSchedInit(&s);
    ASSERT_EQ(zmSchedParse("*/1 * * * *", &s), 1);
    time_t t = at(2024, 5, 6, 10, 0, 5);
    EXPECT_EQ(due(s, t), 1);
    EXPECT_EQ(due(s, t + 20), 0); // later in the same minute
    EXPECT_EQ(due(s, t + 54), 0);
    EXPECT_EQ(due(s, t + 55), 1); // the next minute
    EXPECT_EQ(due(s, t + 56), 0);

    // Parsing the same text again keeps the memory of the last due minute.
    ASSERT_EQ(zmSchedParse("*/1 * * * *", &s), 1);
    EXPECT_EQ(due(s, t + 57), 0);
}

TEST_F(Schedule, EmptyAndShortTextsChangeNothing)
{
    zmSchedule s;
    zmSchedInit(&s);
    EXPECT_EQ(due(s, at(2024, 5, 6, 10, 0)), 0); // a fresh schedule is never due

    ASSERT_EQ(zmSchedParse("0 12 * * *", &s), 1);
    EXPECT_EQ(zmSchedParse("0 13 * *", &s), 0);
    EXPECT_NE(agentLog().find("zmSchedParse(): Invalid schedule string: '0 13 * *'.\n"), std::string::npos);
    EXPECT_EQ(zmSchedParse("", &s), 0);
    EXPECT_EQ(zmSchedParse(nullptr, &s), 0);
    EXPECT_EQ(s.text, "0 12 * * *");
    EXPECT_EQ(due(s, at(2024, 5, 6, 12, 0)), 1);
    EXPECT_EQ(due(s, at(2024, 5, 6, 13, 0)), 0);

    // Fields out of range passed by a caller are never due (and read nothing).
    EXPECT_EQ(zmSchedIsDue(0, 60, 12, 6, 4, 1, &s), 0);
    EXPECT_EQ(zmSchedIsDue(0, 0, -1, 6, 4, 1, &s), 0);
    EXPECT_EQ(zmSchedIsDue(0, 0, 12, 32, 4, 1, &s), 0);
    EXPECT_EQ(zmSchedIsDue(0, 0, 12, 6, 12, 1, &s), 0);
    EXPECT_EQ(zmSchedIsDue(0, 0, 12, 6, 4, 7, &s), 0);
}
