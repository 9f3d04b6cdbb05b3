#include "common/priority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "common/home_fixture.h"

namespace
{

class Priority : public ZmAgentHomeTest
{
};

int threadNice(pid_t tid)
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
}

TEST_F(Priority, BelowNormalReachesEveryThreadAndNormalComesBack)
{
    // A thread that already runs must be lowered too, not only the caller.
    std::atomic<pid_t> other{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        other = gettid();
        while (!done)
            std::this_thread::yield();
    });
    while (!other)
        std::this_thread::yield();

    EXPECT_EQ(zmSetPriority('L'), 1);
    EXPECT_EQ(threadNice(gettid()), ZM_PRIORITY_BELOW_NORMAL);
    EXPECT_EQ(threadNice(other), ZM_PRIORITY_BELOW_NORMAL);
    // Raising the priority again needs the right to do so, which the service has.
    int back = zmSetPriority('N');
    done = true;
    worker.join();
    EXPECT_EQ(agentLog().find("zmSetPriority(): Setting process priority to below normal.\n"), 20u);
    EXPECT_NE(agentLog().find("zmSetPriority(): Setting process priority to normal.\n"), std::string::npos);
    if (geteuid() != 0)
        GTEST_SKIP() << "no right to raise the priority";
    EXPECT_EQ(back, 1);
    EXPECT_EQ(threadNice(gettid()), ZM_PRIORITY_NORMAL);
}

} // namespace
