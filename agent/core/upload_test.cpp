// The spool flush against a server that takes its time to answer: the
// producers' writers of data points go on meanwhile.
#include "agent/core/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "agent/core/comthread.h"
#include "agent/core/netlink_fixture.h"
#include "common/spool.h"
#include "common/wire/frame.h"

namespace
{
// The server's end of the link: reads each data point's frame and answers
// 'O' only once the test lets it.
class SlowServer
{
public:
    explicit SlowServer(int fd) : fd_(fd), thread_([this] { serve(); }) {}
    ~SlowServer()
    {
        answerAll();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    // True once `n` data points are waiting for their answer (10 s at most).
    bool waitUnanswered(int n)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return got_ - answered_ >= n; });
    }
    void answerAll()
    {
        std::lock_guard<std::mutex> l(mu_);
        release_ = true;
        cv_.notify_all();
    }
    int answered()
    {
        std::lock_guard<std::mutex> l(mu_);
        return answered_;
    }

private:
    bool readExact(char *buf, size_t len)
    {
        for (size_t at = 0; at < len;) {
            ssize_t n = ::recv(fd_, buf + at, len - at, 0);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    void serve()
    {
        char head[ZM_FRAME_HEADER];
        while (readExact(head, sizeof head)) {
            std::string payload(zmFrameHeaderLength(head), '\0');
            if (!readExact(payload.data(), payload.size()))
                return;
            std::unique_lock<std::mutex> l(mu_);
            got_++;
            cv_.notify_all();
            cv_.wait(l, [&] { return release_; });
            char reply[ZM_FRAME_HEADER];
            zmFrameHeaderPut('O', 0, reply);
            if (::send(fd_, reply, sizeof reply, MSG_NOSIGNAL) != sizeof reply)
                return;
            answered_++;
        }
    }

    int fd_;
    std::mutex mu_;
    std::condition_variable cv_;
    int got_ = 0, answered_ = 0;
    bool release_ = false;
    std::thread thread_;
};

class UploadTest : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        // The server's answers may take longer than the test ever waits.
        zmSocketSetTimeoutsMs(60000, 60000, 60000);
        zmDpQueueInit();
        zmLogIdInit();
        zmUploadInit();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        g_zmComRec.sock = fds_[0];
        g_zmComRec.loggedIn = 1;
    }
    void TearDown() override
    {
        ::close(fds_[1]);
        NetLinkTest::TearDown();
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
    int fds_[2] = {-1, -1};
};

TEST_F(UploadTest, SpoolWritersGoOnWhileTheServerTakesItsTimeToAnswer)
{
    spool("20240102030401", "first\n");
    spool("20240102030402", "second\n");
    spool("20240102030403", "third\n");
    SlowServer server(fds_[1]);
    std::atomic<int> flushed{-1};
    std::thread flush([&] { flushed = zmFlushDpQueue(&g_zmComRec, ZM_DP_FOLDER, ZM_QUEUE_AGENT); });
    ASSERT_TRUE(server.waitUnanswered(1));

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
                            server.answered() == 0 && flushed == -1;
    }
    server.answerAll();
    writer.join();
    flush.join();
    EXPECT_TRUE(writtenUnanswered);
    EXPECT_EQ(flushed, 1);
    EXPECT_EQ(server.answered(), 3);
    // What was sent is gone; what came meanwhile waits for the next flush.
    EXPECT_EQ(zmDpQueueList(ZM_DP_FOLDER),
              (std::vector<std::string>{"20240102030401S.dat", "20240102030500S.dat"}));
    EXPECT_EQ(payloads("20240102030401S.dat"), std::vector<std::string>{"added to the first\n"});
    EXPECT_EQ(payloads("20240102030500S.dat"), std::vector<std::string>{"new\n"});
}
} // namespace
