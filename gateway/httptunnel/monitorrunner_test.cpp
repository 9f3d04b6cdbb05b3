#include "gateway/httptunnel/monitorrunner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "gateway/httptunnel/packet.h"
#include "gateway/httptunnel/traceroute_fixture.h"
#include "gateway/httptunnel/tunnel_fixture.h"
#include "tests/support/nothreads.h"
#include "zm/platform/clock.h"

namespace
{

class RunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zmPlatClockFake(1767268800, false);
        std::string err;
        ASSERT_TRUE(runner_->start(&err)) << err;
    }
    void TearDown() override
    {
        runner_.reset();
        zmPlatClockReal();
    }
    void note(const std::string &what)
    {
        std::lock_guard<std::mutex> hold(lock_);
        ran_.push_back(what);
    }
    std::vector<std::string> ran()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return ran_;
    }
    // Once the runner has taken what is due now.
    void settle()
    {
        bool done = false;
        runner_->post([&] { note("settled"); });
        ASSERT_TRUE(zmTestEventually([&] {
            std::lock_guard<std::mutex> hold(lock_);
            done = !ran_.empty() && ran_.back() == "settled";
            return done;
        }));
        std::lock_guard<std::mutex> hold(lock_);
        ran_.pop_back();
    }

    std::shared_ptr<MonitorRunner> runner_ = std::make_shared<MonitorRunner>();
    std::mutex lock_;
    std::vector<std::string> ran_;
};

// Steps run in the order they came; a timed step once its time has passed on
// the tick count, those due together in the order they were set, a cancelled
// one never.
TEST_F(RunnerTest, StepsRunInOrderAndTimedOnesWhenDue)
{
    runner_->after(5000, [this] { note("5 s"); });
    const MonitorRunner::TimerId dropped = runner_->after(3000, [this] { note("cancelled"); });
    runner_->after(5000, [this] { note("5 s, second"); });
    runner_->after(1000, [this] { note("1 s"); });
    runner_->post([this] { note("now"); });
    runner_->post([this] { note("now, second"); });
    settle();
    EXPECT_EQ(ran(), (std::vector<std::string>{"now", "now, second"}));
    EXPECT_TRUE(runner_->cancel(dropped));
    EXPECT_FALSE(runner_->cancel(dropped)) << "once";
    zmPlatClockAdvance(4999);
    ASSERT_TRUE(zmTestEventually([&] { return ran().size() == 3; }));
    settle();
    EXPECT_EQ(ran().back(), "1 s");
    zmPlatClockAdvance(1);
    ASSERT_TRUE(zmTestEventually([&] { return ran().size() == 5; }));
    EXPECT_EQ(ran(), (std::vector<std::string>{"now", "now, second", "1 s", "5 s", "5 s, second"}));
    EXPECT_FALSE(runner_->cancel(dropped + 1)) << "a step that has run";
}

// An echo's answer is a step of the runner's own thread, whoever sends it;
// a runner without a thread keeps no step, so nothing it was given lives on.
TEST_F(RunnerTest, EchoAnswersAreStepsAndARunnerWithoutAThreadKeepsNothing)
{
    ScriptedIcmp icmp;
    icmp.setAnswering(true);
    std::thread::id answeredOn;
    ZmDword status = ZM_IP_GENERAL_FAILURE;
    runner_->post([&] {
        LaterEchoes echoes = runner_->echoes();
        ASSERT_TRUE(echoes.open());
        EXPECT_TRUE(
            echoes.send(inet_addr("192.0.2.9"), nullptr, 1000, [&](ZmDword, const ZmIcmpEchoReply &reply) {
                answeredOn = std::this_thread::get_id();
                status = reply.status;
                note("answered");
            }));
        note("sent");
    });
    ASSERT_TRUE(zmTestEventually([&] { return ran().size() == 2; }));
    EXPECT_EQ(ran(), (std::vector<std::string>{"sent", "answered"}));
    EXPECT_EQ(status, ZM_IP_SUCCESS);
    EXPECT_NE(answeredOn, std::this_thread::get_id());
    EXPECT_FALSE(icmp.sawBadData());

    auto idle = std::make_shared<MonitorRunner>();
    {
        ZmNoNewThreads full;
        std::string err;
        EXPECT_FALSE(idle->start(&err));
        EXPECT_FALSE(err.empty());
    }
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    idle->post([held] {});
    EXPECT_EQ(idle->after(10, [held] {}), 0u);
    held.reset();
    EXPECT_TRUE(watch.expired());
}
} // namespace
