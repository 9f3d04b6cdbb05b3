// Environment variables and their expansion in texts.
#include "zm/platform/env.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/registry.h"

namespace
{

TEST(Environment, ExpandsSetVariablesAndTheWindowsDirectory)
{
    ZmTestPlatformRoot root;
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                       zmRegValueSz("/opt/win")),
              ZM_ERROR_SUCCESS);
    setenv("ZM_ENV_TEST", "value", 1);
    unsetenv("ZM_ENV_UNSET");
    struct Case {
        const char *in, *out;
    };
    const Case cases[] = {
        {"%SystemRoot%\\System32\\x.cat", "/opt/win\\System32\\x.cat"},
        {"%WINDIR%/a;%windir%/b", "/opt/win/a;/opt/win/b"},
        {"<%ZM_ENV_TEST%>", "<value>"},
        {"%ZM_ENV_UNSET%\\x", "%ZM_ENV_UNSET%\\x"},
        {"100% %ZM_ENV_TEST%", "100% %ZM_ENV_TEST%"},
        {"%%ZM_ENV_TEST%", "%%ZM_ENV_TEST%"},
        {"50%", "50%"},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmPlatExpandEnvironmentText(c.in), c.out) << c.in;

    char small[4] = "old";
    EXPECT_EQ(zmPlatExpandEnvironmentStrings("%ZM_ENV_TEST%!", small, sizeof small), 7u);
    EXPECT_STREQ(small, "old");
    char big[8];
    EXPECT_EQ(zmPlatExpandEnvironmentStrings("%ZM_ENV_TEST%!", big, sizeof big), 7u);
    EXPECT_STREQ(big, "value!");
    EXPECT_EQ(zmPlatExpandEnvironmentStrings(nullptr, big, sizeof big), 0u);
    unsetenv("ZM_ENV_TEST");
    zmRegFlushCache();
}

// $WINDIR first; an empty one is the Windows directory or no folder, by the
// caller's choice.
TEST(Environment, WindowsFolderOfTheProcessOrTheLayer)
{
    ZmTestPlatformRoot root;
    ASSERT_EQ(zmRegSet("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot",
                       zmRegValueSz("/opt/win")),
              ZM_ERROR_SUCCESS);
    const char *saved = std::getenv("WINDIR");
    std::string kept = saved ? saved : "";
    struct {
        const char *env; // nullptr: unset
        const char *emptyUnset, *emptyNone;
    } cases[] = {{nullptr, "/opt/win", "/opt/win"}, {"", "/opt/win", ""}, {"/w", "/w", "/w"}};
    for (const auto &c : cases) {
        if (c.env)
            setenv("WINDIR", c.env, 1);
        else
            unsetenv("WINDIR");
        EXPECT_EQ(zmPlatWindowsFolder(true), c.emptyUnset) << (c.env ? c.env : "unset");
        EXPECT_EQ(zmPlatWindowsFolder(false), c.emptyNone) << (c.env ? c.env : "unset");
    }
    if (saved)
        setenv("WINDIR", kept.c_str(), 1);
    else
        unsetenv("WINDIR");
    zmRegFlushCache();
}

} // namespace
