// The gateway home and the registry values around it:
//   getBaseDir          the home: value `pwd` under HKLM
//                       SOFTWARE\Brightfold\Gateway, read anew at each use
//   storeWorkingDir     the current folder as that value (install, -n)
//   setDisplayVersion   the uninstall entry's DisplayVersion
//   gatewayMaxConnections   value `GatewayMaxConnections` beside CaBundle
//                       (HKLM SOFTWARE\Brightfold\Zemra): the agent
//                       connections served at once
// Every path of the gateway is the home followed by a relative part; an unset
// home is an empty text.
#pragma once

#include <string>

constexpr char ZM_GW_KEY[] = "SOFTWARE\\Brightfold\\Gateway";
constexpr size_t ZM_GW_HOME_MAX = 499;
constexpr char ZM_GW_SETTINGS_KEY[] = "HKLM\\SOFTWARE\\Brightfold\\Zemra";
// An agent costs a thread and about one descriptor (its socket; the servlet
// connections are shared), so the default fits the usual limit of 20000
// descriptors with room.
constexpr unsigned ZM_GW_MAX_CONNECTIONS_DEFAULT = 8192;

// On failure prints why on standard output and leaves *home as it was.
void getBaseDir(std::string *home);
void storeWorkingDir();
void setDisplayVersion(const std::string &version);
// Absent: the default. A value that is not a REG_DWORD above 0 gives the
// default too, and *note says so for the log ("" otherwise).
unsigned gatewayMaxConnections(std::string *note);
