// The robot's process-wide settings and logs, made by main and the robot
// run and read by every part of the robot:
//   g_zmRobot        version, locale, Windows folder, modes, identity
//   zmRobotMainLog, zmRobotLog   main.dbg and robot.dbg
//   zmRobotExit      ends the process (exit code 0); a hook for tests
#pragma once

#include <atomic>
#include <string>

struct zmDebugRec;

#define ZM_ROBOT_VERSION "2.0.0082"
#define ZM_SIS_AGENT_REGKEY "SOFTWARE\\Tidewell\\Agent"

struct zmRobotGlobals {
    std::string home;
    std::string version = ZM_ROBOT_VERSION;
    std::string locale;
    std::string winDir, cmdExe;
    std::string osId, osMajor;
    int wow64 = 0;
    int qa = 0;
    int regLocal = 0;
    std::string url; // -u
    std::atomic<int> updated{0};
    int p5 = 2;
    // Identity, read once by the robot thread; the proof never goes to a log.
    std::string robotId, secret, serverChallenge, expectedProof;
};

extern zmRobotGlobals g_zmRobot;

zmDebugRec **zmRobotMainLog();
zmDebugRec **zmRobotLog();
// Ends the process with code 0 (tests replace it to see the end).
[[noreturn]] void zmRobotExit();
void zmRobotSetExitHook(void (*hook)());
