// The agent updater's list of active components, each with the checksum of
// its installed package and what the update server asked to fetch:
//   zmComponent               one entry (never removed)
//   zmComponentList           the list, owned by the main loop
//   buildComponentList        the agent, the gateway on a GatewayServer
//                             machine and the extensions of state/exts.sta
//                             marked active; changed packages re-summed
//   zmComponentFind           an entry by its exact name
//   zmComponentLogActive      one line per active entry, or "   None"
// A name that would leave the production folder never enters the list.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct zmDebugRec;

struct zmComponent {
    std::string name; // "agent-<OS id>", "gateway-<OS id>", "<extension>-<OS id>"
    uint32_t cs = 0;  // CRC-32 of production/<name>.zip, 0 while none was seen
    int active = 1;
    int prevActive = 0;
    time_t mt = -1;    // the production file's time when cs was taken
    uint32_t dlcs = 0; // the checksum to fetch, 0 for none
    int aborted = 0;   // the last download failed
};

using zmComponentList = std::vector<zmComponent>;

constexpr int ZM_EXTS_OPEN_TRIES = 4;

// 1 when the list changed (an entry new or newly active, one no longer
// active, a package's checksum). Writes the list to log.
int buildComponentList(zmComponentList *list, const std::string &osId, const std::string &agentType,
                       zmDebugRec **log);
zmComponent *zmComponentFind(zmComponentList *list, const std::string &name);
// "   '%s', cs=%lu, mt=%ld\n" per active entry, or with onlyDownloads
// "   '%s', dlcs=%lu\n" per active entry with a dlcs; "   None" for none.
void zmComponentLogActive(const zmComponentList &list, bool onlyDownloads, zmDebugRec **log);
