// The gateway's start-up and listener, the run that both the service and the
// console option n make:
//   ZM_GW_VERSION, ZM_GW_FILE_ID   the identity answered to agents, printed by
//                        the options v and fileid, written into state files
//   initGateway          the process's log, gateway.dbg in the home (every
//                        start moves the previous log to the backup), then the ICMP probe
//   runGateway           log, display version (service only), the state
//                        files gatewayid.sta, gatewayver.sta and
//                        startgateway.sta, the listener, then the log closed
//   runListener          gateway.ini, the listening socket on listenport,
//                        the HttpClient, and the accept loop for the life of
//                        the process: 0 when it ends, -1 without settings, 1
//                        without a listening socket
// A home that is not set counts as one without gateway.ini: nothing is read
// or written at the filesystem root, and the service runs without listening.
#pragma once

#include <string>

#include "gateway/httptunnel/config.h"
#include "zm/platform/net.h"

constexpr char ZM_GW_VERSION[] = "2.1.1045";
constexpr char ZM_GW_FILE_ID[] = "32540000";

class HttpClient;

void initGateway();
void runGateway(bool service);
int runListener();

// What the listener does with an accepted agent connection and the client
// it has picked for it: a socket worker serves it (socketworker.cpp).
void handOverConnection(ZmSocket agent, const std::string &peer, HttpClient *client,
                        const GatewayConfig &config);
// The agent connections that socket workers serve at this moment.
unsigned servedConnections();
