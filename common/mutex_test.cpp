#include "common/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "common/files.h"
#include "common/home_fixture.h"
#include "common/override.h"

namespace
{

class Mutex : public ZmHomeTest
{
};

// Whether another thread can take the mutex now (it gives it back at once).
bool freeForOthers(zmMutex *m)
{
    std::atomic<bool> got{false};
    auto f = std::async(std::launch::async, [&] {
        zmMutexLock(m, "other");
        got = true;
        zmMutexUnlock(m, "other");
    });
    return f.wait_for(std::chrono::seconds(2)) == std::future_status::ready && got;
}

TEST_F(Mutex, ReentrantForItsOwnerOnly)
{
    static zmMutex m;
    zmMutexInit(&m, "test");
    zmMutexLock(&m, "first");
    zmMutexLock(&m, "second");
    zmMutexUnlock(&m, "second");
    std::atomic<bool> got{false};
    auto other = std::async(std::launch::async, [&] {
        zmMutexUnlock(&m, "intruder"); // not the owner: no effect
        zmMutexLock(&m, "waiter");
        got = true;
        zmMutexUnlock(&m, "waiter");
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(got);
    zmMutexUnlock(&m, "first");
    other.wait();
    EXPECT_TRUE(got);
    EXPECT_TRUE(freeForOthers(&m));
}

TEST_F(Mutex, LocksBeforeInit)
{
    static zmMutex m; // never named
    zmMutexLock(&m, "early");
    zmMutexUnlock(&m, "early");
    EXPECT_TRUE(freeForOthers(&m));
}

TEST_F(Mutex, TraceFileAndItsRotation)
{
    static zmMutex m;
    zmMutexInit(&m, "queue");
    EXPECT_EQ(std::string(m.tracePath), path("log/mutex_queue.dbg"));
    zmMutexLock(&m, "quiet");
    zmMutexUnlock(&m, "quiet");
    EXPECT_FALSE(zmPathExists(m.tracePath)); // trace off: no file

    zmDirMakePath(path("log").c_str());
    zmMutexTraceSet(1, 150);
    zmMutexLock(&m, "zmSpoolAdd");
    zmMutexUnlock(&m, "zmSpoolAdd");
    std::string lines = "zmMutexLock(): Waiting on queue from zmSpoolAdd...\n"
                        "zmMutexLock(): Got zmSpoolAdd.\n"
                        "zmMutexUnlock(): Releasing queue from zmSpoolAdd.\n";
    EXPECT_EQ(read("log/mutex_queue.dbg"), lines);
    EXPECT_EQ(m.traceBytes, static_cast<int64_t>(lines.size())); // 132: below the cap

    zmMutexLock(&m, "zmSpoolAdd"); // 183 > 150: the file becomes the backup
    EXPECT_EQ(read("log/mutex_queue.1"), lines + "zmMutexLock(): Waiting on queue from zmSpoolAdd...\n");
    EXPECT_EQ(m.traceBytes, 31); // counting restarted with the "Got" line
    zmMutexUnlock(&m, "zmSpoolAdd");
    EXPECT_EQ(read("log/mutex_queue.dbg"), "zmMutexLock(): Got zmSpoolAdd.\n"
                                           "zmMutexUnlock(): Releasing queue from zmSpoolAdd.\n");
}

TEST_F(Mutex, UpdatersCountEveryTraceTogether)
{
    static zmMutex a, b;
    zmMutexInit(&a, "fileList");
    zmMutexInit(&b, "debugX");
    zmDirMakePath(path("log").c_str());
    std::string aLines = "zmMutexLock(): Waiting on fileList from main...\n"
                         "zmMutexLock(): Got main.\n"
                         "zmMutexUnlock(): Releasing fileList from main.\n";
    zmMutexTraceSet(1, static_cast<int64_t>(aLines.size()) + 10);
    zmMutexTraceSetSharedCount(1);
    zmMutexLock(&a, "main");
    zmMutexUnlock(&a, "main");
    EXPECT_EQ(read("log/mutex_fileList.dbg"), aLines);
    // b's first line passes the one cap: b's file is moved, a's stays.
    zmMutexLock(&b, "main");
    EXPECT_EQ(read("log/mutex_debugX.1"), "zmMutexLock(): Waiting on debugX from main...\n");
    EXPECT_FALSE(zmPathExists(path("log/mutex_fileList.1").c_str()));
    zmMutexUnlock(&b, "main"); // the count started again: no second move
    EXPECT_EQ(read("log/mutex_debugX.dbg"), "zmMutexLock(): Got main.\n"
                                            "zmMutexUnlock(): Releasing debugX from main.\n");
    EXPECT_EQ(a.traceBytes + b.traceBytes, 0); // their own counts are not kept
    zmMutexTraceSetSharedCount(0);
}

TEST_F(Mutex, OverrideReadsSwitchAndCap)
{
    openLog(&zmDbgAgent, "agent.dbg");
    zmMutexOverride();
    EXPECT_EQ(zmMutexTraceOn(), 0);
    EXPECT_EQ(read("log/agent.dbg"), ""); // nothing logged with the switch off

    struct {
        const char *value; // nullptr: no maxmutexlog
        int64_t cap;
    } cases[] = {{nullptr, 10485760}, {"0", 10485760}, {"-4", 10485760},      {"2", 2097152},
                 {"abc", 10485760},   {"", 10485760},  {"4096", 4294967296LL}};
    ASSERT_EQ(zmOverrideCreate("mutexchk"), 1);
    for (auto &c : cases) {
        zmFileDelete(path("override/maxmutexlog").c_str());
        if (c.value) {
            ASSERT_TRUE(write("override/maxmutexlog", std::string(c.value) + "\n"));
        }
        zmMutexOverride();
        EXPECT_EQ(zmMutexTraceOn(), 1);
        EXPECT_EQ(zmMutexTraceCap(), c.cap) << (c.value ? c.value : "absent");
    }
    std::string log = read("log/agent.dbg");
    EXPECT_NE(log.find("zmMutexOverride(): Mutex Log override is ON.\n"), std::string::npos);
    EXPECT_NE(log.find("zmMutexOverride(): Max Mutex Log Size: 2097152\n"), std::string::npos);
}

zmMutex gPairMutex;
ZM_MUTEX_LOCK_PAIR(gPairMutex, pairLock, pairUnlock)

TEST_F(Mutex, ModulePairLocksItsMutexForTheCaller)
{
    zmMutexInit(&gPairMutex, "pair");
    zmDirMakePath(path("log").c_str());
    zmMutexTraceSet(1, 1 << 20);
    pairLock("zmPairUser");
    EXPECT_EQ(gPairMutex.owner.load(), std::this_thread::get_id());
    pairUnlock("zmPairUser");
    zmMutexTraceSet(0, 1 << 20);
    EXPECT_TRUE(freeForOthers(&gPairMutex));
    EXPECT_EQ(read("log/mutex_pair.dbg"), "zmMutexLock(): Waiting on pair from zmPairUser...\n"
                                          "zmMutexLock(): Got zmPairUser.\n"
                                          "zmMutexUnlock(): Releasing pair from zmPairUser.\n");
}

TEST_F(Mutex, SisterProgramsNameTheirTraceFiles)
{
    zmMutexTraceSetPrefix("mutex-");
    static zmMutex m;
    zmMutexInit(&m, "rc");
    zmMutexTraceSetPrefix(nullptr);
    EXPECT_EQ(std::string(m.tracePath), path("log/mutex-rc.dbg"));
    EXPECT_EQ(std::string(m.rotatedTracePath), path("log/mutex-rc.1"));
}

} // namespace
