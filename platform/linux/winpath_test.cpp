#include "zm/platform/winpath.h"

#include <gtest/gtest.h>

TEST(WinRelPath, BothSeparatorsBecomeNativeAndEscapesAreRefused)
{
    struct Case {
        const char *in;
        const char *native; // nullptr: refused
        const char *why;
    } cases[] = {
        {"sub\\deep.txt", "sub/deep.txt", ""},
        {"lib\\data.bin", "lib/data.bin", ""},
        {"a/b\\c", "a/b/c", ""},
        {".", ".", ""},
        {".\\", "./", ""},
        {"a..b\\c", "a..b/c", ""},
        {"dir\\x:y", "dir/x:y", ""},
        {"", nullptr, "has no name"},
        {"\\abs", nullptr, "is an absolute path"},
        {"/abs", nullptr, "is an absolute path"},
        {"c:\\windows", nullptr, "names a drive"},
        {"c:rel", nullptr, "names a drive"},
        {".\\c:\\x", nullptr, "names a drive"},
        {"sub\\..\\..\\x", nullptr, "leaves the target folder"},
        {"..", nullptr, "leaves the target folder"},
        {"a/..", nullptr, "leaves the target folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string native = "unchanged", why;
        EXPECT_EQ(zmWinRelPath(c.in, &native, &why), c.native ? 1 : 0);
        EXPECT_EQ(native, c.native ? c.native : "unchanged");
        EXPECT_EQ(why, c.why);
    }
}
