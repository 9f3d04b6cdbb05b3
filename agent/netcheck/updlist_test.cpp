#include "agent/netcheck/updlist.h"

#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "agent/collect/collection.h"
#include "agent/core/cfgbuf.h"
#include "common/crc32.h"
#include "common/files.h"
#include "common/home.h"
#include "common/home_fixture.h"
#include "common/override.h"

namespace
{

// The agent home one level down, so that the gateway beside it stays inside
// the test's own folder.
class ZmUpdateListTest : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        for (const char *dir : {"agent/tmp", "agent/override", "gateway/state"})
            std::filesystem::create_directories(path(dir));
        zmHomeSet(path("agent").c_str());
        openLog(&zmDbgAgent, "agent.dbg");
        zmCrc32TableInit();
        zmCfgBufInit();
        zmUpdateThreadReset();
    }
    void TearDown() override
    {
        zmCollectWarmupSet(0);
        zmCfgBufUpdate(nullptr);
        zmFileSetWriteFault(nullptr);
        ZmHomeTest::TearDown();
    }
    void parse(const std::string &cfg)
    {
        zmUpdateThreadParseCfg(cfg.c_str(), path(kList).c_str(), path(kCopy).c_str());
    }
    std::string log() const { return entries("agent/log/agent.dbg"); }
    bool copyExists() const { return std::filesystem::exists(path(kCopy)); }

    static constexpr const char *kList = "agent/tmp/updatelist.sta";
    static constexpr const char *kCopy = "gateway/state/updatelist.sta";
};

