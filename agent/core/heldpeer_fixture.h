// Test helpers of the server link: ZmHeldPeer, the server's end of a socket
// pair that answers what the agent sends and holds the answers to some
// commands until the test lets them go, so that a test can look at the agent
// while it waits for the server; ZmHeldLinkTest, the agent logged in on the
// other end (answers may take longer than a test ever waits).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "agent/core/netlink_fixture.h"
#include "common/wire/frame.h"

class ZmHeldPeer
{
public:
    // The answer (command and payload, a message) to one frame; command 0
    // answers nothing (a heartbeat).
    using Answer = std::function<std::pair<char, std::string>(char command, const std::string &payload)>;

    // Answers every frame by `answer`; those whose command `held` holds wait
    // for release().
    ZmHeldPeer(int fd, Answer answer, std::function<bool(char)> held)
        : fd_(fd), answer_(std::move(answer)), held_(std::move(held)), thread_([this] { serve(); })
    {
    }
    ~ZmHeldPeer()
    {
        release();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    // True once `n` held frames wait for their answer (10 s at most).
    bool waitHeld(int n)
    {
        std::unique_lock<std::mutex> l(mu_);
        return cv_.wait_for(l, std::chrono::seconds(10), [&] { return waiting_ >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(mu_);
        released_ = true;
        cv_.notify_all();
    }
    // Held frames answered so far (or being answered).
    int answered()
    {
        std::lock_guard<std::mutex> l(mu_);
        return answered_;
    }

private:
    void serve()
    {
        char cmd = 0;
        std::string payload, err;
        while (zmSocketRead(fd_, &cmd, &payload, &err)) {
            bool held = held_(cmd);
            if (held) {
                std::unique_lock<std::mutex> l(mu_);
                waiting_++;
                cv_.notify_all();
                cv_.wait(l, [&] { return released_; });
            }
            auto [reply, text] = answer_(cmd, payload);
            // Counted before the agent can read it, so that a test that saw
            // the agent go on sees the count.
            if (held) {
                std::lock_guard<std::mutex> l(mu_);
                answered_++;
            }
            if (reply && !zmSocketWriteMessage(fd_, reply, text.data(), text.size(), &err))
                return;
        }
    }

    int fd_;
    Answer answer_;
    std::function<bool(char)> held_;
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0, answered_ = 0;
    bool released_ = false;
    std::thread thread_;
};

class ZmHeldLinkTest : public NetLinkTest
{
protected:
    void SetUp() override
    {
        NetLinkTest::SetUp();
        zmSocketSetTimeoutsMs(60000, 60000, 60000);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        g_zmComRec.sock = fds[0];
        g_zmComRec.loggedIn = 1;
    }
    void TearDown() override
    {
        ::close(fds[1]);
        NetLinkTest::TearDown();
    }
    // fds[0] is the agent's link, fds[1] the server's end.
    int fds[2] = {-1, -1};
};
