// The gateway's settings from gateway.ini in its home:
//   GatewayConfig             the record, copied whole into every object
//                             that needs it (defaults as below)
//   GatewayConfig::read       the home's gateway.ini into the record
//   GatewayConfig::parse      the lines of a settings text (read's core)
//   GatewayConfig::setServerUrl   host, port, path and scheme of a URL
//   gatewayLogSize, gatewaySocketTimeout   the two process-wide settings
//                             the file sets (10000000 bytes, 90000 ms)
// The lines as the gateway reads them (common/gwini.h): a key at the line's
// very start, "=" and the value (the rest of the line, taken as it is; one CR
// at its end belongs to the line end). Keys are case-sensitive, unknown
// lines are ignored, the last of a key wins; a line longer than 1999
// characters ends the reading; an id (gatewayid, varid, customerid) longer
// than 254 characters is refused, logged. Decimals are an optional
// sign and the leading digits ("12ab" is 12, "-" and "" are 0). The debug key
// also sets the logger's debug switch and logsize the open log's cap.
#pragma once

#include <cstdint>
#include <string>

#include "common/gwini.h"

constexpr int32_t ZM_GW_UPDATE_INTERVAL_MS = 60000;
constexpr int32_t ZM_GW_SOCKET_TIMEOUT_MS = 90000;
constexpr size_t ZM_GW_ID_MAX = 254;       // gatewayid, varid, customerid
constexpr size_t ZM_GW_URL_PART_MAX = 198; // server host and path

struct GatewayConfig {
    std::string serverHost, serverPath;
    int serverScheme = 0; // ZM_INTERNET_SCHEME_HTTP or _HTTPS once a URL was read
    int serverPort = 0;
    bool useProxy = false;
    std::string proxyServer, proxyLogin, proxyPassword;
    int32_t listenPort = ZM_GW_LISTEN_PORT;
    std::string uploadFile;
    bool debug = false;
    std::string updateServer;
    int32_t updatePort = ZM_GW_UPDATE_PORT;
    int32_t updateInterval = ZM_GW_UPDATE_INTERVAL_MS;
    std::string updaterServiceName, updaterFileName;
    std::string gatewayId, varId, customerId;
    int32_t maxStoredPackets = 100;
    // Whether the file holds the key: without it the alarm manager's bound
    // grows with the agents it watches.
    bool maxStoredPacketsSet = false;

    // Prints the path on standard output, then "ini file not found!" and
    // false when the file does not open (an unset home counts as that).
    bool read();
    void parse(const std::string &text);
    // Empties host and path; a URL the platform cannot crack leaves them
    // empty and is logged with its reason.
    void setServerUrl(const std::string &url);
};

int32_t gatewayLogSize();
int32_t gatewaySocketTimeout();
