// The gateway updater's settings from gateway.ini (the gateway's file, read
// here with this program's own keys and defaults):
//   zmGwSettings        the record, at its defaults when constructed
//   zmCfgParse          the file's text into the record
//   zmCfgRead           gateway.ini of the home into the record; not quiet,
//                       it waits out an unreadable file every 300 s
//   zmGwTestHost        the host of the connection test
// The lines as the updater reads them (common/gwini.h): a key counts at the
// start of its line with its '='; the value is the rest of the line without
// its line end (LF and every CR before it); a later line wins. Numbers
// are read as "%d": an empty value is -1, other text 0. The proxy is on
// once a line begins with "useproxy=y" ("yes" too, "Y" not); unlike the
// gateway, which wants the value "y" alone, no other useproxy line turns it
// off again.
#pragma once

#include <string>

#include "common/gwini.h"

struct zmDebugRec;

constexpr int ZM_GW_UPDATE_THREADS = 30;
constexpr int ZM_GW_CHECK_TIME = 1800;
constexpr int ZM_GW_CHECK_RETRIES = 3;
constexpr int ZM_GW_RETRY_TIME = 60;
constexpr int ZM_GW_CFG_RETRY_S = 300;

struct zmGwSettings {
    int listenPort = ZM_GW_LISTEN_PORT;
    int updatePort = ZM_GW_UPDATE_PORT;
    int updateThreads = ZM_GW_UPDATE_THREADS;
    std::string gatewayHost; // empty: none given ("127.0.0.1" is used)
    bool gatewayHostSet = false;
    std::string remoteUpdateServer;
    int remoteUpdatePort = -1;
    bool remoteServerSet = false, remotePortSet = false;
    int updateCheckTime = ZM_GW_CHECK_TIME;
    int rollbackCheckTime = ZM_GW_CHECK_TIME;
    int updateCheckRetries = ZM_GW_CHECK_RETRIES;
    int updateCheckRetryTime = ZM_GW_RETRY_TIME;
    std::string varId, gatewayId, customerId;
    bool useProxy = false;
    std::string proxyServer, proxyLogin, proxyPassword; // never logged
};

// Applies every line of text; the remote pair replaces the gateway host and
// listen port only when both keys were given.
void zmCfgParse(const std::string &text, zmGwSettings *cfg);

// 1 after reading <home>/gateway.ini. quiet: 0 at once when it cannot be
// opened; otherwise the two lines into log and a retry every 300 s.
int zmCfgRead(zmGwSettings *cfg, int quiet, zmDebugRec **log);

// The host the connection test and the start-up name: the gateway host,
// else "127.0.0.1".
std::string zmGwTestHost(const zmGwSettings &cfg);
