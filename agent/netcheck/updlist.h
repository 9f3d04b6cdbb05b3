// The update-list feed of an agent beside a gateway: the client ids of the
// configuration's UP lines, one a line (CR LF), written to tmp/updatelist.sta
// and copied to the gateway's state/updatelist.sta, where the gateway
// updater and the gateway manager read them. A gateway copy that differs
// from the agent's list (edited or deleted) is copied again within 5 s
// unless the override `noupsync` says otherwise.
//   updateThread, zmUpdateThreadStart / Pass   the thread (gateway type)
//   zmUpdateThreadParseCfg                     the list from a configuration
//   zmUpdateListSync                           the copy when the two differ
//   zmUpdateListText                           the file's text of a configuration
//   zmUpdateListConnect                        the thread body
#pragma once

#include <string>

// The file's content: every UP value of the main part followed by CR LF.
std::string zmUpdateListText(const std::string &cfg);

// Writes the list (retrying, one second apart, until it can) and syncs.
// A NULL text does nothing.
void zmUpdateThreadParseCfg(const char *cfg, const char *listPath, const char *gatewayPath);
// Copies the list over the gateway copy when their CRC-32s differ (a
// missing file has none; two missing files do not differ).
void zmUpdateListSync(const char *listPath, const char *gatewayPath);

[[noreturn]] void updateThread();
// The paths below the home, and the warm-up gate.
void zmUpdateThreadStart();
// One loop pass without its one-second sleep.
void zmUpdateThreadPass();
// The paths zmUpdateThreadStart built.
std::string zmUpdateListPath();
std::string zmUpdateListGatewayPath();
// Forgets the thread's configuration CRC and next sync time (tests).
void zmUpdateThreadReset();

void zmUpdateListConnect();
