#include "common/strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "tests/support/userlocale.h"
#include "zm/platform/winerror.h"

namespace
{

struct TokenCase {
    const char *text;
    const char *delim;
    char escape;
    std::vector<std::string> tokens;
};

TEST(Tokenize, SplitsAsTheRuleSays)
{
    const TokenCase cases[] = {
        {"a,,b", ",", '\\', {"a", "", "b"}},
        {",a", ",", '\\', {"", "a"}},
        {"a,", ",", '\\', {"a"}},
        {",", ",", '\\', {""}},
        {",,", ",", '\\', {"", ""}},
        {"a\\,b", ",", '\\', {"a\\,b"}},
        {"a\\,b,c", ",", '\\', {"a\\,b", "c"}},
        {"abc", ",", '\\', {"abc"}},
        {"x\r\ny", "\r\n", '\\', {"x", "y"}},
        {"x\ry\r\n", "\r\n", '\\', {"x\ry"}},
        {"a::b::", "::", '\\', {"a", "b"}},
        {"a:b", "::", '\\', {"a:b"}},
        {"::a", "::", '\\', {"", "a"}},
        {"a\t\tb", "\t", 0, {"a", "", "b"}},
    };
    for (const TokenCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << c.text << "' delimiter '" << c.delim << "'");
        zmStringArray array = nullptr;
        int count = -1;
        char err[ZM_ERR_LEN] = "";
        ASSERT_EQ(zmTokenizeString(c.text, c.delim, c.escape, &array, &count, err), 1) << err;
        std::vector<std::string> got;
        for (int i = 0; i < count; i++)
            got.emplace_back(array[i]);
        EXPECT_EQ(got, c.tokens);
        EXPECT_EQ(array[count], nullptr);
        EXPECT_EQ(zmStringArrayCount(array), count);
        zmStringArrayFree(array);
    }
}

TEST(TokenizeErrors, EmptyTextAndDelimiterAreRefused)
{
    zmStringArray array = nullptr;
    int count = 7;
    char err[ZM_ERR_LEN] = "";
    EXPECT_EQ(zmTokenizeString("", ",", '\\', &array, &count, err), 0);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(err, "zmTokenizeString(): The string passed in is invalid, nothing to tokenize.\n");
    EXPECT_EQ(zmTokenizeString(nullptr, ",", '\\', &array, &count, err), 0);
    EXPECT_EQ(zmTokenizeString("a", "", '\\', &array, &count, err), 0);
    EXPECT_STREQ(err, "zmTokenizeString(): The delimiter passed in is invalid, cannot proceed.\n");
    EXPECT_EQ(array, nullptr);
}

TEST(Texts, TrimStripAndCollapse)
{
    char a[] = " \t\r\n a b \n\r";
    EXPECT_STREQ(zmTrim(a), "a b");
    char b[] = " a\tb\r\nc ";
    EXPECT_STREQ(zmStripWhitespace(b), "abc");

    struct {
        const char *in, *blanks, *whitespace;
    } cases[] = {
        {"  a \t b\n", "a b", "a b"},
        {"a\n\nb  \n", "a\n\nb ", "a b"},
        {"\t\n x", "\n x", "x"},
        {"   ", "", ""},
    };
    for (auto &c : cases) {
        char *x = zmCollapseBlanks(c.in);
        char *y = zmCollapseWhitespace(c.in);
        EXPECT_STREQ(x, c.blanks) << c.in;
        EXPECT_STREQ(y, c.whitespace) << c.in;
        zmFreeMemory(x);
        zmFreeMemory(y);
    }
    EXPECT_EQ(zmCollapseBlanks(""), nullptr);
    EXPECT_EQ(zmCollapseWhitespace(nullptr), nullptr);
    // No 4 KB limit: a long text keeps its length.
    std::string lng(10000, 'x');
    char *c = zmCollapseBlanks(lng.c_str());
    EXPECT_EQ(std::strlen(c), lng.size());
    zmFreeMemory(c);
}