TEST_F(ZmUpdateListTest, ListOfTheUpLines)
{
    struct Case {
        const char *what, *cfg, *list;
    } cases[] = {
        {"values of two and four characters", "UP:ab\nUP:abcd\n", "ab\r\nabcd\r\n"},
        {"mixed-case keys and a blank for the colon", "Up:abcd\nuP:efgh\nUP abcd\n", ""},
        {"other keys, comments and empty lines around", "I0:1\n\n//UP:x\nUP:CID3\n#UP:y\nCR:10\n",
         "CID3\r\n"},
        {"lines after the extension separator", "UP:CID1\nZM_EXT_SEPARATOR\nUP:CID2\n", "CID1\r\n"},
        {"lines after the patch separator", "UP:CID1\nZM_PATCH_GUID_SEPARATOR\nUP:CID2\n", "CID1\r\n"},
        {"a CR LF text keeps no CR in its values", "UP:CID1\r\nUP:CID2\r\n", "CID1\r\nCID2\r\n"},
        {"an escaped line feed inside a value ends a line too", "UP:ab+\ncd\nUP:ef\n", "ab+\r\ncd\r\nef\r\n"},
        {"no UP line: an empty list, copied too", "I0:1\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zmUpdateListText(c.cfg), c.list);
        parse(c.cfg);
        EXPECT_EQ(read(kList), c.list);
        ASSERT_TRUE(copyExists());
        EXPECT_EQ(read(kCopy), c.list);
    }
    EXPECT_NE(log().find("zmUpdateThreadParseCfg(): Copying new update list into production.\n"),
              std::string::npos);
    // No configuration text: nothing happens.
    zmUpdateThreadParseCfg(nullptr, path(kList).c_str(), path(kCopy).c_str());
    EXPECT_EQ(read(kList), "");
}

TEST_F(ZmUpdateListTest, SyncCopiesOnlyWhatDiffersAndNeverLeavesTheCopyMissing)
{
    auto sync = [&] { zmUpdateListSync(path(kList).c_str(), path(kCopy).c_str()); };
    auto copies = [&] {
        std::string l = log();
        size_t n = 0;
        for (size_t at = 0; (at = l.find("Copying new update list", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    sync(); // both missing
    EXPECT_FALSE(copyExists());
    EXPECT_EQ(copies(), 0u);
    parse("UP:CID1\n");
    sync(); // the same
    EXPECT_EQ(copies(), 1u);

    // The gateway updater reads at its own times: the new copy replaces the
    // old one by a rename, the old one is never deleted first.
    write(kCopy, "edited\r\n");
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, path("gateway/state").c_str(), IN_DELETE | IN_MOVED_TO), 0);
    sync();
    std::vector<std::string> events;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
        for (char *p = buf; p < buf + n;) {
            auto *e = reinterpret_cast<inotify_event *>(p);
            events.push_back(std::string(e->mask & IN_DELETE ? "delete " : "moved to ") + e->name);
            p += sizeof(inotify_event) + e->len;
        }
    close(watch);
    EXPECT_EQ(events, std::vector<std::string>{"moved to updatelist.sta"});
    EXPECT_EQ(read(kCopy), "CID1\r\n");

    // A gateway without its state folder: the copy fails, logged, and stays
    // for the next look.
    std::filesystem::remove_all(path("gateway"));
    sync();
    EXPECT_NE(log().find("zmUpdateListSync(): Failed to copy '"), std::string::npos);
}

TEST_F(ZmUpdateListTest, OpenFailureBlocksOnlyUntilTheListCanBeWritten)
{
    std::filesystem::remove_all(path("agent/tmp"));
    int sleepsSeen = 0;
    zmPlatClockOnSleep([&](int64_t ms) {
        sleeps.push_back(ms);
        if (++sleepsSeen == 40) // two rounds of the writer's own tries, and more
            std::filesystem::create_directories(path("agent/tmp"));
    });
    parse("UP:CID1\n");
    EXPECT_EQ(read(kList), "CID1\r\n");
    EXPECT_EQ(read(kCopy), "CID1\r\n");
    std::string l = log();
    size_t failed = l.find("zmUpdateThreadParseCfg(): File open failed. Still trying!!!\n");
    ASSERT_NE(failed, std::string::npos);
    EXPECT_EQ(l.find("zmUpdateThreadParseCfg(): File open failed", failed + 1), std::string::npos); // once
    EXPECT_GT(l.find("zmUpdateThreadParseCfg(): File opened successfully.\n"), failed);
    for (int64_t ms : sleeps)
        EXPECT_EQ(ms, 1000);
}

TEST_F(ZmUpdateListTest, ThreadRestoresTheCopyUnlessToldNotTo)
{
    zmCollectWarmupSet(1);
    zmCfgBufUpdate("UP:CID1\nUP:CID2\n");
    zmUpdateThreadStart();
    EXPECT_EQ(zmUpdateListPath(), path(kList));
    EXPECT_EQ(zmUpdateListGatewayPath(), path("agent/../") + kCopy);
    zmUpdateThreadPass();
    EXPECT_EQ(read(kCopy), "CID1\r\nCID2\r\n");

    // Deleted: back within 5 s.
    auto passesUntilBack = [&](int limit) {
        for (int s = 1; s <= limit; s++) {
            zmPlatClockAdvance(1000);
            zmUpdateThreadPass();
            if (copyExists())
                return s;
        }
        return -1;
    };
    std::filesystem::remove(path(kCopy));
    int back = passesUntilBack(20);
    EXPECT_GE(back, 1);
    EXPECT_LE(back, 5);
    EXPECT_EQ(read(kCopy), "CID1\r\nCID2\r\n");

    // With noupsync it stays away ...
    ASSERT_TRUE(zmOverrideSet("noupsync", 1));
    std::filesystem::remove(path(kCopy));
    EXPECT_EQ(passesUntilBack(20), -1);
    // ... until the next configuration, which is written and copied anyway.
    zmCfgBufUpdate("UP:CID3\n");
    zmUpdateThreadPass();
    EXPECT_EQ(read(kCopy), "CID3\r\n");
    EXPECT_EQ(zmOverrideExists("noupsync", 0), 1); // never deleted here
}

} // namespace
