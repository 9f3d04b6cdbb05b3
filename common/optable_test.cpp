#include "common/optable.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

void none(int, char **, FILE *) {}

// No argument or a bare word runs the default; "-x" and "/x" name row x
// exactly; anything else has no row.
TEST(OptionTable, SelectsTheDefaultOrTheRowOfTheFirstArgument)
{
    const zmOptionRow byDefault = {"service", none};
    const zmOptionRow rows[] = {{"v", none}, {"n", none}};
    const struct {
        std::vector<const char *> args;
        const zmOptionRow *row;
    } cases[] = {
        {{"prog"}, &byDefault},          {{"prog", "word"}, &byDefault}, {{"prog", "-v"}, &rows[0]},
        {{"prog", "/n", "x"}, &rows[1]}, {{"prog", "-V"}, nullptr},      {{"prog", "-"}, nullptr},
        {{"prog", "-vv"}, nullptr},
    };
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const char *a : c.args)
            argv.push_back(const_cast<char *>(a));
        EXPECT_EQ(zmOptionSelect(rows, 2, &byDefault, static_cast<int>(argv.size()), argv.data()), c.row)
            << (argv.size() > 1 ? argv[1] : "none");
        EXPECT_STREQ(zmOptionSelectName(rows, 2, &byDefault, "usage", static_cast<int>(argv.size()), argv.data()),
                     c.row ? c.row->name : "usage");
    }
}

} // namespace
