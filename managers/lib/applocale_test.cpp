// The managers' program locale under a Turkish user locale, which Qt's
// application object puts in force for every category.
#include "managers/lib/applocale.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "tests/support/userlocale.h"
#include "zm/platform/programs.h"

namespace
{

std::string printed(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Through a pointer the compiler cannot see through: it would answer for the C
// locale itself (tolower is one of its built-ins).
int lowerOf(char c)
{
    int (*volatile lower)(int) = std::tolower;
    return lower(static_cast<unsigned char>(c));
}

std::string category(int which)
{
    const char *name = std::setlocale(which, nullptr);
    return name ? name : "";
}

class ProgramLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ZmUserLocale::made())
            GTEST_SKIP() << "no Turkish locale could be made (localedef and the locales package)";
        user_.emplace();
    }
    void TearDown() override { user_.reset(); }

    std::optional<ZmUserLocale> user_;
};

TEST_F(ProgramLocale, NumbersAndCaseAreTheServicesWhateverTheUsersLocale)
{
    if (QCoreApplication::instance()) {
        std::setlocale(LC_ALL, ""); // what the application object did on its construction
    } else {
        int argc = 1;
        char name[] = "test";
        char *argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
    }
    ASSERT_EQ(category(LC_NUMERIC), "tr_TR.UTF-8");
    EXPECT_EQ(printed(14.23), "14,23");
    EXPECT_EQ(lowerOf('I'), 'I') << "the Turkish capital I has no ASCII lower case";

    zmMgrProgramLocale();
    EXPECT_EQ(printed(14.23), "14.23");
    EXPECT_EQ(lowerOf('I'), 'i');
    EXPECT_EQ(zmPlatProgramName("IPCONFIG.EXE"), "ipconfig");
    EXPECT_EQ(std::mblen("ü", 2), 2) << "text stays UTF-8";
    // The categories the shared code does not read stay the user's.
    EXPECT_EQ(category(LC_TIME), "tr_TR.UTF-8");
    EXPECT_EQ(category(LC_MESSAGES), "tr_TR.UTF-8");
}

} // namespace
