// Pings between agents of one LAN.
// Server: listens on `Pi` and hands each connection to one of `Si` workers,
// which answer the login 'L', the ping 'p' and the connection test '!'.
//   lanPingServerThread             thread body (needs `Pi` above 0)
//   zmLanPingServerStart / Stop     listener, pool and accept loop
//   TheadPoolCreate, zmLanPingDispatch, lanPingThread   the pool
//   zmLanPingHandle                 one received frame
//   zmCheckLoginPacket, zmSendSuccess, zmSendError, zmSendOk, zmLanPingReply
// Client: the agent-ping thread logs in to each listed peer, pings it and
// hands the round trip to the agent-ping records, through hooks that the
// collection side connects.
//   agentPingThread, zmAgentPingRound
//   zmAgentPingRecInit, zmGetConnectionForAgentPing, zmSendPingAgent
// A peer's replies never change the server link (its own zmLinkState).
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agent/core/comrec.h"
#include "agent/core/netlink.h"
#include "common/mutex.h"

struct zmDebugRec;

// A connection that sends nothing for this long is closed, so that a
// silent client cannot hold a worker for good.
constexpr int ZM_LANPING_IDLE_MS_DEFAULT = 30000;
constexpr int ZM_AGENT_PING_MAX_PEERS = 10;

extern zmDebugRec *zmDbgLanPing;

// --- server ------------------------------------------------------------------

// Waits for the warm-up flag, then serves `Pi` with `Si` workers for good.
// Ends at once when `Pi` is not a port (a listener on a port the system
// picks could be found by nobody).
void lanPingServerThread(std::function<int()> warmUpDone);

// Listens on port (0: a free one, for tests) and starts the pool and the
// accept loop on threads of their own; 1 on success, else 0 with the log
// line in *err. *boundPort gets the port listened on.
int zmLanPingServerStart(int port, int size, int *boundPort, std::string *err);
// Stops the accept loop and the workers, closing their connections (tests).
void zmLanPingServerStop();
// Idle limit of a worker's connection (tests shorten it).
void zmLanPingSetIdleMs(int ms);

int TheadPoolCreate(int size, std::string *err);
// Worker body: serves the connections the dispatcher hands to worker index.
void lanPingThread(int index);
// Hands the socket to the first idle worker; 0 when all are busy.
int zmLanPingDispatch(int size, ZmSocket sock, const std::string &peer);

struct zmLanPingWorker;
// 1 while logged in, per connection.
struct zmLanPingConn {
    int loggedIn = 0;
};
int zmLanPingHandle(zmLanPingWorker *worker, char command, const std::string &payload, std::string *err,
                    zmLanPingConn *conn);
int zmCheckLoginPacket(ZmSocket sock, const std::string &payload, std::string *clientId, std::string *err);
int zmSendSuccess(ZmSocket sock, std::string *err);
int zmSendError(ZmSocket sock, const std::string &text);
int zmSendOk(ZmSocket sock, std::string *err);
// Answers 'p' of a logged-in client.
int zmLanPingReply(zmLanPingWorker *worker);

// --- client ------------------------------------------------------------------

struct zmAgentPingPeer {
    std::string name;
    std::string address; // dotted
    int port = 0;
    int active = 1;
};

// What the agent-ping records offer the client round.
struct zmAgentPingHooks {
    std::function<int()> warmUpDone;    // collection warm-up done flag
    std::function<int()> rebootHoldOff; // 1 while the reboot hold-off runs
    std::function<int()> enabled;       // agent ping on
    std::function<int()> rate;          // seconds between rounds
    std::function<std::vector<zmAgentPingPeer>()> peers;
    // A measured round trip: statistics and the slow-response rule; returns
    // 1 when it raised an alarm.
    std::function<int(const zmAgentPingPeer &, int ms)> sample;
    std::function<void(const zmAgentPingPeer &)> inactive; // clears its alarm
    std::function<void()> clearAll;                        // every alarm
};

// "agentPing": the records' lock, taken by their readers and by the round's
// hooks, never across a peer's answer.
extern zmMutex zmMutexAgentPing;

// The client's own record and state.
struct zmAgentPingClient {
    zmComRec rec;
    zmLinkState link;
    time_t due = -1;
    time_t prev = 0;
    int wasEnabled = 0;
};

// The agent's client id with the password "the client id written twice".
void zmAgentPingRecInit(zmAgentPingClient *client, const std::string &clientId);
// One pass of the thread.
void zmAgentPingRound(const zmAgentPingHooks &hooks, zmAgentPingClient *client);
[[noreturn]] void agentPingThread(zmAgentPingHooks hooks);

// Connects and logs in to the peer in rec; on failure rec->errText is set.
void zmGetConnectionForAgentPing(zmComRec *rec, zmLinkState *link);
// One ping: the round trip in ms, or -1 with rec->errText. logSel 1 logs
// to agentPing.dbg.
int zmSendPingAgent(zmComRec *rec, int logSel);
