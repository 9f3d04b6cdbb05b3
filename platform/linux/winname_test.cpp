#include "zm/platform/winname.h"

#include <gtest/gtest.h>

TEST(WinName, ForbiddenCharactersBecomeUnderscores)
{
    struct Case {
        std::string in, name, label;
    } cases[] = {
        {"sleep", "sleep", "sleep"},
        {"y|es\t9.9\n{!PID=1", "y_es_9.9_{!PID=1", "y_es_9.9_{!PID=1"},
        {"a<b>c:d\"e/f\\g?h*i", "a_b_c_d_e_f_g_h_i", "a<b>c:d\"e/f\\g?h*i"},
        {"cr\rdel\x7f\x01 {}!", "cr_del\x7f_ {}!", "cr_del\x7f_ {}!"},
        {"pts/0", "pts_0", "pts/0"},
        {"caf\xc3\xa9 john@corp", "caf\xc3\xa9 john@corp", "caf\xc3\xa9 john@corp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zmWinName(c.in), c.name);
        EXPECT_EQ(zmWinLabel(c.in), c.label);
    }
}

TEST(WinName, KeyIsOneFormForTheRealTheHandedUpAndTheShownName)
{
    // Each row: names that must find one another.
    const std::vector<std::vector<std::string>> same = {
        {"run?me", "run_me", "RUN_ME"},   {"x:y", "x_y"}, {"a|b", "a_b", "A\tB"}, {"x{y}", "x(y)", "X(Y)"},
        {"Agent {beta}", "agent (beta)"},
    };
    for (const auto &names : same)
        for (const std::string &n : names) {
            SCOPED_TRACE(n);
            EXPECT_EQ(zmWinNameKey(n), zmWinNameKey(names[0]));
            EXPECT_EQ(zmWinNameKey(zmWinName(n)), zmWinNameKey(n)) << "the key of a handed-up name";
        }
    EXPECT_NE(zmWinNameKey("sleep"), zmWinNameKey("sleeps"));
    EXPECT_NE(zmWinNameKey("caf\xc3\xa9"), zmWinNameKey("cafe"));
}
