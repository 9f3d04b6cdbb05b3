// The agent's link to its server (or the gateway in front of it): connect,
// log in, follow redirects, pace retries, honour the server's busy wait,
// virtual connection mode, the close notice and the shutdown request.
//   zmLinkState, g_zmLink        the link state beside g_zmComRec, kept under
//                                zmMutexHb ("hb")
//   zmLinkInit                   names "hb" and resets the state (start-up)
//   zmLoginSetAgent              version and agent type texts of the login
//   socketConnect, zmComRecClose record-based connect (3 tries) and close
//   zmGetConnectionWrapper       one connect-and-login step of the
//                                communication thread
//   zmGetConnection              connect, re-resolving a server name
//   zmLoginPayload, zmSendLogin  'L' and every reply to it
//   zmRedirect                   the redirect chain (its reply: common/linkreply.h)
//   zmBackoffSeconds, zmBackoffSeed                    retry pacing
//   zmServerBusy, zmServerBusyNow                      the busy wait
//   zmServerTimeFollowClock      the server time offset after a step of the
//                                local clock
//   zmLinkSetVcm, zmLinkNoCloseNotice, zmLinkDrop      shared reply rules
//   zmLinkUsable                 whether the link may carry the next frame
//   zmSendCloseNotice            'X'
//   zmShutdownRequested          'j' / 'J': stop the updater, end the agent
//   zmSendPendingFakeDiag(First) the upload's owed fake diagnostic
// Replies of other agents (LAN ping peers) go through the same login with a
// state of their own whose serverLink is 0: they never touch the server link.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "agent/core/comrec.h"
#include "common/linkreply.h"
#include "common/mutex.h"
#include "common/strings.h"
#include "zm/platform/net.h"

struct zmDebugRec;

// A session that ends sooner after its login failed like a login (the
// server cut it, flooded it or broke a frame): the next login waits for the
// back-off. One that lasted this long has worked and resets the back-off.
constexpr int ZM_SESSION_SETTLED_SECONDS = 60;

struct zmLinkState {
    // 1 for the agent's own server link: its replies set the server time
    // offset, the busy wait and virtual connection mode, and may redirect or
    // shut the agent down. 0 for a LAN peer: its replies decide only the
    // exchange at hand.
    int serverLink = 1;
    int connectFailures = 0; // consecutive failed connects of the wrapper
    int loginFailures = 0;   // consecutive failed logins of the wrapper
    int shortSessions = 0;   // consecutive sessions that ended unsettled
    int64_t loginAtMs = -1;  // monotonic time of the running session's login
    int reresolveCount = 0;  // failed connects since the last re-resolution
    time_t busyUntil = 0;    // 0 or -1: no wait in force
    int vcm = 0;             // virtual connection mode
    int redirect = 0;
    std::string redirectAddr;
    int redirectPort = 0;
    std::string lastResolved; // last good address of the server name
    int localIpRead = 0;
    // Command of the last reply read on this link (0: none): the close
    // notice is left out after the server's own 'X' or a busy reply.
    char lastReply = 0;
};

extern zmLinkState g_zmLink;
// Serialises every exchange on g_zmComRec (communication and heartbeat).
extern zmMutex zmMutexHb;
// The first-check-done gate: set by the communication thread after its
// first connection and configuration-check attempt (and at once with
// packets to stdout); the collection thread and the heartbeat wait for it.
extern std::atomic<int> g_zmFirstCheckDone;
// Run switch of the console variants: nothing goes to the server, packets
// are printed instead.
extern std::atomic<int> g_zmPacketsToStdout;
// b64.dbg: opened by the communication thread when the override `b64`
// exists; null otherwise (nothing is logged).
extern zmDebugRec *zmDbgB64;

// Names "hb" and resets g_zmLink (start-up, tests).
void zmLinkInit();
// The login reply's offset holds the server's clock as the boot clock (which
// runs on through a suspend) plus a constant: when the local wall clock has
// stepped against the boot clock since (more than 2 s either way), the
// offset takes the step back out and a line goes to communication.dbg. The
// next login takes it afresh.
void zmServerTimeFollowClock();
// The version and agent type texts sent in every login (start-up).
void zmLoginSetAgent(const std::string &version, const std::string &agentType);

