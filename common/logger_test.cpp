#include "common/logger.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"
#include "zm/platform/clock.h"
#include "zm/platform/net.h"
#include "zm/platform/winhttp.h"

namespace
{
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

class LoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        path_ = dir_.sub("gateway.dbg");
    }
    void TearDown() override
    {
        closeLog();
        setDebugSwitch(true);
        zmPlatClockReal();
    }
    std::string log() const { return zmTestReadFile(path_); }

    ZmTempDir dir_;
    std::string path_;
};

TEST_F(LoggerTest, EntryIsTimeSourcePositionTabMessage)
{
    zmPlatClockFake(1704164645); // 2024-01-02 03:04:05 UTC
    zmPlatClockAdvance(7);
    openProcessLog(path_, false, 0);
    logBegin("%s:(%d)", "tunnelclient", 42);
    logEnd("Gateway %s is starting.", "2.1.1045");
    EXPECT_EQ(log(), "01-02 03:04:05:007 tunnelclient:(42)\tGateway 2.1.1045 is starting.\n");
}

// The stamp of each entry follows the clock to the millisecond, across
// seconds, days and a clock set back.
TEST_F(LoggerTest, EveryEntryIsStampedWithTheClockOfItsWrite)
{
    openProcessLog(path_, false, 0);
    struct Step {
        time_t wall; // 0: the clock moves on by ms instead
        int64_t ms;
        const char *stamp;
    } steps[] = {
        {1704164645, 0, "01-02 03:04:05:000 "}, // 2024-01-02 03:04:05 UTC
        {0, 7, "01-02 03:04:05:007 "},          // the same second
        {0, 993, "01-02 03:04:06:000 "},        // the next second
        {0, 999, "01-02 03:04:06:999 "},        // its last millisecond
        {0, 86400 * 1000 + 1, "01-03 03:04:07:000 "},
        {1704067199, 0, "12-31 23:59:59:000 "}, // set back, and a month and a day of two digits
        {1704164645, 0, "01-02 03:04:05:000 "}, // the second it had before
    };
    for (const Step &step : steps) {
        if (step.wall)
            zmPlatClockFake(step.wall, false);
        else
            zmPlatClockAdvance(step.ms);
        ZM_GWLOG("util", "entry");
    }
    auto got = lines(log());
    ASSERT_EQ(got.size(), std::size(steps));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].substr(0, 19), steps[i].stamp) << got[i];
}

std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return std::string(buf, static_cast<size_t>(n));
}

