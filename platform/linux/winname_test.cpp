#include "zm/platform/winname.h"

#include <gtest/gtest.h>

TEST(WinName, ForbiddenCharactersBecomeUnderscores)
{
    struct Case {
        std::string in, name, label, text;
    } cases[] = {
        {"sleep", "sleep", "sleep", "sleep"},
        {"y|es\t9.9\n{!PID=1", "y_es_9.9_{!PID=1", "y_es_9.9_{!PID=1", "y|es_9.9_{!PID=1"},
        {"a<b>c:d\"e/f\\g?h*i", "a_b_c_d_e_f_g_h_i", "a<b>c:d\"e/f\\g?h*i", "a<b>c:d\"e/f\\g?h*i"},
        {"cr\rdel\x7f\x01 {}!", "cr_del\x7f_ {}!", "cr_del\x7f_ {}!", "cr_del\x7f_ {}!"},
        {"pts/0", "pts_0", "pts/0", "pts/0"},
        {"caf\xc3\xa9 john@corp", "caf\xc3\xa9 john@corp", "caf\xc3\xa9 john@corp", "caf\xc3\xa9 john@corp"},
        // Bytes that are not UTF-8 (a Latin-1 name, a lead byte cut off) become U+FFFD.
        {"caf\xe9", "caf\xef\xbf\xbd", "caf\xef\xbf\xbd", "caf\xef\xbf\xbd"},
        {"a\xc3\t|b\x80", "a\xef\xbf\xbd__b\xef\xbf\xbd", "a\xef\xbf\xbd__b\xef\xbf\xbd",
         "a\xef\xbf\xbd_|b\xef\xbf\xbd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(zmWinName(c.in), c.name);
        EXPECT_EQ(zmWinLabel(c.in), c.label);
        EXPECT_EQ(zmWinText(c.in), c.text);
    }
}

TEST(WinName, KeyIsOneFormForTheRealTheHandedUpAndTheShownName)
{
    // Each row: names that must find one another.
    const std::vector<std::vector<std::string>> same = {
        {"run?me", "run_me", "RUN_ME"},
        {"x:y", "x_y"},
        {"a|b", "a_b", "A\tB"},
        {"x{y}", "x(y)", "X(Y)"},
        {"Agent {beta}", "agent (beta)"},
        // Case beyond ASCII, and a name that is not UTF-8 with the form it is shown in.
        {"ärger-prozeß", "ÄRGER-PROZEß", "Ärger-Prozeß"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},
        {"caf\xe9", "CAF\xef\xbf\xbd"},
    };
    for (const auto &names : same)
        for (const std::string &n : names) {
            SCOPED_TRACE(n);
            EXPECT_EQ(zmWinNameKey(n), zmWinNameKey(names[0]));
            EXPECT_EQ(zmWinNameKey(zmWinName(n)), zmWinNameKey(n)) << "the key of a handed-up name";
        }
    EXPECT_NE(zmWinNameKey("sleep"), zmWinNameKey("sleeps"));
    EXPECT_NE(zmWinNameKey("caf\xc3\xa9"), zmWinNameKey("cafe"));
    EXPECT_NE(zmWinNameKey("prozeß"), zmWinNameKey("prozess")) << "simple folding: ß stays one character";
    EXPECT_NE(zmWinNameKey("ärger"), zmWinNameKey("arger"));
}
