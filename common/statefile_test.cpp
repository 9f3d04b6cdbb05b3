#include "common/statefile.h"

#include "common/home_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace
{

class StateFiles : public ZmAgentHomeTest
{
protected:
    void SetUp() override
    {
        ZmAgentHomeTest::SetUp();
        zmHeartbeatReset();
    }
};

} // namespace

TEST_F(StateFiles, TimeStampFileHoldsTheLocalTime)
{
    ASSERT_EQ(zmStateStamp("startagent"), 1);
    EXPECT_EQ(zmTestReadFile(path("state/startagent.sta")), "Mon, Jan 15, 2024 at 12:00:00");
    zmPlatClockAdvance((86400 * 40 + 3600 * 9 + 5) * 1000LL);
    ASSERT_EQ(zmStateStamp("startagent"), 1); // replaced whole
    EXPECT_EQ(zmTestReadFile(path("state/startagent.sta")), "Sat, Feb 24, 2024 at 21:00:05");
    EXPECT_EQ(zmStateStampText(0), "Thu, Jan 01, 1970 at 00:00:00");
    EXPECT_EQ(zmStateStamp("../escape"), 0);
    EXPECT_EQ(zmStateStamp(""), 0);
}

TEST_F(StateFiles, DueTimesPerType)
{
    struct Case {
        char type;
        const char *file;
    } cases[] = {{'T', "state/trend.sta"}, {'F', "state/profile.sta"}, {'E', "state/trendEventLog.sta"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(zmDueTimeRead(c.type), 0); // missing
        ASSERT_EQ(zmDueTimeWrite(1705320000, c.type), 1);
        EXPECT_EQ(zmTestReadFile(path(c.file)), "1705320000");
        EXPECT_EQ(zmDueTimeRead(c.type), 1705320000);
        // A shorter number leaves no digits of the longer one behind.
        ASSERT_EQ(zmDueTimeWrite(86400, c.type), 1);
        EXPECT_EQ(zmTestReadFile(path(c.file)), "86400");
        EXPECT_EQ(zmDueTimeRead(c.type), 86400);
    }
    EXPECT_EQ(zmDueTimeWrite(1, 'X'), 0);
    EXPECT_EQ(zmDueTimeRead('X'), 0);
    zmTestWriteFile(path("state/trend.sta"), "1705320000\nrest");
    EXPECT_EQ(zmDueTimeRead('T'), 1705320000);
    zmTestWriteFile(path("state/trend.sta"), "garbage");
    EXPECT_EQ(zmDueTimeRead('T'), 0);
}

TEST_F(StateFiles, HeartbeatAtMostOnceAMinute)
{
    time_t next = -1;
    std::string hb = path(ZM_HB_COM);

    ASSERT_EQ(zmHeartbeatFileTouch(&next, ZM_HB_COM), 1);
    EXPECT_EQ(zmTestReadFile(hb), "touched");
    EXPECT_EQ(next, kStart + 60);
    std::filesystem::remove(hb);

    int touches = 0;
    for (int s = 1; s <= 119; s++) { // one call a second for two minutes
        zmPlatClockAdvance(1000);
        touches += zmHeartbeatFileTouch(&next, ZM_HB_COM);
    }
    EXPECT_EQ(touches, 1); // at +60; the next is due at +120
    EXPECT_EQ(next, kStart + 120);
    EXPECT_EQ(zmTestReadFile(hb), "touched");
    EXPECT_TRUE(sleeps.empty());

    // A second call for the same file within the same second is held back by
    // two seconds.
    time_t otherNext = kStart + 1000;
    EXPECT_EQ(zmHeartbeatFileTouch(&otherNext, ZM_HB_COM), 0);
    EXPECT_EQ(sleeps, std::vector<int64_t>{2000});
}

TEST_F(StateFiles, HeartbeatsOfTwoThreadsDoNotHoldEachOtherBack)
{
    // The communication and the collection thread each pass once a second,
    // in the same second: neither waits for the other, and each file is
    // touched once a minute.
    time_t comNext = -1, collectNext = -1;
    int com = 0, collect = 0;
    for (int s = 0; s < 120; s++) {
        com += zmHeartbeatFileTouch(&comNext, ZM_HB_COM);
        collect += zmHeartbeatFileTouch(&collectNext, ZM_HB_COLLECT);
        zmPlatClockAdvance(1000);
    }
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(com, 2);
    EXPECT_EQ(collect, 2);
    EXPECT_EQ(comNext, kStart + 120);
    EXPECT_EQ(collectNext, kStart + 120);
    EXPECT_EQ(zmTestReadFile(path(ZM_HB_COLLECT)), "touched");
}

TEST_F(StateFiles, HeartbeatAfterTheClockStepsBack)
{
    time_t next = -1;
    ASSERT_EQ(zmHeartbeatFileTouch(&next, ZM_HB_COLLECT), 1);
    // One hour back: the waits do not catch up, so the file is touched at
    // once rather than not for an hour.
    zmPlatClockSetWall(kStart - 3600);
    EXPECT_EQ(zmHeartbeatFileTouch(&next, ZM_HB_COLLECT), 1);
    EXPECT_EQ(sleeps.size(), 5u);
    EXPECT_EQ(next, kStart - 3600 + 10 + 60);
    EXPECT_EQ(zmTestReadFile(path(ZM_HB_COLLECT)), "touched");
}
