// gateway.ini as the gateway manager edits it, without widgets:
//   ZmGwValues       the settings of the three configuration views and the
//                    texts of the two troubleshooting lists
//   zmGwParse        what a file gives: the known keys it holds
//   zmGwApply        those keys into the values, as the views show them
//   zmGwRewrite      the file's new text: known lines from the values, every
//                    other line byte for byte, absent edited keys appended
//   zmGwCompare      what differs from the snapshot and which service it
//                    concerns
//   zmGwFirstEmpty   the first required field left empty
//   zmGwFirstUnfit   the first field that cannot be one line of the file
// The lines as the manager reads and rewrites them (common/gwini.h): keys are
// compared exactly; a value is read up to 500 characters, and a longer one
// keeps its lines as they stand until its field is edited; only the CR of a
// CR LF belongs to a line end; lines are written with CR LF. The proxy box is
// on where the gateway updater uses the proxy: once a useproxy line's value
// begins with "y".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "managers/lib/functionsform.h"

struct ZmGwValues {
    std::string listenPort, serverUrl;
    bool useProxy = false;
    std::string proxyServer, proxyPort, proxyLogin, proxyPassword;
    std::string updatePort, updateThreads, remoteServer, remotePort;
    // On: the updater reaches the update server through the local gateway,
    // and the two remote keys are kept commented out with "#".
    bool updateCheck = true;
    std::string gatewayId, customerId, varId;
    std::string ipList, cidList;
    bool operator==(const ZmGwValues &) const = default;
};

// One optional value per key; the later of two lines wins.
struct ZmGwParsed {
    std::optional<std::string> listenPort, serverUrl, proxyLogin, proxyPassword, updatePort, updateThreads,
        gatewayId, customerId, varId;
    std::optional<bool> useProxy;
    // Server and port of proxyserver=, split at the first colon; a value
    // without one is the server alone.
    std::optional<std::string> proxyServer, proxyPort;
    // Either form of the remote update keys fills the field; only the form
    // without "#" counts as given.
    std::optional<std::string> remoteServer, remotePort;
    bool remoteServerGiven = false, remotePortGiven = false;
};
ZmGwParsed zmGwParse(const std::string &text);

// Keys the file lacks leave their values; the update switch goes off only
// when both remote keys are given, else it is on and the remote fields show
// 127.0.0.1 and the listening port.
void zmGwApply(const ZmGwParsed &parsed, ZmGwValues *values);

// The new text of a file that now holds `current`: every line in its place,
// each ended by CR LF; then one line for each field edited since `snapshot`
// whose key the file lacks.
std::string zmGwRewrite(const std::string &current, const ZmGwValues &values, const ZmGwValues &snapshot);

struct ZmGwChange {
    bool changed = false;
    bool restartGateway = false;
    bool restartUpdater = false;
};
ZmGwChange zmGwCompare(const ZmGwValues &snapshot, const ZmGwValues &now);

// Listening port, remote URL, proxy server and proxy port, in this order,
// whether the proxy is switched on or not.
std::optional<ZmEmptyField> zmGwFirstEmpty(const ZmGwValues &values);

// The box of the first field whose line the gateway would not read back as
// the one line it is written in (a line break or NUL would add lines of
// their own, a longer line ends the gateway's reading); nullopt when all fit.
std::optional<ZmFieldBox> zmGwFirstUnfit(const ZmGwValues &values);
