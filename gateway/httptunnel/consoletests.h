// The gateway's console tests of its server link and its traceroute, whose
// reports the gateway manager reads:
//   connectionTest      a '!' packet through the tunnel ("sessid"), 'O'
//                       passes; with the agent-type flag the payload ends
//                       with "GatewayServer"
//   servletTest         a 'T' packet ("testconnection"), 'T' passes
//   consoleConnect ...  the options connect, isconnect, isconnectagenttype,
//                       servlet, isservlet and tracert (argv as main has it)
// Every report ends with "Final Result:" and "Passed ..." or "FAILED "; the
// proxy password is never written. The file tests take the password from the
// command line and clear it from the process's argument memory at once, so
// that other local users do not see it in the process list.
#pragma once

#include <cstdio>

#include "gateway/httptunnel/config.h"

constexpr char ZM_GW_AGENT_TYPE[] = "GatewayServer";

void connectionTest(FILE *out, const GatewayConfig &config, bool agentType);
void servletTest(FILE *out, const GatewayConfig &config);

void consoleConnect(int argc, char **argv);
void consoleIsConnect(int argc, char **argv);
void consoleIsConnectAgentType(int argc, char **argv);
void consoleServlet(int argc, char **argv);
void consoleIsServlet(int argc, char **argv);
void consoleTracert(int argc, char **argv);
