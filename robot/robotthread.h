// The robot thread: the identity, then passes of timestamp polling and
// GetCommand polling, dispatching each new command to the workers.
//   zmRobotReadIdentity   robot id and secret, challenge and server proof
//   zmRobotPollState      what one pass leaves for the next
//   zmRobotPass           one pass; the seconds to wait before the next
//   zmGetCommandRequest   the GetCommand request of the encryption switch
//   zmUpdatedCheck        the "updated" value from the override `outofdate`
//   robotThread           the thread's body (start-up, then passes forever)
//   zmRobotReady          the mark the add-on thread waits for
#pragma once

#include <cstdint>
#include <string>

#include "robot/workers.h"

struct zmWebRequest;

// GetCommand is asked again this long after a pass that dispatched a command.
#define ZM_ROBOT_COMMAND_POLL_SECONDS 3
// The most commands taken from one GetCommand reply, each a record of about
// 10 KB: it bounds what a runaway reply (thousands of commands) may cost,
// and holds a real batch. The robot thread hands out a reply's commands
// before it polls again, and the pool starts about one command a worker each
// second, so a full reply holds the next poll some ten seconds. A command
// past the bound is answered as not run, so that its result still comes.
#define ZM_ROBOT_REPLY_MAX 100

struct zmRobotPollState {
    int haveCmd = 0;
    std::string previous;       // the last timestamp value: "none", "bad" or a page's SHA-1
    int badPolls = 0;           // in total: reset only when it passed 3
    int64_t lastCommandMs = -1; // monotonic time of the last dispatching pass
};

// 1 when both keys were found and the proofs made; else 0 and the lines to
// log (why the keys were not taken, when they were there).
int zmRobotReadIdentity(std::string *failure);
int zmRobotPass(zmRobotPollState *state);
// The body of GetCommand (form for m1, or SOAP envelope) for the switch.
std::string zmGetCommandBody(int encrypted);
// Posts GetCommand in the form of the encryption switch; the reply or NULL.
char *zmGetCommandRequest(zmWebRequest *request, char *err);
void zmUpdatedCheck();
void robotThread();
int zmRobotReady();
// Runs after the workers exist and before the robot is ready (remote
// control's set-up).
void zmRobotSetReadyHook(void (*hook)());