// A message is the bytes printf gives its format and values, cut at 255.
TEST_F(LoggerTest, MessagesAreWhatPrintfMakesOfThem)
{
    openProcessLog(path_, false, 0);
    const char *volatile none = nullptr;
    const std::string longText(300, 'x');
    struct Case {
        std::function<void()> write;
        std::string message;
    } cases[] = {
        {[] { ZM_GWLOG("m", "tmpString : %s", "O"); }, "tmpString : O"},
        {[] { ZM_GWLOG("m", "plain text, no conversion"); }, "plain text, no conversion"},
        {[] { ZM_GWLOG("m", "%d %d %i %d", 0, -1, 42, INT_MIN); },
         printed("%d %d %i %d", 0, -1, 42, INT_MIN)},
        {[] { ZM_GWLOG("m", "%u|%u", 0u, UINT_MAX); }, printed("%u|%u", 0u, UINT_MAX)},
        {[] { ZM_GWLOG("m", "%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX); },
         printed("%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX)},
        {[] { ZM_GWLOG("m", "%zu bytes, %zd", static_cast<size_t>(5602), static_cast<ssize_t>(-3)); },
         "5602 bytes, -3"},
        {[] { ZM_GWLOG("m", "'%c' 100%% %c", 'w', 'O'); }, "'w' 100% O"},
        {[] { ZM_GWLOG("m", "a NUL %c in the line", '\0'); }, std::string("a NUL \0 in the line", 19)},
        {[none] { ZM_GWLOG("m", "null is %s", none); },
         printed("null is %s", static_cast<const char *>(none))},
        {[] { ZM_GWLOG("m", "%02d-%5s-%-3d|%.2s|%x|%X|%o|%+d|% d", 7, "ab", 4, "xyz", 255, 255, 8, 3, 3); },
         printed("%02d-%5s-%-3d|%.2s|%x|%X|%o|%+d|% d", 7, "ab", 4, "xyz", 255, 255, 8, 3, 3)},
        {[] {
             ZM_GWLOG("m", "%.1f %hd %hhu", 2.25, static_cast<short>(-2), static_cast<unsigned char>(200));
         },
         printed("%.1f %hd %hhu", 2.25, static_cast<short>(-2), static_cast<unsigned char>(200))},
        {[&longText] { ZM_GWLOG("m", "%s", longText.c_str()); }, std::string(255, 'x')},
        {[&longText] { ZM_GWLOG("m", "%s%d", longText.substr(0, 252).c_str(), 123456); },
         std::string(252, 'x') + "123"},
        {[&longText] { ZM_GWLOG("m", "%s %02d", longText.substr(0, 250).c_str(), 5); },
         std::string(250, 'x') + " 05"},
    };
    for (const Case &c : cases) {
        const std::string before = log();
        c.write();
        const std::string added = log().substr(before.size());
        ASSERT_NE(added.find('\t'), std::string::npos) << added;
        EXPECT_EQ(added.substr(added.find('\t') + 1), c.message + "\n");
    }
}

// The two halves are two calls: a begin half is held until its thread's end
// half, and one that never gets it still goes out, as it stood.
TEST_F(LoggerTest, ABeginHalfWithoutItsEndGoesOutAsItStood)
{
    zmPlatClockFake(1704164645, false);
    openProcessLog(path_, false, 0);
    logBegin("%s:(%d)", "workerpool", 1);
    EXPECT_EQ(log(), "");
    logBegin("%s:(%d)", "workerpool", 2);
    logEnd("the second");
    logEnd("an end without a begin");
    // A begin half longer than a line is cut at 255, its TAB too.
    logBegin("%s", std::string(300, 'b').c_str());
    logEnd("end");
    logBegin("%s:(%d)", "util", 3);
    closeLog();
    const std::string stamp = "01-02 03:04:05:000 ";
    EXPECT_EQ(log(), stamp + "workerpool:(1)\t" + stamp + "workerpool:(2)\tthe second\n" +
                         "an end without a begin\n" + (stamp + std::string(300, 'b')).substr(0, 255) +
                         "end\n" + stamp + "util:(3)\t" +
                         "\n===============Finish Loging================\n\n");
}

TEST_F(LoggerTest, RotationMovesTheFullLogToTheBackupWithTheSwitchBanner)
{
    zmTestWriteFile(path_, "the previous run\n");
    zmTestWriteFile(path_ + ".1", "the run before that\n");
    openProcessLog(path_, false, 1000);
    // Opening moved the previous run aside and started empty.
    EXPECT_EQ(zmTestReadFile(path_ + ".1"), "the previous run\n");
    EXPECT_EQ(log(), "");

    int n = 0;
    while (log().size() <= 1000)
        ZM_GWLOG("util", "entry %d", n++);
    std::string full = log();
    ZM_GWLOG("util", "the first of the next log");
    EXPECT_EQ(zmTestReadFile(path_ + ".1"),
              full + "\n===============Switched to next log================\n\n");
    auto now = lines(log());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find("\tthe first of the next log"), std::string::npos);
}

TEST_F(LoggerTest, CapOfZeroOrLessIsTheDefault)
{
    openProcessLog(path_, false, -5);
    for (int i = 0; i < 3; i++)
        ZM_GWLOG("util", "entry %d", i);
    EXPECT_EQ(lines(log()).size(), 3u);
    EXPECT_EQ(zmTestReadFile(path_ + ".1"), "");
}

TEST_F(LoggerTest, DebugPairsFollowTheSwitchAndPlainPairsAlwaysGo)
{
    openProcessLog(path_, false, 0);
    setDebugSwitch(false);
    ZM_GWDEBUG("tunnelclient", "Debugging on");
    ZM_GWLOG("tunnelclient", "always");
    setDebugSwitch(true);
    ZM_GWDEBUG("tunnelclient", "Debugging on");
    auto got = lines(log());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("\talways"), std::string::npos);
    EXPECT_NE(got[1].find("\tDebugging on"), std::string::npos);
}

TEST_F(LoggerTest, LastErrorIsLoggedWithItsTextOnlyWhenThereIsOne)
{
    openProcessLog(path_, false, 0);
    zmPlatSetLastError(0);
    logLastError();
    EXPECT_EQ(log(), "");
    struct Case {
        ZmDword code;
        std::string tail;
    } cases[] = {
        {ZM_ERROR_WINHTTP_CANNOT_CONNECT,
         "Reason:12029 \n Description: " + zmWinHttpErrorText(ZM_ERROR_WINHTTP_CANNOT_CONNECT) + "\n"},
        {10061, "Reason:10061 \n Description: " + zmNetErrorText(10061) + "\n"},
        {4242, "MS Error code: 4242\n"},
    };
    for (const Case &c : cases) {
        zmPlatSetLastError(c.code);
        std::string before = log();
        logLastError();
        std::string added = log().substr(before.size());
        EXPECT_NE(added.find(" util:("), std::string::npos) << added;
        EXPECT_EQ(added.substr(added.find('\t') + 1), c.tail);
    }
}

TEST_F(LoggerTest, CallsOutsideTheOpenLogAreDropped)
{
    ZM_GWLOG("util", "before the log exists");
    openProcessLog(path_, false, 0);
    ZM_GWLOG("util", "inside");
    closeLog();
    ZM_GWLOG("util", "after the log is closed");
    std::string text = log();
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_NE(text.find("\tinside\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 47), "\n===============Finish Loging================\n\n");
}

// A cut at 255 bytes, of a message or of a begin half, ends after the last
// whole character that fits, whichever way the message was formatted; a
// character that ends at the 255th byte stays.
TEST_F(LoggerTest, ACutNeverSplitsACharacter)
{
    zmPlatClockFake(1704164645, false);
    openProcessLog(path_, false, 0);
    const std::string x253(253, 'x'), x254(254, 'x'), b233(233, 'b'), b234(234, 'b');
    struct Case {
        const char *what;
        std::string begin;
        const char *form;
        std::string end, entry; // the entry after its stamp
    } cases[] = {
        {"a text", "m", "%s", x254 + "é", "m\t" + x254},
        {"printf's form", "m", "%-3s", x253 + "\xf0\x9f\x90\x9f", "m\t" + x253},
        {"a text, then the format's own", "m", "%sxé", x253, "m\t" + x254},
        {"a character ending at the last byte", "m", "%s", x253 + "éx", "m\t" + x253 + "é"},
        {"a begin half", b234 + "日本", "%s", "end", b234 + "end"},
        {"a begin half ending at the last byte", b233 + "日本", "%s", "end", b233 + "日end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = log();
        logBegin("%s", c.begin.c_str());
        logEnd(c.form, c.end.c_str());
        EXPECT_EQ(log().substr(before.size()), "01-02 03:04:05:000 " + c.entry + "\n");
    }
}

TEST_F(LoggerTest, LongMessageIsCutButKeepsItsLineEnd)
{
    openProcessLog(path_, false, 0);
    ZM_GWLOG("httpclient", "%s", std::string(300, 'm').c_str());
    ZM_GWLOG("httpclient", "next");
    auto got = lines(log());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(got[0].find('\t') + 1), std::string(255, 'm'));
    EXPECT_NE(got[1].find("\tnext"), std::string::npos);
}

TEST_F(LoggerTest, EightThreadsLeaveOnlyWholeEntries)
{
    openProcessLog(path_, false, 0);
    constexpr int kThreads = 8, kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < kEntries; i++) {
                logBegin("%s:(%d)", "workerpool", t);
                std::this_thread::yield();
                logEnd("thread %d entry %d", t, i);
            }
        });
    for (auto &t : threads)
        t.join();
    const std::regex whole(R"(\d\d-\d\d \d\d:\d\d:\d\d:\d{3} workerpool:\((\d)\)\tthread (\d) entry \d+)");
    auto got = lines(log());
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kEntries));
    for (const std::string &line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        EXPECT_EQ(m[1], m[2]) << line;
    }
}
} // namespace
