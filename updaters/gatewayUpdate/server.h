// The update server of the gateway updater: a listener on `updateport`, a
// fixed pool of client slots (one thread each) and the handlers of the
// update protocol:
//   zmClientSlot               one client thread's connection and log
//   zmStartServer              the listener, then the server thread
//   zmServerThread             the pool, the download thread, accept
//   zmTheadPoolCreate          the slots and their threads
//   zmClientSlotAssign         a connection to the first idle slot
//   zmServerBusy               '*' with a wait of 1 to 19 s, closed 3 s later
//   clientThread, zmClientServe   a slot's thread and one connection's life
//   zmUpdateServerDispatch     one message by its command byte
//   zmCheckUpdaterLogin        the login payload and its password
//   zmUpdateCheckRequest, zmDoCheckForUpdateProto8   the update check '8'
//   zmDoBundleSend             bundle requests '}' until the client's 'X'
//   zmMigrateRequest           the migration request 'm'
//   zmClientLog                a slot's line, copied to troubleshoot.dbg
//                              while the slot is being troubleshot
// The server thread hands connections out; each slot's thread waits on its
// own socket while it holds one, at most 30 s for each whole request, and
// sleeps while idle until the hand-over (common/slotpool) wakes it alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/net.h"

struct zmDebugRec;
struct zmGwSettings;
struct zmDownloadSettings;

// errors.dbg (errors the agent updaters return) and troubleshoot.dbg, opened
// by the start-up; gwserver.dbg by zmStartServer.
extern zmDebugRec *zmDbgErrors, *zmDbgTroubleshoot, *zmDbgGwServer;

constexpr int ZM_SERVER_THREADS_MAX = 256; // a larger updatethreads is held here
// The listen backlog: twice the pool, never below 5, so that as many clients
// as there are threads, connecting at once, wait for accept in the queue, not
// for their SYN to be sent again a second later.
constexpr int ZM_SERVER_BACKLOG_MIN = 5;
constexpr int ZM_SERVER_BACKLOG_PER_THREAD = 2;
constexpr int ZM_FIELD_MAX = 511; // a login field, its NUL not counted
constexpr int ZM_CLIENT_ID_MAX = 255;

struct zmClientSlot {
    int index = 0;
    // Its in-use flag is the hand-over's: set by the server thread, cleared
    // by the slot's.
    std::atomic<ZmSocket> sock{ZM_INVALID_SOCKET};
    std::atomic<bool> troubleshoot{false};
    // Platform monotonic ms by which the client's next request must be whole.
    std::atomic<int64_t> requestDeadline{0};
    zmDebugRec *log = nullptr; // clientThread<index>.dbg
    std::string peer;          // "address:port", written before the slot is in use
    std::string ip;
    std::string clientId; // the login's first field
};

// What the server was started with.
struct zmServerOptions {
    int port = 0;
    int threads = 0;
    bool downloads = true; // start the download thread (tests run without)
    int acceptPauseMs = 3000;
};
void zmServerOptionsFrom(const zmGwSettings &cfg, zmServerOptions *opt);

// Binds the listener (socket and bind retried every 5 s) and starts the
// server thread; 0 on success, 1 on failure. dl is kept for the download
// thread.
int zmStartServer(const zmServerOptions &opt, const zmDownloadSettings &dl);
// The port the listener is bound to, -1 before it is.
int zmServerPort();

// The slots and their threads; 1, or 0 and err.
int zmTheadPoolCreate(int count, std::string *err);
// 1 when a slot took the connection.
int zmClientSlotAssign(ZmSocket sock, const std::string &ip, int port);
// No free slot: "Too many connections..." into gwserver.dbg, '*' with the
// milliseconds, and the socket closed 3 s later (by a closer of its own, so
// that accepting goes on meanwhile).
void zmServerBusy(ZmSocket sock);

// One connection of a slot until its socket is closed; the thread body
// calls it while the slot is in use.
void zmClientServe(zmClientSlot *slot);
void clientThread(zmClientSlot *slot);

// Handles one message; 0 for a request refused before login.
int zmUpdateServerDispatch(zmClientSlot *slot, char command, std::string &payload, std::string *err,
                           int *loggedIn);
// 1 when the login is accepted (its empty 'B' sent); the client id into
// *clientId.
int zmCheckUpdaterLogin(ZmSocket sock, const std::string &payload, std::string *clientId, std::string *err);
int zmUpdateCheckRequest(ZmSocket sock, const std::string &payload, std::string *result, zmClientSlot *slot);
// The answer to a valid request's lines, then the client's 'X'.
int zmDoCheckForUpdateProto8(zmClientSlot *slot, ZmSocket sock, const std::vector<std::string> &lines,
                             std::string *result);
int zmDoBundleSend(zmClientSlot *slot, std::string &payload, std::string *err);
int zmMigrateRequest(zmClientSlot *slot, std::string &payload, std::string *err);
void zmClientLog(zmClientSlot *slot, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The payload's NUL bytes as line feeds, all but a last one, which is
// dropped (it ends the text).
std::string zmNulsToLines(const std::string &payload);
