#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/override.h"

namespace
{

class Log : public ZmHomeTest
{
};

constexpr const char *kPrefix = "01-02-2024 03:04:05 ";

TEST_F(Log, EntriesCarryTheTimePrefix)
{
    openLog(&zmDbgAgent, "agent.dbg");
    EXPECT_STREQ(zmDebugTimestamp(), kPrefix);
    zmDebugLog(&zmDbgAgent, "main(): started %d.\n", 7);
    zmDebugLog(&zmDbgAgent, "%s", ""); // nothing, not even a prefix
    zmDebugLogText(&zmDbgAgent, "100% sure\n");
    zmDebugLogNewline(&zmDbgAgent);
    EXPECT_EQ(read("log/agent.dbg"),
              std::string(kPrefix) + "main(): started 7.\n" + kPrefix + "100% sure\n\n");
    EXPECT_EQ(zmDbgAgent->size, 20 + 19 + 20 + 10 + 1);
}

// Made once a second, the stamp still follows the clock: the next second,
// and a wall clock set back.
TEST_F(Log, TimestampFollowsTheClock)
{
    EXPECT_STREQ(zmDebugTimestamp(), kPrefix);
    zmPlatClockAdvance(999);
    EXPECT_STREQ(zmDebugTimestamp(), kPrefix);
    zmPlatClockAdvance(1);
    EXPECT_STREQ(zmDebugTimestamp(), "01-02-2024 03:04:06 ");
    zmPlatClockSetWall(kStart - 86400);
    EXPECT_STREQ(zmDebugTimestamp(), "01-01-2024 03:04:05 ");
}

TEST_F(Log, TimestampIsPerThread)
{
    const char *mine = zmDebugTimestamp();
    const char *theirs = nullptr;
    std::thread([&] { theirs = zmDebugTimestamp(); }).join();
    EXPECT_NE(mine, theirs);
}

// Fills the log to `below` bytes under the cap with one entry.
void fillTo(zmDebugRec **rec, int64_t below)
{
    std::string text(static_cast<size_t>(zmLogGetCap() - below - 20), 'x');
    zmDebugLogText(rec, text.c_str());
    ASSERT_EQ((*rec)->size, zmLogGetCap() - below);
}

TEST_F(Log, RotatesOnlyPastTheThreshold)
{
    zmLogSetCap(1000);
    ASSERT_TRUE(write("log/agent.1", "an old backup"));
    openLog(&zmDbgAgent, "agent.dbg");
    fillTo(&zmDbgAgent, 60);
    zmDebugLogText(&zmDbgAgent, std::string(25, 'a').c_str()); // size + 25 + 35 == cap: no rotation
    EXPECT_EQ(zmFileSize(path("log/agent.dbg").c_str()), 1000 - 60 + 45);
    EXPECT_EQ(read("log/agent.1"), "an old backup");

    zmDebugRecFree(&zmDbgAgent);
    openLog(&zmDbgAgent, "agent.dbg"); // the file above becomes the backup
    fillTo(&zmDbgAgent, 60);
    zmDebugLogText(&zmDbgAgent, std::string(26, 'b').c_str()); // one more: rotates first
    std::string old = read("log/agent.1");
    EXPECT_EQ(old.size(), 1000 - 60 + 35u);
    EXPECT_EQ(old.substr(old.size() - 35), std::string(kPrefix) + "Rotating Log...");
    EXPECT_EQ(read("log/agent.dbg"), kPrefix + std::string(26, 'b'));
    EXPECT_EQ(zmDbgAgent->size, 46);
}

TEST_F(Log, RotatesAtCapsAboveTwoGigabytes)
{
    zmLogSetCapMb(4096);
    EXPECT_EQ(zmLogGetCap(), 4294967296LL);
    EXPECT_EQ(zmMbToBytes(3000), 3145728000LL);
    openLog(&zmDbgAgent, "agent.dbg");
    zmDbgAgent->size = 3000000000LL; // past what a 32-bit count holds
    zmDebugLogText(&zmDbgAgent, "still below the cap\n");
    EXPECT_FALSE(zmPathExists(path("log/agent.1").c_str()));
    zmLogSetCapMb(0); // ignored
    EXPECT_EQ(zmLogGetCap(), 4294967296LL);
}

TEST_F(Log, SisterWriterRotatesAfterTheWrite)
{
    zmLogSetCap(100);
    openLog(&zmDbgAgent, "agent.dbg");
    zmDebugLog2(&zmDbgAgent, "%s\n", std::string(60, 'a').c_str()); // 81 bytes: below the cap
    EXPECT_FALSE(zmPathExists(path("log/agent.1").c_str()));
    zmDebugLog2(&zmDbgAgent, "%s\n", std::string(9, 'b').c_str()); // 111: passes it, then rotates
    std::string old = read("log/agent.1");
    EXPECT_EQ(old.size(), 111u + 35u);
    EXPECT_EQ(old.substr(111), std::string(kPrefix) + "Rotating Log...");
    EXPECT_EQ(read("log/agent.dbg"), "");
    EXPECT_EQ(zmDbgAgent->size, 0);
}

TEST_F(Log, UpdaterStyleAddsTheThreadIdAndALineFeed)
{
    zmLogSetStyle(ZM_LOG_THREAD_ID | ZM_LOG_FORCE_LF);
    openLog(&zmDbgAgent, "agent.dbg");
    zmDebugLog(&zmDbgAgent, "no line end");
    zmDebugLog(&zmDbgAgent, "line end\n");
    std::string id = "[" + std::to_string(gettid()) + "] ";
    EXPECT_EQ(read("log/agent.dbg"), kPrefix + id + "no line end\n" + kPrefix + id + "line end\n");
    EXPECT_EQ(zmDbgAgent->size, static_cast<int64_t>(read("log/agent.dbg").size()));
}

TEST_F(Log, AdvancedLoggingGatesAllButAgentAndData)
{
    zmLogSetAdvanced(0);
    openLog(&zmDbgAgent, "agent.dbg");
    openLog(&zmDbgData, "data.dbg");
    openLog(&zmDbgPoll, "poll.dbg");
    EXPECT_GE(zmDbgAgent->fd, 0);
    EXPECT_GE(zmDbgData->fd, 0);
    EXPECT_EQ(zmDbgPoll->fd, -1);
    zmDebugLog(&zmDbgPoll, "dropped\n");
    EXPECT_FALSE(zmPathExists(path("log/poll.dbg").c_str()));
    EXPECT_STREQ(zmDbgPoll->rotatedName, "poll.1");
}

TEST_F(Log, AdvLogApplyFollowsTheOverrideAndTheCollectKey)
{
    const char *names[] = {"agentPing.dbg",    "poll.dbg",  "collection.dbg",    "profile.dbg",
                           "trend.dbg",        "alarm.dbg", "communication.dbg", "url.dbg",
                           "virtualAgent.dbg", "ica.dbg"};
    zmDebugRec **recs[] = {&zmDbgAgentPing,    &zmDbgPoll,  &zmDbgCollection,    &zmDbgProfile,
                           &zmDbgTrend,        &zmDbgAlarm, &zmDbgCommunication, &zmDbgUrl,
                           &zmDbgVirtualAgent, &zmDbgIca};
    for (int i = 0; i < 10; i++)
        zmDebugRecAllocate(names[i], recs[i]);
    std::vector<int> hookCalls;
    zmAdvLogAddHook([&](int on) { hookCalls.push_back(on); });

    EXPECT_EQ(zmAdvLogApply(), 0); // no advlog, LA off: closed
    EXPECT_EQ(zmLogIsAdvanced(), 0);
    for (auto *rec : recs)
        EXPECT_EQ((*rec)->fd, -1);

    ASSERT_EQ(zmOverrideSet("advlog", 1), 1);
    EXPECT_EQ(zmAdvLogApply(), 1);
    EXPECT_EQ(zmLogIsAdvanced(), 1);
    for (int i = 0; i < 10; i++) {
        EXPECT_GE((*recs[i])->fd, 0) << names[i];
        EXPECT_TRUE(zmPathExists(path(std::string("log/") + names[i]).c_str()));
    }

    zmOverrideSet("advlog", 0);
    zmLogSetCollectLA(1); // the collect key alone keeps them open
    EXPECT_EQ(zmAdvLogApply(), 0);
    EXPECT_GE(zmDbgIca->fd, 0);
    zmLogSetCollectLA(0);
    zmAdvLogApply();
    EXPECT_EQ(zmDbgIca->fd, -1);
    EXPECT_EQ(hookCalls, (std::vector<int>{0, 1, 1, 0}));
}

TEST_F(Log, LoggingOffMakesNoRecordAndWritesNothing)
{
    openLog(&zmDbgAgent, "agent.dbg");
    zmLogSetOff(1);
    zmDebugRecAllocate("poll.dbg", &zmDbgPoll);
    EXPECT_EQ(zmDbgPoll, nullptr);
    zmDebugLog(&zmDbgAgent, "while off\n");
    zmDebugLog2(&zmDbgAgent, "while off\n");
    zmDebugLogNewline(&zmDbgAgent);
    zmLogSetOff(0);
    EXPECT_EQ(read("log/agent.dbg"), "");
}

TEST_F(Log, EveryWriteGoesThroughTheDebugMutex)
{
    zmDirMakePath(path("log").c_str());
    zmMutexTraceSet(1, 0);
    openLog(&zmDbgAgent, "agent.dbg");
    zmDebugLog(&zmDbgAgent, "x\n");
    zmMutexTraceSet(0, 0);
    std::string trace = read("log/mutex_debug.dbg");
    EXPECT_NE(trace.find("zmMutexLock(): Waiting on debug from zmDebugOpen...\n"
                         "zmMutexLock(): Got zmDebugOpen.\n"
                         "zmMutexUnlock(): Releasing debug from zmDebugOpen.\n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("zmMutexLock(): Waiting on debug from zmDebugLog...\n"
                         "zmMutexLock(): Got zmDebugLog.\n"
                         "zmMutexUnlock(): Releasing debug from zmDebugLog.\n"),
              std::string::npos);
}

TEST_F(Log, EntriesOfThreadsStayWhole)
{
    openLog(&zmDbgAgent, "agent.dbg");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++)
                zmDebugLog(&zmDbgAgent, "worker(): thread %d entry %d %s\n", t, i,
                           std::string(50, 'a' + t).c_str());
        });
    for (auto &th : threads)
        th.join();
    std::string log = read("log/agent.dbg");
    size_t lines = 0;
    for (size_t at = 0; at < log.size(); lines++) {
        size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(at, end - at);
        ASSERT_EQ(line.substr(0, 20), kPrefix);
        char c = line.back();
        EXPECT_EQ(line.substr(line.size() - 50), std::string(50, c));
        at = end + 1;
    }
    EXPECT_EQ(lines, 800u);
    EXPECT_EQ(zmDbgAgent->size, static_cast<int64_t>(log.size()));
}

} // namespace
