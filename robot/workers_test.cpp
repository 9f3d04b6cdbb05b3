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
#include "robot/robotthread.h"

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
    // Eleven commands of qa.cfg; the pass hands out ten and waits for a worker.
    std::string cfg;
    for (int i = 0; i < 11; ++i)
        cfg += "who\tn=" + std::to_string(i) + "\n";
    write("qa.cfg", cfg);
    zmRobotPollState state;
    std::atomic<int> passed{0}, wait{-1};
    std::thread pass([&] {
        wait = zmRobotPass(&state);
        passed = 1;
    });
    for (int i = 0; i < 500 && g_running.load() < 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_running.load(), 10);
    EXPECT_EQ(zmRobotWorkersBusy(), 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(passed.load(), 0) << "ten busy workers block the robot thread";
    std::vector<zmCmd *> cmds;
    zmCmdListForEach([&](zmCmd *c) { cmds.push_back(c); });
    ASSERT_EQ(cmds.size(), 11u);
    EXPECT_EQ(zmRobotDispatch(cmds[10]), 0);
    g_release = 1;
    pass.join();
    EXPECT_EQ(wait.load(), 3) << "a command was dispatched: the 3-s rhythm";
    std::string log = entries("log/robot.dbg");
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(log.find("zmRobotDispatch(): Dispatching opCode 'who' with id 'TDWL_QA' to thread " +
                           std::to_string(i) + ".\n"),
                  std::string::npos)
            << i;
    size_t waiting = log.find("robotThread(): No threads available to service cmd 'who'. Waiting for one to "
                              "become available.\n");
    ASSERT_NE(waiting, std::string::npos);
    EXPECT_EQ(log.find("No threads available", waiting + 20), std::string::npos) << "said once";
    EXPECT_NE(log.find("to thread 0.\n", waiting), std::string::npos) << "then the lowest free one";
    EXPECT_NE(entries("log/robotWorker09.dbg").find("Start of Robot Worker 09.\n"), std::string::npos);
    for (int i = 0; i < 500 && (cmds[10]->inUse.load() || cmds[0]->inUse.load()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cmds[0]->inUse.load(), 0) << "released by its worker";
}
