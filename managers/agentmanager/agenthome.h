// What the agent manager finds at start-up, without widgets:
//   zmFindAgentHome     home_dir of the agent's service key, control set by
//                       control set
//   zmAgentExePresent   the agent's program in its home, by its exact name
//   zmReadAgentType     agent_type, "StandardServer" when absent
//   zmAgentManagerTitle the window title for an agent type
// and the names the manager works with.
#pragma once

#include <string>

#include "managers/lib/registryform.h"
#include "zm/platform/platform.h"

#define ZM_AGENT_SERVICE "Kestrune Agent"
#define ZM_UPDATER_SERVICE "Kestrune Agent Updater"
#define ZM_AGENT_EXE "ksagent" ZM_EXE_SUFFIX
#define ZM_UPDATER_EXE "ksagupdater" ZM_EXE_SUFFIX
#define ZM_AGENT_MANAGER_VERSION "2.1.0045"
// The program's title (input boxes, the registration's answer).
#define ZM_AGENT_MANAGER_TITLE "Kestrune Agent Manager"

// CurrentControlSet, then ControlSet001, then ControlSet002, each tried only
// when the one before cannot be opened; "" when none can (a key without the
// value gives "" at once).
std::string zmFindAgentHome(const ZmRegistryForm &registry);
bool zmAgentExePresent(const std::string &home);
std::string zmReadAgentType(const ZmRegistryForm &registry);
std::string zmAgentManagerTitle(const std::string &agentType);
// <home>/<name>
std::string zmAgentPath(const std::string &home, const char *name);
