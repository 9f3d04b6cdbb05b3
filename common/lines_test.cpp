#include "common/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

TEST(Lines, EachLineEndCutsItsOwnCrs)
{
    const struct {
        std::string text;
        Lines none, crBeforeLf, oneCr, everyCr;
    } cases[] = {
        {"", {}, {}, {}, {}},
        {"\n", {""}, {""}, {""}, {""}},
        {"a\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {"a\r\n\nb\n", {"a\r", "", "b"}, {"a", "", "b"}, {"a", "", "b"}, {"a", "", "b"}},
        {"a\r\r\nb\r\r", {"a\r\r", "b\r\r"}, {"a\r", "b\r\r"}, {"a\r", "b\r"}, {"a", "b"}},
        {"a\rb\r", {"a\rb\r"}, {"a\rb\r"}, {"a\rb"}, {"a\rb"}},
        {std::string("a\0b\r\n\r", 6),
         {std::string("a\0b\r", 4), "\r"},
         {std::string("a\0b", 3), "\r"},
         {std::string("a\0b", 3), ""},
         {std::string("a\0b", 3), ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(zmLines(c.text, zmLineEnd::None), c.none);
        EXPECT_EQ(zmLines(c.text, zmLineEnd::CrBeforeLf), c.crBeforeLf);
        EXPECT_EQ(zmLines(c.text, zmLineEnd::OneCr), c.oneCr);
        EXPECT_EQ(zmLines(c.text, zmLineEnd::EveryCr), c.everyCr);
    }
}

TEST(Lines, AnEscapedLfStaysInItsLine)
{
    const struct {
        const char *text;
        Lines lines;
    } cases[] = {
        {"a\\\nb\nc", {"a\\\nb", "c"}},
        {"\\\n\\\n", {"\\\n\\\n"}},
        {"a\\\r\nb\r\n", {"a\\", "b"}}, // the CR stands between
        {"\na\\", {"", "a\\"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmLines(c.text, zmLineEnd::OneCr, '\\'), c.lines) << c.text;
}

TEST(Lines, FieldsKeepTheEmptyOnes)
{
    const struct {
        const char *text;
        Lines fields;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a\tb", {"a", "b"}},
        {"\t", {"", ""}},
        {"a\t\tb\t", {"a", "", "b", ""}},
        {"a b\r", {"a b\r"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmSplitAt(c.text, '\t'), c.fields) << c.text;
}

TEST(Lines, AValueStaysItsOneLineOnlyWithoutBreaksAndWithinItsReader)
{
    const struct {
        std::string line;
        zmLineFault fault;
    } cases[] = {
        {"", zmLineFault::None},
        {"a\tb ", zmLineFault::None},
        {"abcd", zmLineFault::None},
        {"abcde", zmLineFault::TooLong},
        {"a\nb", zmLineFault::Break},
        {"ab\r", zmLineFault::Break},
        {std::string("a\0", 2), zmLineFault::Break},
        {"abcde\n", zmLineFault::Break}, // a break is named before the length
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmLineFaultOf(c.line, 4), c.fault) << testing::PrintToString(c.line);
}

} // namespace
