// The pool of ten workers on real threads and the real clock.
#include "robot/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/home_fixture.h"
#include "common/strings.h"
#include "robot/cmdtable.h"
#include "robot/robotstate.h"

namespace
{

std::atomic<int> g_release{0};
std::atomic<int> g_running{0};

void blockingHandler(zmCmd *cmd)
{
    g_running.fetch_add(1);
    while (!g_release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zmStrCopyN(cmd->result, "done", sizeof cmd->result);
    g_running.fetch_sub(1);
}

} // namespace

class Pool : public ZmHomeTest
{
protected:
    void SetUp() override
    {
        ZmHomeTest::SetUp();
        zmPlatClockReal();
        openLog(zmRobotMainLog(), "main.dbg");
        g_zmRobot.qa = 1; // no proofs, results printed
        zmCmdTableBuild();
        zmRobotSetHandler("who", blockingHandler);
    }
};

TEST_F(Pool, LowestFreeWorkerAndAllBusy)
{
    char err[256] = "";
    ASSERT_EQ(zmRobotInit(err), 1) << err;
    for (int i = 0; i < 11; ++i)
        zmCmdAdd("TDWL_QA", "TDWL_QA", "who", "", ("c" + std::to_string(i)).c_str(), 0);
    std::vector<zmCmd *> cmds;
    zmCmdListForEach([&](zmCmd *c) { cmds.push_back(c); });
    ASSERT_EQ(cmds.size(), 11u);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(zmRobotDispatch(cmds[i]), 1) << i;
    EXPECT_EQ(zmRobotDispatch(cmds[10]), 0) << "ten busy workers take no more";
    for (int i = 0; i < 500 && g_running.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_running.load(), 10);
    g_release = 1;
    for (int i = 0; i < 500 && zmRobotWorkersBusy() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(zmRobotWorkersBusy(), 0);
    EXPECT_EQ(zmRobotDispatch(cmds[10]), 1);
    std::string log = entries("log/robot.dbg");
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(log.find("zmRobotDispatch(): Dispatching opCode 'who' with id 'c" + std::to_string(i) +
                           "' to thread " + std::to_string(i) + ".\n"),
                  std::string::npos)
            << i;
    EXPECT_NE(log.find("with id 'c10' to thread 0.\n"), std::string::npos) << "the lowest free one";
    EXPECT_NE(entries("log/robotWorker09.dbg").find("Start of Robot Worker 09.\n"), std::string::npos);
    for (int i = 0; i < 500 && (cmds[10]->inUse.load() || cmds[0]->inUse.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cmds[0]->inUse.load(), 0) << "released by its worker";
}
