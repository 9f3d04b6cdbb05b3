// The agent updater's link to the update server (directly or through a
// gateway), one connection at a time, on the main-loop thread:
//   zmUpdaterComRec          the connection record, from remote.cfg
//   zmUpdLinkState, g_zmUpdLink   what survives between runs: login
//                            failures in a row, the local addresses, the busy
//                            wait and a redirect's target
//   zmUpdLinkReset           the state as at start-up (tests)
//   zmUpdBackoffSeconds      the pause before a new attempt after failures
//   zmUpdComGeneratePwd      the login password of the record's client id
//   getConnectionWrapper     connects when no busy wait holds and none is open
//   zmGetConnection          connect, log in, follow redirects
//   zmSendLogin              'L' of kind 'u' and every answer to it
//   zmUpdServerBusy          a busy answer's wait
//   zmUpdSocketClose         closing the record's socket
//   zmSocketReadToFile       one message written straight into a file
//   zmBundleReceive          one bundle fetched into a file, its CRC checked
// Lines go to update.dbg (zmDbgUpdate); the server's refusals also to
// updateErrors.dbg.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "updaters/agentUpdate/settings.h"
#include "zm/platform/net.h"

struct zmDebugRec;

extern zmDebugRec *zmDbgUpdate, *zmDbgUpdateErrors;

struct zmUpdaterComRec {
    // What remote.cfg says: the ids, the server (host name or dotted
    // address), its port and the intervals of the runs. A redirect changes
    // the port for its one connection.
    zmAgConnRec conn;
    std::string ipAddr; // dotted, of conn.server
    ZmSocket sock = ZM_INVALID_SOCKET;
    std::string err;
    std::vector<uint8_t> password; // 2 x the client id's length
};

struct zmUpdLinkState {
    int failures = 0; // refused logins in a row
    bool seeded = false;
    bool ipsKnown = false;
    std::string localIps; // the machine's addresses joined by ';'
    // The platform's monotonic ms at which a busy server's wait ends, -1 for
    // none: the wait counts time passed, whatever the wall clock does.
    int64_t busyUntilMs = -1;
    int redirect = 0;
    std::string redirectAddr;
    int redirectPort = 0;
    std::string version = "";                 // the updater's version in the login
    std::string agentType = "StandardServer"; // the login's agent type
};
extern zmUpdLinkState g_zmUpdLink;

void zmUpdLinkReset();
// 0 below 2; 2: 1..4 s; 3: 5..29 s; 4 and more: 30..59 s.
int zmUpdBackoffSeconds(int failures);
// 1 when the client id gave a password; 0 with the text in rec->err.
int zmUpdComGeneratePwd(zmUpdaterComRec *rec);

void getConnectionWrapper(zmUpdaterComRec *rec, int newAttempt);
// Afterwards rec->sock is a logged-in socket or ZM_INVALID_SOCKET.
void zmGetConnection(zmUpdaterComRec *rec, int newAttempt);
int zmSendLogin(zmUpdaterComRec *rec, const char *agentType, size_t agentTypeLen, int report);
// A busy answer ('*', the wait in milliseconds): no contact until then (at
// least 1 s, at most ZM_BUSY_MAX_SECONDS); "Server Busy.\n" in *err; 0.
int zmUpdServerBusy(const std::string &payload, std::string *err);
// The main loop's look at a busy wait: once it has passed, contact is
// allowed again (busyUntilMs -1).
void zmUpdBusyCheck();
void zmUpdSocketClose(zmUpdaterComRec *rec);

// Appends the payload of every frame of one message to f. 1 when the whole
// message arrived; *command is the last frame's command. A frame above 4095
// bytes, which the update server never sends, fails the read; so does a
// message longer than maxBytes, before a byte past it is written (*capped
// is then set: the rest of the message is still on its way).
int zmSocketReadToFile(ZmSocket sock, FILE *f, char *command, std::string *err, uint64_t maxBytes,
                       bool *capped);
// 1 when the file at target has the wanted checksum; *result says how it
// went ("already downloaded", "downloaded successfuly.", "FAILED. ...").
// A request that cannot be written or an answer that does not come whole
// (silent past the time-out, cut, or longer than the setting
// zmMaxBundleBytes, which is not read to its end) closes the socket (*sock
// invalid), so that no late answer is read for another bundle; the partial
// file of one over the cap is deleted.
int zmBundleReceive(ZmSocket *sock, const char *bundle, const char *target, uint32_t wanted,
                    std::string *result);
