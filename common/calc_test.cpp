#include "common/calc.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "common/home_fixture.h"

namespace
{

TEST(Calc, RunningSummary)
{
    zmCalcRec r;
    ASSERT_EQ(zmCalcRecReset(&r), 1);
    zmCalcRecAdd(&r, 2);
    zmCalcRecAdd(&r, 4);
    EXPECT_EQ(r.value, 4);
    EXPECT_EQ(r.min, 2);
    EXPECT_EQ(r.max, 4);
    EXPECT_EQ(r.avg, 3);
    EXPECT_EQ(r.stddev, 1);
    EXPECT_EQ(r.samples, 2);
    EXPECT_EQ(r.sum, 6);
    EXPECT_EQ(r.sqsum, 20);

    zmCalcRecReset(&r);
    zmCalcRecAdd(&r, -5); // the reset's 0 is no sample
    EXPECT_EQ(r.min, -5);
    EXPECT_EQ(r.max, -5);

    zmCalcRecReset(&r);
    for (int i = 0; i < 10; i++)
        zmCalcRecAdd(&r, 0.1); // sqsum/n - avg^2 rounds to a tiny negative number
    EXPECT_FALSE(std::isnan(r.stddev));
    EXPECT_LT(r.stddev, 1e-6);

    EXPECT_EQ(zmCalcRecReset(nullptr), 0);
    EXPECT_EQ(zmCalcRecAdd(nullptr, 1), 0);
}

class CalcLog : public ZmHomeTest
{
};

TEST_F(CalcLog, WritesTheEightValuesToTrend)
{
    openLog(&zmDbgTrend, "trend.dbg");
    zmCalcRec r;
    zmCalcRecReset(&r);
    zmCalcRecAdd(&r, 2);
    zmCalcRecAdd(&r, 4);
    zmCalcRecLog(&r, "CPU");
    EXPECT_EQ(entries("log/trend.dbg"), "CPU\n"
                                        "      value: 4.00\n"
                                        "        min: 2.00\n"
                                        "        max: 4.00\n"
                                        "        avg: 3.00\n"
                                        "     stddev: 1.00\n"
                                        "    samples: 2.00\n"
                                        "        sum: 6.00\n"
                                        "      sqsum: 20.00\n");
}

TEST_F(CalcLog, TheLargestValuesAreWrittenWhole)
{
    openLog(&zmDbgTrend, "trend.dbg");
    zmCalcRec r;
    zmCalcRecReset(&r);
    zmCalcRecAdd(&r, -DBL_MAX);
    zmCalcRecLog(&r, "Disk");
    char min[400];
    std::snprintf(min, sizeof min, "        min: %.2f\n", -DBL_MAX);
    EXPECT_NE(entries("log/trend.dbg").find(min), std::string::npos);
}

} // namespace
