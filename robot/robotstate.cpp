#include "robot/robotstate.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "common/log.h"

zmRobotGlobals g_zmRobot;

namespace
{

zmDebugRec *g_main = nullptr;
zmDebugRec *g_robot = nullptr;
std::atomic<void (*)()> g_exitHook{nullptr};

} // namespace

zmDebugRec **zmRobotMainLog()
{
    return &g_main;
}

zmDebugRec **zmRobotLog()
{
    return &g_robot;
}

void zmRobotSetExitHook(void (*hook)())
{
    g_exitHook.store(hook);
}

void zmRobotExit()
{
    if (void (*hook)() = g_exitHook.load())
        hook(); // a test's hook leaves by an exception of its own
    // The sampler, the add-on thread and main still run: exit() would destroy
    // the statics under them. The logs write through their own descriptors;
    // stdio is flushed by hand.
    std::fflush(nullptr);
    std::_Exit(0);
}
