// What the selector dialogs read from the agent's files, without widgets:
//   ZmSelectorEntry    one entry of a dialog: the name in its list, the value
//                      shown under it and all fields of its record
//   zmUrlEntries       the "UU:" records of ks.cfg
//   zmIcaEntries       the "II:" records of ks.cfg
//   zmMappingEntries   the lines of the virtual-agent mapping file
//   zmCommonOids       the fixed list of common SNMP objects
// Files are read in either line end (the agent keeps ks.cfg as the server
// sent it, with LF), a last line without line end included. Records with
// fewer fields than the dialog takes are skipped.
#pragma once

#include <string>
#include <vector>

// The marker of an empty field in the records of ks.cfg.
#define ZM_EMPTY "ZM_EMPTY"

struct ZmSelectorEntry {
    std::string name, value;
    std::vector<std::string> fields;
    bool operator==(const ZmSelectorEntry &) const = default;
};

// name, URL, frequency, timeout, threshold, pattern, case, anti-pattern, case
std::vector<ZmSelectorEntry> zmUrlEntries(const std::string &ksCfg);
// host, port, frequency, threshold, timeout
std::vector<ZmSelectorEntry> zmIcaEntries(const std::string &ksCfg);
// name, address, (unused), community
std::vector<ZmSelectorEntry> zmMappingEntries(const std::string &mapping);
const std::vector<ZmSelectorEntry> &zmCommonOids();