// Connects rec->sock to rec->serverAddr:rec->port, up to 3 attempts; on
// failure the socket is -1 and rec->errText says why.
int socketConnect(zmComRec *rec);
// Closes the socket (with the transport's 1-s pause) and clears loggedIn.
void zmComRecClose(zmComRec *rec);

// One connect-and-login step on g_zmComRec; paces itself after failed
// connects, failed logins and sessions that died right after their login.
void zmGetConnectionWrapper();
// Connects g_zmLink's record when closed; re-resolves a server name after
// 6 failed connects in a row (never a dotted address). 1 when connected.
int zmGetConnection(zmComRec *rec);

// The login payload for rec (kind 'C'); 0 with *err when it cannot be made.
int zmLoginPayload(const zmComRec &rec, std::string *payload, std::string *err);
// Sends 'L' on rec->sock and acts on the reply; 1 on success (also for 'w'
// and for a redirect, which leaves link->redirect set), 0 with rec->errText.
int zmSendLogin(zmComRec *rec, int verbose, zmLinkState *link = &g_zmLink);
// Follows g_zmLink's redirect (and every further one, up to the hop limit);
// 1 when logged in at the last target. The record's configured address and
// port are restored either way, so the next reconnect goes there again.
int zmRedirect(zmComRec *rec);

// Pause before the next attempt after `failures` in a row: 0 below 2, then
// 1..4, 5..14 and from 4 on 15..29 seconds.
int zmBackoffSeconds(int failures);
// Seeds the generator of zmRandomBetween (common/strings.h), for tests.
void zmBackoffSeed(unsigned seed);

// A busy reply: the payload is the wait in milliseconds; the wait is
// payload / 1000 + 1 seconds from now (cut to ZM_BUSY_MAX_SECONDS).
void zmServerBusy(const std::string &payload, zmLinkState *link = &g_zmLink);
// 1 while a busy wait is in force.
int zmServerBusyNow(const zmLinkState *link = &g_zmLink);
// Enters (on 1) or leaves virtual connection mode after a reply; entering
// logs "<who>(): ENTERING VIRTUAL CONNECTION MODE." and clears loggedIn.
void zmLinkSetVcm(zmComRec *rec, zmLinkState *link, int on, const char *who);
// 1 while rec's socket is open and logged in, or in virtual connection mode:
// what a heartbeat, or the next exchange of a run that let go of "hb", needs.
// The heartbeat may drop the link (and open another, not logged in) while
// the run does not hold "hb".
int zmLinkUsable(const zmComRec *rec, const zmLinkState *link = &g_zmLink);
// 1 when the failed exchange ended on the server's own word ('X' or busy),
// after which no close notice is sent.
int zmLinkNoCloseNotice(const zmLinkState *link);
// After a failed exchange: the close notice unless zmLinkNoCloseNotice,
// then the socket is closed.
void zmLinkDrop(zmComRec *rec, zmLinkState *link);

// Writes 'X' with an empty payload; 1 when written.
int zmSendCloseNotice(ZmSocket sock);

// The server's shutdown request: stops "Kestrune Agent Updater", with
// disable 1 sets it and "Kestrune Agent" to disabled, then ends the process
// with exit code 0.
[[noreturn]] void zmShutdownRequested(int disable);

// A data point that the upload still owes the server (its fake diagnostic)
// is sent before every heartbeat and ping; the upload connects it.
using zmPendingFakeDiagFn = void (*)(const char *caller);
void zmLinkSetPendingFakeDiag(zmPendingFakeDiagFn fn);
void zmSendPendingFakeDiag(const char *caller);
// zmSendPendingFakeDiag at the start of an exchange; 0 with "Server Busy.\n"
// when the server answered it with a busy wait, which the exchange then
// honours like a busy reply of its own (no write, no close notice).
int zmSendPendingFakeDiagFirst(const char *caller, zmComRec *rec);
