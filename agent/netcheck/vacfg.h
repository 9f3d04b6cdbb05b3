// A virtual agent's own files and the status data points of its changes:
// the configuration virtualAgents/<id>.va with its defaults and rules, the
// version override <id>.version, the trend state state/<id>.zmt, and the
// printed configuration.
//   zmVaDeviceInit        a device at its defaults, with the nine OID
//                         descriptors its SNMP checks walk
//   zmVaReadCfg           reads and parses the .va file (first read: trend
//                         state and the initial status point)
//   zmVaParseCfg          one .va text into the device, with the rules
//   zmVaVersionOverride   the .version file
//   zmVaResetStatus, zmVaInitialStatus   'S' points on the virtual-agent queue
//   zmVaTrendStateWrite   state/<id>.zmt
//   zmVaCfgPrint          the configuration into agent.dbg and virtualAgent.dbg
//   zmVaFilePath          a device's file names, only for plain ids
//   zmVaLogBoth           a line into agent.dbg and virtualAgent.dbg
// The callers hold the virtualAgent mutex, or the device's busy flag.
#pragma once

#include <string>

#include "agent/core/valist.h"

// The .va tag line that hands the rest to the extension parser.
#define ZM_VA_EXT_SEPARATOR "ZM_EXT_SEPARATOR"

void zmVaLogBoth(const char *format, ...) __attribute__((format(printf, 1, 2)));

// "virtualAgents/<id><suffix>" (suffix ".va", ".version", ".ports") or,
// with state, "virtualAgents/state/<id><suffix>" (".zmt", ".zmp", ".zmp1"),
// below the home; "" when the id could leave its folder.
std::string zmVaFilePath(const std::string &clientId, const char *suffix, bool state = false);

// The applied side of a record at its defaults: hosts and community from
// the list entry, the nine descriptors, first-read flag set.
void zmVaDeviceInit(zmVaCfgRec *va);

// 1 when the file was read and parsed; 0 (logged; CRC and enabled 0) when
// it could not be read.
int zmVaReadCfg(zmVaCfgRec *va);
// Starts from the defaults, takes every tag line, hands the extension
// section to the extension parser (under "exttmp") and applies the rules,
// each logged with the client id.
void zmVaParseCfg(zmVaCfgRec *va, const std::string &text);
// Every run of blanks, tabs and line breaks one blank, none at either end
// (a leading one stays, as the files have always been read).
std::string zmVaFoldBlanks(const std::string &text);
// Replaces the version with the .version file's text when it is a valid
// version ("1", "2" or "2c" once its blanks are folded); 1 when it did.
int zmVaVersionOverride(zmVaCfgRec *va);

enum class zmVaSide { Ping, Snmp };
// The status point that clears one side's classes on the server (ping: N
// and c; SNMP: n, B and e) and marks that side's alarms inactive.
int zmVaResetStatus(zmVaCfgRec *va, zmVaSide side);
// The status point of a device's first configuration: every class cleared.
int zmVaInitialStatus(zmVaCfgRec *va);

int zmVaTrendStateWrite(const zmVaCfgRec *va);

// "Virtual Agent Cfg (<label>):", the worker count and each present device;
// communities show as asterisks.
void zmVaCfgPrint(const char *label);