TEST(Texts, OneLineOfARecord)
{
    const struct {
        std::string text, line;
    } cases[] = {
        {"Switch OS 4.3\r\nCopyright", "Switch OS 4.3  Copyright"},
        {"A\n?forged\n", "A ?forged "},
        {"K\xfc"
         "che",
         "K\xEF\xBF\xBD"
         "che"},
        {"tab\tstays", "tab\tstays"},
        {"Spüler", "Spüler"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmOneLine(c.text), c.line) << c.text;
}

// An error text is cut to its field after the last whole character, as a
// text copied into one is.
TEST(Texts, ErrorTextIsCutAfterAWholeCharacter)
{
    const std::string open = "Could not open '"; // 16 bytes of the field's 255
    struct Case {
        std::string path, err;
    } cases[] = {
        {std::string(238, 'p') + "é", open + std::string(238, 'p')},
        {std::string(237, 'p') + "é", open + std::string(237, 'p') + "é"},
        {std::string(300, 'p'), open + std::string(239, 'p')},
        {"Übersicht", open + "Übersicht'."},
    };
    for (const auto &c : cases) {
        char err[ZM_ERR_LEN];
        zmErrSet(err, "Could not open '%s'.", c.path.c_str());
        EXPECT_EQ(err, c.err) << c.path.size();
    }
}

// What snprintf keeps of a line in a buffer, read as a text, ending on a
// character; a stray byte stands alone.
TEST(Texts, FormatFitIsWhatAFieldKeepsEndingOnACharacter)
{
    struct Case {
        size_t size;
        std::string text, line;
    } cases[] = {
        {8, "abcdefghij", "abcdefg"},
        {8, "abcdeféz", "abcdef"},
        {8, "abcdeéz", "abcdeé"},
        {8, "ab日本", "ab日"},
        {5, "ab\xe9\xe9x", "ab\xe9\xe9"},
        {1, "abc", ""},
        {0, "abc", ""},
        {64, "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zmFormatFit(c.size, "%s", c.text.c_str()), c.line) << c.size << " " << c.text;
    EXPECT_EQ(zmFormatFit(16, "a%cb", '\0'), "a") << "a text ends at its NUL, as the buffer's did";
}

TEST(Texts, CopyCaseAndReplace)
{
    char buf[4];
    EXPECT_STREQ(zmStrCopyN(buf, "abcdef", sizeof buf), "abc");
    EXPECT_STREQ(zmStrCopyN(buf, "abü", sizeof buf), "ab") << "never half a character";
    EXPECT_STREQ(zmStrCopyN(buf, "aüx", sizeof buf), "aü");
    EXPECT_STREQ(zmStrCopyN(buf, "ab日本", sizeof buf), "ab");
    EXPECT_STREQ(zmStrCopyN(buf, "ab\xe9\xe9", sizeof buf), "ab\xe9") << "a stray byte stands alone";
    EXPECT_STREQ(zmStrCopyN(buf, nullptr, sizeof buf), "");
    EXPECT_EQ(zmStrCopyN(nullptr, "a", 3), nullptr);
    char *u = zmStrDupUpper("aBc1");
    char *l = zmStrDupLower("aBc1");
    EXPECT_STREQ(u, "ABC1");
    EXPECT_STREQ(l, "abc1");
    zmFreeMemory(u);
    zmFreeMemory(l);
    char r[] = "a.b.c";
    EXPECT_EQ(zmReplaceChar(r, 4, '.', '_'), 1); // only the first length - 1 bytes
    EXPECT_STREQ(r, "a_b.c");
    EXPECT_EQ(zmReplaceChar(r, 0, '.', '_'), 0);
    EXPECT_EQ(zmToAscii7(static_cast<char>(0xC1)), 'A');
}

TEST(Tests, DigitsAndAddresses)
{
    struct {
        const char *text;
        int digits, digitsDot, all;
    } digits[] = {{"123", 1, 1, 1}, {"1.5", 0, 1, 0}, {"", 0, 0, 1}, {"12a", 0, 0, 0}, {nullptr, 0, 0, 0}};
    for (auto &c : digits) {
        EXPECT_EQ(zmIsDigits(c.text, 0), c.digits) << (c.text ? c.text : "NULL");
        EXPECT_EQ(zmIsDigits(c.text, 1), c.digitsDot);
        EXPECT_EQ(zmIsAllDigits(c.text), c.all);
    }
    struct {
        const char *text;
        int quad;
    } quads[] = {{"10.1.1.254", 1}, {"10.1.1.255", 0}, {"0.0.0.0", 1},  {"10.1.1", 0},
                 {"10.1.1.1.1", 0}, {"10..1.1", 0},    {"10.a.1.1", 0}, {"10.1.1.99999999999", 0}};
    char err[ZM_ERR_LEN] = "";
    for (auto &c : quads)
        EXPECT_EQ(zmIsDottedQuad(c.text, err), c.quad) << c.text;
    EXPECT_EQ(zmIsDottedQuad(nullptr, err), 0);
    EXPECT_STREQ(err, "String was NULL.\n");

    EXPECT_EQ(zmIsIpAddress("192.168.1.10"), 1);
    EXPECT_EQ(zmIsIpAddress("255.255.255.255"), 0);
    EXPECT_EQ(zmIsIpAddress("host"), 0);

    char ip[32];
    uint32_t addr;
    std::memcpy(&addr, "\x0a\x01\x02\xfe", 4);
    EXPECT_STREQ(zmIpToString(addr, 0, ip), "10.1.2.254");
    EXPECT_STREQ(zmIpToString(addr, 8080, ip), "10.1.2.254:8080");
    EXPECT_EQ(zmResolveHost("localhost", ip, err), 1);
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(zmResolveHostAlt("", ip, err), 0);
    EXPECT_STREQ(err, "Failed to lookup ip for hostname ''\n");
}

TEST(Numbers, RandomBetweenCoversLowToHighLessOne)
{
    struct {
        int low, high;
    } ranges[] = {{1, 5}, {5, 15}, {-3, 2}, {0, 1}};
    for (auto &r : ranges) {
        std::vector<int> seen(static_cast<size_t>(r.high - r.low), 0);
        for (int i = 0; i < 2000; i++) {
            int v = zmRandomBetween(r.low, r.high);
            ASSERT_GE(v, r.low);
            ASSERT_LT(v, r.high);
            seen[static_cast<size_t>(v - r.low)]++;
        }
        for (int n : seen)
            EXPECT_GT(n, 0) << r.low << ".." << r.high;
    }
    EXPECT_EQ(zmRandomBetween(7, 7), 7); // an empty range: no division by zero
    EXPECT_EQ(zmRandomBetween(9, 3), 9);
    int v = zmRandomBetween(INT_MIN, INT_MAX);
    EXPECT_LT(v, INT_MAX);
}

TEST(Scramble, RoundTripsAndRefusesWhatCannotComeBack)
{
    std::string bytes;
    for (int c = 1; c < 256; c++)
        bytes += static_cast<char>(c);
    // Texts of any length come back, also those whose positions pass 999
    // less their codes (a list of some twenty devices) and those of more
    // than 9999 digits.
    const std::string texts[] = {"",
                                 "agent1\t10.0.0.1\tpublic",
                                 "\x01\x7f\x80\xff",
                                 std::string(900, 'z'),
                                 bytes + bytes + bytes + bytes,
                                 std::string(5000, '~')};
    for (const std::string &t : texts) {
        SCOPED_TRACE(t.size());
        char *s = zmTextScramble(t.c_str());
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::strlen(s), 3 * t.size());
        EXPECT_TRUE(zmIsAllDigits(s));
        char *back = zmTextUnscramble(s);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(std::string(back), t);
        zmFreeMemory(s);
        zmFreeMemory(back);
    }
    char *a = zmTextScramble("A");
    EXPECT_STREQ(a, "193"); // 'A' (65) + position 0 + 128
    zmFreeMemory(a);
    // A long text of low codes written with its plain positions, as an
    // older agent could, still reads.
    std::string tabs, old;
    char group[8];
    for (int i = 0; i < 800; i++) {
        tabs += '\t';
        std::snprintf(group, sizeof group, "%.3d", '\t' + i + 128);
        old += group;
    }
    char *back = zmTextUnscramble(old.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), tabs);
    zmFreeMemory(back);
    EXPECT_EQ(zmTextUnscramble("19"), nullptr);
    EXPECT_EQ(zmTextUnscramble("19x"), nullptr);
    EXPECT_EQ(zmTextUnscramble("128"), nullptr); // a NUL character
}

class TimeTest : public ZmHomeTest
{
};

struct StampCase {
    const char *stamp;
    time_t epoch;
    const char *logLine; // in communication.dbg, "" for none
};

TEST_F(TimeTest, StampsToEpoch)
{
    openLog(&zmDbgCommunication, "communication.dbg");
    const StampCase cases[] = {
        {"20240229123456", 1709210096, ""},
        {"20240102030405", kStart, ""},
        {"2024022912", 1, ""},
        {nullptr, 1, ""},
        {"19691231235959", 1, "kaStringToEPOCH(): 1969 case, deftime.\n"},
        {"2024022912345x", -1, "kaStringToEPOCH(): Unable to convert time string to EPOCH value."},
        {"19600101000000", -1, "kaStringToEPOCH(): Unable to convert time string to EPOCH value."},
    };
    for (const StampCase &c : cases) {
        int64_t before = zmFileSize(path("log/communication.dbg").c_str());
        EXPECT_EQ(kaStringToEPOCH(c.stamp, -1), c.epoch) << (c.stamp ? c.stamp : "NULL");
        std::string log = read("log/communication.dbg").substr(static_cast<size_t>(before));
        EXPECT_EQ(log.empty() ? "" : log.substr(20), c.logLine);
    }
}

TEST_F(TimeTest, EpochToStampAddsTheServerOffset)
{
    char stamp[15];
    EXPECT_STREQ(zmEpochToStamp(1709210096, stamp, "test"), "20240229123456");
    zmServerTimeOffsetSet(-3600);
    EXPECT_STREQ(zmEpochToStamp(1709210096, stamp, nullptr), "20240229113456");
    zmServerTimeOffsetSet(0);
    EXPECT_EQ(kaStringToEPOCH(zmEpochToStamp(kStart, stamp, nullptr), -1), kStart);
}

TEST_F(TimeTest, TimeAfterWaitsAtMostTenSeconds)
{
    EXPECT_EQ(zmTimeAfter(kStart - 1), kStart);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(zmTimeAfter(kStart + 600), kStart + 10);
    EXPECT_EQ(sleeps, (std::vector<int64_t>{2000, 2000, 2000, 2000, 2000}));
    sleeps.clear();
    EXPECT_EQ(zmTimeAfter(zmPlatNow() + 3), kStart + 14); // later after two sleeps
    EXPECT_EQ(sleeps.size(), 2u);
    zmSleepMs(0);
    zmSleepSeconds(2);
    EXPECT_EQ(sleeps.back(), 2000);
}

TEST(TimeAdd, HeldToTheRangeOfTime)
{
    const time_t top = std::numeric_limits<time_t>::max(), bottom = std::numeric_limits<time_t>::min();
    const struct {
        time_t t;
        long long seconds;
        time_t sum;
    } cases[] = {
        {1700000000, 60, 1700000060},     {1700000000, -1, 1699999999},
        {1700000000, LLONG_MAX, top},     {top - 5, 6, top},
        {-1700000000, LLONG_MIN, bottom}, {-5, LLONG_MIN, bottom},
        {-5, LLONG_MIN + 5, bottom},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zmTimeAddSeconds(c.t, c.seconds), c.sum) << c.t << " + " << c.seconds;
}

TEST_F(TimeTest, ConsoleOutTruncatesOnceThenAppends)
{
    zmTestWriteFile(path("out.txt"), "old contents\n");
    zmConsoleReset();
    zmConsoleOut("one\n", path("out.txt").c_str());
    zmConsoleOut("two\n", path("out.txt").c_str());
    EXPECT_EQ(read("out.txt"), "one\ntwo\n");
    testing::internal::CaptureStdout();
    zmConsoleOut("to the console\n", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
}

TEST(ErrorTexts, LastErrorTextHasNoLineEnd)
{
    char text[256];
    zmPlatSetLastError(ZM_ERROR_FILE_NOT_FOUND);
    zmLastErrorText(text);
    EXPECT_STRNE(text, "");
    EXPECT_EQ(std::strpbrk(text, "\r\n"), nullptr);
    zmPlatSetLastError(0x7fff1234);
    EXPECT_STREQ(zmLastErrorText(text), "");
}

// The texts go into English logs and boxes: a person's own locale in force
// (the managers run under it) changes none of them.
TEST(ErrorTexts, ErrnoTextIsEnglishWhateverTheLocale)
{
    if (!ZmUserLocale::made())
        GTEST_SKIP() << "no Turkish locale could be made (localedef and the locales package)";
    ZmUserLocale user;
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    const std::string english = "No such file or directory";
    if (std::strerror(ENOENT) == english)
        GTEST_SKIP() << "the C library has no Turkish messages here";
    EXPECT_EQ(zmErrnoText(ENOENT), english);
    EXPECT_EQ(zmErrnoText(EACCES), "Permission denied");
    EXPECT_EQ(zmErrnoText(9999), "Unknown error 9999");
}

} // namespace
