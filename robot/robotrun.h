// The robot's entry: the option table, the process settings and the robot
// run with its main loop.
//   zmRobotMain          main's body; the process always ends with code 0
//   zmRobotOptionSelect  the row an argument vector selects ("run", "usage", ...)
//   zmRobotRun           start-up, the threads, the main loop (never returns)
//   zmRobotStartUp       the run's steps up to the threads (1 to go on)
//   zmMakeDirs           the home's folders
//   zmMainSpawnThreads   add-on, robot and poll threads
//   zmCheckLowPriority   the override `setlowpriority` every 60 s
//   zmRobotSetThread     connects the add-on or poll thread's body
//   zmRobotSetMainStep   connects a step of start-up or of the main loop
#pragma once

#include <cstdio>

int zmRobotMain(int argc, char **argv);
const char *zmRobotOptionSelect(int argc, char **argv);
[[noreturn]] void zmRobotRun();
int zmRobotStartUp();
void zmMakeDirs();
void zmMainSpawnThreads();
void zmCheckLowPriority();

enum class zmRobotThreadName { Addon, Poll };
void zmRobotSetThread(zmRobotThreadName name, void (*body)());
enum class zmRobotStep { PollInit, RemoteControl };
void zmRobotSetMainStep(zmRobotStep step, void (*fn)());
