// The virtual-agent list that the server hands to agents of the server
// types: one entry per network device the agent checks on its behalf.
//   g_zmVaMutex             the 'virtualAgent' mutex over the list
//   zmVaListInit            names the mutex, empties the list
//   zmVaListParse           brings the entries in step with a list text
//   zmVaMarkAllRemoved      the server's list is empty
//   zmVaListEntries         the entries (callers hold the mutex)
//   zmVaIdIsPlain           whether an id can name its files
//   zmVaListChanged / zmVaListCheckTime   read by the virtual-agent thread
// List text: one device a line, TAB-separated fields client id, ping host,
// SNMP host and read community ('\' escapes a separator).
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/mutex.h"

#define ZM_VA_FOLDER "virtualAgents"
#define ZM_VA_LIST_FILE ZM_VA_FOLDER "/agents.dat"
#define ZM_VA_DEFAULT_COMMUNITY "tarnel"
// The CRC of an entry that left the list.
constexpr uint32_t ZM_VA_CRC_REMOVED = static_cast<uint32_t>(-33);

struct zmVaCfgRec {
    int removed = 0;
    uint32_t crc = 0; // CRC-32 of its configuration file
    std::string clientId, pingHost, snmpHost, community;
};

extern zmMutex g_zmVaMutex;

void zmVaListInit();
// Marks every entry removed, adds or refreshes one entry per valid line and
// gives the entries still removed ZM_VA_CRC_REMOVED. Lines with fewer than
// three fields, or whose id could leave the virtual-agent folder, are skipped
// (logged). The number of lines taken.
int zmVaListParse(const std::string &text);
void zmVaMarkAllRemoved();
// Entries are never freed while the agent runs; a device that comes back
// gets its old entry again.
std::vector<std::unique_ptr<zmVaCfgRec>> &zmVaListEntries();
// Not empty, no separator, no "..", no control character.
bool zmVaIdIsPlain(const std::string &id);

// Set when a new list arrived; cleared when the list check time is recorded.
void zmVaListSetChanged(int on);
int zmVaListChanged();
void zmVaListSetCheckTime(time_t t);
time_t zmVaListCheckTime();
