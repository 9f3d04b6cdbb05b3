// The communication record and what the agent knows of itself:
//   - zmComRec: identity, server, socket state, session password and the
//     rates of the server link (g_zmComRec is the server link's record);
//   - zmAgentIdent: the process-wide identity texts and switches beside it;
//   - zmCfgComParse: the communication section of the monitoring
//     configuration, with its floors, clamps and the `restartagent` request;
//     zmAgentPoolsInForce: the pool sizes and the port it put in force;
//   - zmComGeneratePwd: the session password (the rule: common/password.h);
//   - zmComRecDump / zmComRecPrint: the record for the logs and the console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/password.h"

struct zmDebugRec;

struct zmComRec {
    std::string clientId;
    std::vector<uint8_t> password; // 2 x the client id's length, may hold NUL
    std::string server;            // `SV`
    int port = -1;                 // `SP`
    std::string serverAddr;        // dotted address resolved from the server
    int sock = -1;
    int replyTimedSock = -1; // sock when it has its own receive time-out (zmSocketSetReplyTimeout)
    int loggedIn = 0;
    std::string errText;
    int pingRate = 60;      // `PR`
    int pingEnabled = 0;    // `A8`
    int hbRate = 10;        // `HB`
    int lanRate = 60;       // `hb`
    int cfgCheckRate = 180; // `CC`
    int autodetect = 0;     // `AD`
    std::string updateServer;
    int updatePort = -1;
};

struct zmAgentIdent {
    std::string clientId;
    std::string computerName;
    std::string varId;
    std::string customerId;
    int serverPort = -1;
    int transient = 0;      // `CT`
    int lanPingPort = 0;    // `Pi`, the value in force
    int lanPingThreads = 0; // `Si`
    int vaThreads = 0;      // `NV`
    int rebootDelay = 300;  // `RD`
    int metaSent = 0;
    int firstParse = 1;
};

extern zmComRec g_zmComRec;
extern zmAgentIdent g_zmAgent;

// Resets the server link's record.
void zmComRecReset();
// Back to the start values of the process (tests).
void zmAgentIdentReset();
// Parses the communication section of a configuration text and applies it.
void zmCfgComParse(const char *text);

// `Pi`, `Si` and `NV` as the parse put them in force, read under the lock it
// stores them under: the threads that size their pools or weigh their start
// read them here, while the communication thread may parse a new section.
struct zmAgentPools {
    int lanPingPort = 0;
    int lanPingThreads = 0;
    int vaThreads = 1;
};
zmAgentPools zmAgentPoolsInForce();

void zmComRecDump(zmComRec rec, zmDebugRec **log);
void zmComRecPrint(zmComRec rec, const char *outFile);

// Builds rec's session password from its client id; 0 with the error text
// in rec->errText when the id is empty.
int zmComGeneratePwd(int scramble, zmComRec *rec = &g_zmComRec);
