#include "updaters/core/runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/log.h"
#include "common/memory.h"
#include "common/mutex.h"

namespace
{

constexpr const char *kPrefix = "01-02-2024 03:04:05 ";

class UpdaterRuntime : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmUpdaterRuntimeInit();
        openLog(&log_, "gwupdate.dbg");
    }
    void TearDown() override
    {
        zmDebugRecFree(&log_);
        zmFileDeleteSetLog(&zmDbgAgent);
        zmMutexTraceSetSharedCount(0);
        ZmHomeTest::TearDown();
    }
    static std::string tid() { return "[" + std::to_string(gettid()) + "] "; }

    zmDebugRec *log_ = nullptr;
};

TEST_F(UpdaterRuntime, LogEntriesCarryTheThreadAndEndTheLine)
{
    zmDebugLog(&log_, "zmMainLoop(): pass %d", 1);
    zmDebugLog(&log_, "zmMainLoop(): done.\n");
    zmDebugLog(&log_, "%s", ""); // nothing at all
    EXPECT_EQ(read("log/gwupdate.dbg"),
              kPrefix + tid() + "zmMainLoop(): pass 1\n" + kPrefix + tid() + "zmMainLoop(): done.\n");
}

TEST_F(UpdaterRuntime, LogRotatesWhenAnEntryWouldComeWithin35BytesOfTheCap)
{
    zmDebugLog(&log_, "first\n");
    int64_t size = log_->size;
    // Text length plus 35 up to the cap exactly: still written here.
    const std::string fits(40, 'a');
    zmLogSetCap(size + static_cast<int64_t>(fits.size()) + 35);
    zmDebugLog(&log_, "%s", fits.c_str());
    EXPECT_FALSE(zmPathExists(path("log/gwupdate.1").c_str()));
    std::string before = read("log/gwupdate.dbg");
    // Any text now passes it: the mark, the move, and the entry in a new file.
    zmDebugLog(&log_, "b");
    EXPECT_EQ(read("log/gwupdate.1"), before + kPrefix + "Rotating Log...");
    EXPECT_EQ(read("log/gwupdate.dbg"), kPrefix + tid() + "b\n");
    EXPECT_EQ(log_->size, static_cast<int64_t>(read("log/gwupdate.dbg").size()));
}

TEST_F(UpdaterRuntime, EightThreadsLeaveWholeEntries)
{
    constexpr int kThreads = 8, kEntries = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEntries; ++i)
                zmDebugLog(&log_, "thread %d entry %d of a line long enough to be cut by a torn write", t, i);
        });
    for (std::thread &th : threads)
        th.join();
    std::istringstream in(read("log/gwupdate.dbg"));
    std::map<int, std::set<std::string>> idsOf; // thread number -> ids seen
    std::map<int, int> next;                    // the entries of each thread stay in order
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.rfind(kPrefix, 0), 0u) << line;
        unsigned long id = 0;
        int t = -1, i = -1;
        int n = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + 20,
                              "[%lu] thread %d entry %d of a line long enough to be cut by a "
                              "torn write%n",
                              &id, &t, &i, &n),
                  3)
            << line;
        EXPECT_EQ(static_cast<size_t>(n) + 20, line.size()) << line;
        idsOf[t].insert(std::to_string(id));
        EXPECT_EQ(i, next[t]++) << line;
    }
    EXPECT_EQ(lines, kThreads * kEntries);
    std::set<std::string> all;
    for (auto &[t, ids] : idsOf) {
        EXPECT_EQ(ids.size(), 1u) << "thread " << t;
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(log_->size, static_cast<int64_t>(read("log/gwupdate.dbg").size()));
}

TEST_F(UpdaterRuntime, SmallRoutines)
{
    struct Part {
        const char *path, *name;
    };
    for (const Part &p :
         {Part{"C:\\ks\\tmp\\a.zip", "a.zip"}, Part{"/home/ks/tmp/b.zip", "b.zip"},
          Part{"dir\\sub/c.zip", "c.zip"}, Part{"plain", "plain"}, Part{"ends/", ""}, Part{nullptr, ""}})
        EXPECT_STREQ(zmFileNamePart(p.path), p.name) << (p.path ? p.path : "(null)");
    EXPECT_EQ(zmStrStripChar("a\r\nb\r\n", '\r'), "a\nb\n");
    EXPECT_EQ(zmStrStripChar("\r\r", '\r'), "");
    EXPECT_EQ(zmStrStripChar(nullptr, '\r'), "");
}

TEST_F(UpdaterRuntime, ADeleteThatFailsWritesNoLine)
{
    openLog(&zmDbgAgent, "agent.dbg");
    ASSERT_TRUE(write("tmp/busy/inside", "x"));
    EXPECT_EQ(zmFileDeleteRetry(path("tmp/busy").c_str()), 0); // a folder with a file in it stays
    EXPECT_EQ(read("log/agent.dbg"), "");
    EXPECT_EQ(read("log/gwupdate.dbg"), "");
}

TEST_F(UpdaterRuntime, HeapChecksWriteToHeapDbg)
{
    zmUpdaterHeapChecks();
    EXPECT_EQ(zmCheckHeapAndAbort("zmMainLoop()"), 1);
    EXPECT_EQ(entries("log/heap.dbg"),
              tid() + "zmCheckHeapAndAbort(): zmMainLoop() -> HEAP OK - no corruption detected.\n");
    zmMemCheckSet(0);
    zmHeapCheckSetLog(&zmDbgAgent);
}

// A second switch-on (a later `memchk`) in the same home keeps the open
// record: no rotation to heap.1, no entry lost. In another home (a console
// mode or a test that re-homes) the lines go to that home's heap.dbg.
TEST_F(UpdaterRuntime, HeapChecksSwitchedOnAgainKeepTheirLogInTheirHome)
{
    const std::string ok = " -> HEAP OK - no corruption detected.\n";
    zmUpdaterHeapChecks();
    EXPECT_EQ(zmCheckHeapAndAbort("first"), 1);
    zmUpdaterHeapChecks();
    EXPECT_EQ(zmCheckHeapAndAbort("second"), 1);
    EXPECT_EQ(entries("log/heap.dbg"),
              tid() + "zmCheckHeapAndAbort(): first" + ok + tid() + "zmCheckHeapAndAbort(): second" + ok);
    EXPECT_FALSE(zmPathExists(path("log/heap.1").c_str()));

    ZmTempDir other;
    zmHomeSet(other.path().c_str());
    zmUpdaterHeapChecks();
    EXPECT_EQ(zmCheckHeapAndAbort("other"), 1);
    EXPECT_EQ(zmTestReadFile(other.sub("log/heap.dbg")).substr(20),
              tid() + "zmCheckHeapAndAbort(): other" + ok);
    zmMemCheckSet(0);
    zmHeapCheckSetLog(&zmDbgAgent);
}
} // namespace
