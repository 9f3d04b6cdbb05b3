// The connection test of the agent updater (-connect, -isconnect): one 'L'
// frame "9utestconnect" to the update server or a gateway, whose reply 'O'
// passes; numbered steps and the final result on the console or in a file.
//   zmAgConnectTest   the test; arguments left empty (port < 1) take
//                     remote.cfg's values of the current folder
#pragma once

void zmAgConnectTest(const char *server, int port, const char *varId, const char *customerId,
                     const char *outFile);
