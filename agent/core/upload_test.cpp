// The spool flush against a server that takes its time to answer: the
// producers' writers of data points go on meanwhile.
#include "agent/core/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "agent/core/comthread.h"
#include "agent/core/heldpeer_fixture.h"
#include "common/spool.h"

namespace
{
class UploadTest : public ZmHeldLinkTest
{
protected:
    void SetUp() override
    {
        ZmHeldLinkTest::SetUp();
        zmDpQueueInit();
        zmLogIdInit();
        zmUploadInit();
    }
    void TearDown() override
    {
        finishFlush();
        server.reset();
        ZmHeldLinkTest::TearDown();
    }
    // The agent's folder flushed on a thread of its own to a server that
    // takes every data point and holds each answer until finishFlush().
    void startFlush()
    {
        server.emplace(
            fds[1], [](char, const std::string &) { return std::pair<char, std::string>('O', ""); },
            [](char) { return true; });
        flushThread =
            std::thread([this] { flushed = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER, ZM_QUEUE_AGENT); });
    }
    void finishFlush()
    {
        if (server)
            server->release();
        if (flushThread.joinable())
            flushThread.join();
    }
    static void spool(const char *id, const std::string &payload)
    {
        ASSERT_EQ(zmLogDp(id, 1704164645, 'S', static_cast<int>(payload.size()), payload.c_str()), 1);
    }
    static std::vector<std::string> payloads(const char *name)
    {
        std::vector<zmDpRecord> dps;
        std::vector<std::string> out;
        if (zmDpFileRead(ZM_DP_FOLDER, name, dps, nullptr))
            for (const zmDpRecord &d : dps)
                out.push_back(d.payload);
        return out;
    }
    std::optional<ZmHeldPeer> server;
    std::atomic<int> flushed{-1};
    std::thread flushThread;
};

TEST_F(UploadTest, SpoolWritersGoOnWhileTheServerTakesItsTimeToAnswer)
{
    spool("20240102030401", "first\n");
    spool("20240102030402", "second\n");
    spool("20240102030403", "third\n");
    startFlush();
    ASSERT_TRUE(server->waitHeld(1));

    // A producer writes a new data point, and one more under the id of the
    // file on the wire, while the server has answered nothing yet.
    std::mutex mu;
    std::condition_variable cv;
    bool written = false;
    std::thread writer([&] {
        spool("20240102030500", "new\n");
        spool("20240102030401", "added to the first\n");
        std::lock_guard<std::mutex> l(mu);
        written = true;
        cv.notify_all();
    });
    bool writtenUnanswered = false;
    {
        std::unique_lock<std::mutex> l(mu);
        writtenUnanswered = cv.wait_for(l, std::chrono::seconds(5), [&] { return written; }) &&
                            server->answered() == 0 && flushed == -1;
    }
    server->release();
    writer.join();
    finishFlush();
    EXPECT_TRUE(writtenUnanswered);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(server->answered(), 3);
    // What was sent is gone; what came meanwhile waits for the next flush.
    EXPECT_EQ(zmDpQueueList(ZM_DP_FOLDER),
              (std::vector<std::string>{"20240102030401S.dat", "20240102030500S.dat"}));
    EXPECT_EQ(payloads("20240102030401S.dat"), std::vector<std::string>{"added to the first\n"});
    EXPECT_EQ(payloads("20240102030500S.dat"), std::vector<std::string>{"new\n"});
}

TEST_F(UploadTest, AFileTheCapReplacedWhileOnTheWireStaysAsItsWriterLeftIt)
{
    spool("20240102030401", "first\n");
    startFlush();
    ASSERT_TRUE(server->waitHeld(1));
    // At a cap of one file the next write prunes the file on the wire, and
    // writes one of the same name that the server has not seen.
    const int cap = zmDpQueueGetCap();
    zmDpQueueSetCap(1);
    auto writer = std::async(std::launch::async, [] {
        spool("20240102030401", "written after the prune, longer than the first\n");
    });
    bool writtenUnanswered =
        writer.wait_for(std::chrono::seconds(5)) == std::future_status::ready && server->answered() == 0;
    server->release();
    writer.get();
    finishFlush();
    zmDpQueueSetCap(cap);
    EXPECT_TRUE(writtenUnanswered);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(server->answered(), 1);
    EXPECT_EQ(payloads("20240102030401S.dat"),
              std::vector<std::string>{"written after the prune, longer than the first\n"});
}
} // namespace
