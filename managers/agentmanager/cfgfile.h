// The agent's connection file as the agent manager edits it, without widgets:
//   ZmCfgValues     the nine settings of the two configuration views
//   zmCfgParse      what a file gives: the keys it holds and the other lines
//   zmCfgBuild      the file's new text: the nine keys, then the other lines
//   zmCfgCompare    what differs from the snapshot and which service it concerns
//   zmCfgFirstEmpty the first field that may not stay empty
//   zmCfgFirstUnfit the first field that cannot be one line of the file
// The file's lines as the manager reads and writes them (common/remotecfg.h):
// lines end in CR LF or LF when read and CR LF when written. Lines of other
// keys (the agent updater's P8 and P5) and "//" comments are kept, in order,
// after the known keys; values are kept whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "managers/lib/functionsform.h"

struct ZmCfgValues {
    std::string clientId, varId, computer, customerId, gwIp, gwPort, upIp, upPort;
    bool autoDetect = false;
    bool operator==(const ZmCfgValues &) const = default;
};

// One optional value per key: only the keys the file holds are set.
struct ZmCfgParsed {
    std::optional<std::string> clientId, computer, customerId, varId, gwIp, gwPort, upIp, upPort;
    std::optional<bool> autoDetect;
    // Lines that are none of the nine keys (their line ends cut), in order.
    std::vector<std::string> otherLines;
};

ZmCfgParsed zmCfgParse(const std::string &text);

// "ID:", "CN:", "CU:", "DE:", "SV:", "SP:", "AD:TRUE"/"AD:FALSE", then "US:"
// and "UP:" only where they differ from SV and SP, then the other lines.
std::string zmCfgBuild(const ZmCfgValues &values, const std::vector<std::string> &otherLines);

struct ZmCfgChange {
    bool changed = false;
    bool restartAgent = false;
    bool restartUpdater = false;
};
ZmCfgChange zmCfgCompare(const ZmCfgValues &snapshot, const ZmCfgValues &now);

// The box of the first empty text field in the order the views check them;
// nullopt when all are filled.
std::optional<ZmEmptyField> zmCfgFirstEmpty(const ZmCfgValues &values);

// The box of the first text field whose value the agent would not read back
// as the one line it is written in (a line break or NUL would add lines of
// their own, a longer line is skipped); nullopt when all fit.
std::optional<ZmFieldBox> zmCfgFirstUnfit(const ZmCfgValues &values);
