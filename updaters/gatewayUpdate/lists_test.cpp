#include "updaters/gatewayUpdate/lists.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <utime.h>

#include "common/home.h"
#include "common/log.h"
#include "tests/support/testenv.h"
#include "zm/platform/clock.h"

namespace
{
using Ids = std::vector<std::string>;

class GwListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmHomeSet(home.path().c_str());
        zmDebugRecAllocate("gwupdate.dbg", &log);
        zmDebugOpen(&log, 1);
        zmGwListsInit();
        zmPlatClockFake(1700000000);
    }
    void TearDown() override
    {
        zmPlatClockReal();
        zmDebugRecFree(&log);
        zmHomeSet("");
    }
    // Writes the update list with a modification time of its own, so that
    // two writes within a second still differ.
    void writeList(const std::string &text, int stamp)
    {
        std::string path = home.sub("state/updatelist.sta");
        zmTestWriteFile(path, text);
        struct utimbuf t = {time_t(1600000000 + stamp), time_t(1600000000 + stamp)};
        utime(path.c_str(), &t);
    }
    std::string logText() { return zmTestReadFile(home.sub("log/gwupdate.dbg")); }

    ZmTestPlatformRoot root;
    ZmTempDir home;
    zmDebugRec *log = nullptr;
};
} // namespace

TEST_F(GwListsTest, TroubleshootListsReadBothFilesAndKeepOnlyTheirKind)
{
    zmTestWriteFile(home.sub("override/clientlist.txt"), "00-1A-2B-3C-4D-5E\r\nx\r\n");
    zmTestWriteFile(home.sub("override/clientlist"), "agent-two\n");
    zmTestWriteFile(home.sub("override/iplist.txt"), "10.0.0.7\r\n10.0.0.255\nnot an address\n");
    zmTestWriteFile(home.sub("override/iplist"), "192.168.1.20");
    zmTroubleshootLoad();
    EXPECT_EQ(zmTroubleshootItems(zmTsList::ClientId), (Ids{"00-1A-2B-3C-4D-5E", "agent-two"}));
    EXPECT_EQ(zmTroubleshootItems(zmTsList::Ip), (Ids{"10.0.0.7", "192.168.1.20"}));
    EXPECT_TRUE(zmItemIsInList("agent-two", zmTsList::ClientId));
    EXPECT_FALSE(zmItemIsInList("agent-tw", zmTsList::ClientId)); // whole lines only
    EXPECT_FALSE(zmItemIsInList("10.0.0.7", zmTsList::ClientId));
    EXPECT_TRUE(zmItemIsInList("10.0.0.7", zmTsList::Ip));

    zmDebugRec *ts = nullptr;
    zmDebugRecAllocate("troubleshoot.dbg", &ts);
    zmDebugOpen(&ts, 1);
    zmTroubleshootLog(&log, &ts);
    std::string tsText = zmTestReadFile(home.sub("log/troubleshoot.dbg"));
    EXPECT_NE(logText().find("The following will be logged to troubleshoot.dbg:\n"), std::string::npos);
    EXPECT_NE(tsText.find("The following will appear in this log:\n"), std::string::npos);
    for (const std::string &text : {logText(), tsText}) {
        EXPECT_NE(text.find("   Client ID List:\n"), std::string::npos);
        EXPECT_NE(text.find("      agent-two\n"), std::string::npos);
        EXPECT_NE(text.find("   IP Address List:\n"), std::string::npos);
        EXPECT_NE(text.find("      192.168.1.20\n"), std::string::npos);
    }
    zmDebugRecFree(&ts);
}

