#include "common/logger.h"

#include <cstdlib>
#include <ctime>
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
