// The meta data point that tells the server what the agent is: computer,
// agent address, server, connection type, customer, OS and configuration CRC,
// then the ids of other remote-support products found on the machine.
//   zmAgentMetaText  the payload of given facts
//   zmAgentMetaInfo  gathers the facts and queues the data point ('m')
//   zmKuidParse      the KUID in the text of a "kinstaller_kuid" file
//   zmKuidFilePath   the id file beside the outside agent's uninstaller
//   zmAgentKuid      the KUID the meta data point carries
#pragma once

#include <cstdint>
#include <string>

struct zmAgentMetaFacts {
    std::string clientId, varId, computer, agentIp, server, customer, osId;
    uint32_t cfgCrc = 0;
    int transient = 0;
    // Optional pairs, left out when empty.
    std::string lmiHostId, tdwlRobotId, kuid;
};

std::string zmAgentMetaText(const zmAgentMetaFacts &f);
// 1 when the data point was queued.
int zmAgentMetaInfo(const char *server);
// 1 and the KUID (the text 6 characters after the first "kuid:" up to its
// line end, trimmed); 0 when there is none or it starts with "Error".
int zmKuidParse(const std::string &text, std::string *kuid);
// "kinstaller_kuid" in the folder of the uninstaller that the outside
// management agent's uninstall command names (the command less its last 25
// characters), that folder made native; "" when there is no such command or
// its folder is no absolute path.
std::string zmKuidFilePath();
// The outside management agent's KUID from its id file ("" when none); kept
// once found.
std::string zmAgentKuid();
// Forgets the cached KUID and agent address (tests).
void zmAgentMetaReset();
