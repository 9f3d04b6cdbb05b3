// The connection test of the gateway updater (-connect, -isconnect): one
// '?' frame with the VAR ID and the customer id to a gateway, whose reply
// 'b' or 'O' passes; numbered steps and the final result on the console or
// in a file.
//   zmGwConnectTest   the test; arguments left empty (port < 1) take
//                     gateway.ini's values of the current folder
#pragma once

constexpr const char *ZM_GWUPDATE_VERSION = "2.1.1040";

void zmGwConnectTest(const char *server, int port, const char *varId, const char *customerId,
                     const char *outFile);