TEST_F(GwListsTest, EmptyTroubleshootListsSayEmpty)
{
    zmTroubleshootLoad();
    zmDebugRec *ts = nullptr;
    zmDebugRecAllocate("troubleshoot.dbg", &ts);
    zmDebugOpen(&ts, 1);
    zmTroubleshootLog(&log, &ts);
    std::string text = logText();
    size_t first = text.find("      Empty\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("      Empty\n", first + 1), std::string::npos);
    zmDebugRecFree(&ts);
}

TEST_F(GwListsTest, UpdateListFollowsItsFile)
{
    // The agent writes CR LF; short lines are no ids.
    writeList("00-1A-2B-3C-4D-5E\r\nabc\r\nagent-two\r\n", 1000);
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 1);
    EXPECT_EQ(zmUpdateListIds(), (Ids{"00-1A-2B-3C-4D-5E", "agent-two"}));
    EXPECT_TRUE(zmUpdateListHas("agent-two"));
    EXPECT_FALSE(zmUpdateListHas("abc"));
    EXPECT_NE(logText().find("Update List Changed:\n"), std::string::npos);
    EXPECT_NE(logText().find("  00-1A-2B-3C-4D-5E\n"), std::string::npos);

    // Not due within 5 s, even with a new file.
    writeList("agent-three\n", 1001);
    zmPlatClockAdvance(4000);
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 0);
    EXPECT_FALSE(zmUpdateListHas("agent-three"));
    // At 5 s the new time reloads: the old ids lose their flag.
    zmPlatClockAdvance(1000);
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 1);
    EXPECT_EQ(zmUpdateListIds(), (Ids{"agent-three"}));
    // The same time again: no reload.
    zmPlatClockAdvance(5000);
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 0);

    // The one-shot override makes a check due at once.
    writeList("agent-two\n", 1002);
    zmTestWriteFile(home.sub("override/updatelistchk"), "");
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 1);
    EXPECT_FALSE(std::filesystem::exists(home.sub("override/updatelistchk")));
    EXPECT_EQ(zmUpdateListIds(), (Ids{"agent-two"}));

    // A clock set back is due at once too; a deleted file unflags every entry.
    std::filesystem::remove(home.sub("state/updatelist.sta"));
    zmPlatClockSetWall(1699990000);
    EXPECT_EQ(zmUpdateListCheck("Update List Changed:\n", &log), 1);
    EXPECT_TRUE(zmUpdateListIds().empty());
    EXPECT_FALSE(zmUpdateListHas("agent-two"));
    EXPECT_NE(logText().find("  None\n"), std::string::npos);
}

TEST_F(GwListsTest, UpdateListOfShortLinesOnlyIsEmpty)
{
    writeList("abc\nab\n\n", 1000);
    zmUpdateListLoad("Update List from Cache:\n", &log);
    EXPECT_TRUE(zmUpdateListIds().empty());
}

// A reload replaces the list: ids the file no longer names go, and the ids
// follow the file's order. An id longer than 255 characters is refused with a
// line, never cut into a shorter one that could be another client's.
TEST_F(GwListsTest, UpdateListIsWhatItsFileSaysNow)
{
    const std::string longId(300, 'c');
    writeList("agent-one\nagent-two\n" + longId + "\n", 1000);
    zmUpdateListLoad("Update List from Cache:\n", &log);
    EXPECT_EQ(zmUpdateListIds(), (Ids{"agent-one", "agent-two"}));
    EXPECT_FALSE(zmUpdateListHas(longId.substr(0, 255)));
    EXPECT_FALSE(zmUpdateListHas(longId));
    EXPECT_NE(logText().find(
                  "zmUpdateListLoad(): A client id of 300 characters is not taken: the longest is 255.\n"),
              std::string::npos)
        << logText();

    writeList("agent-three\nagent-one\n", 1001);
    zmUpdateListLoad("Update List Changed:\n", &log);
    EXPECT_EQ(zmUpdateListIds(), (Ids{"agent-three", "agent-one"}));
    writeList("agent-two\nagent-three\nagent-two\n", 1002);
    zmUpdateListLoad("Update List Changed:\n", &log);
    EXPECT_EQ(zmUpdateListIds(), (Ids{"agent-two", "agent-three"}));
    EXPECT_TRUE(zmUpdateListHas("agent-two"));
    EXPECT_FALSE(zmUpdateListHas("agent-one"));
}
