// Small facts about the machine that the agent and its updaters need:
//   - the OS id that names the platform to the server (zmOsIdRead, with the
//     home's "osid"/"osid.txt" taking precedence over the detected version);
//   - the local IPv4 addresses (address table, else the TCP/IP registry
//     settings) and their ";"-joined text for the login;
//   - the physical address of the first adapter, the default client id;
//   - the computer name the agent reports and prints (zmComputerName);
//   - typed registry reads and writes, among them the agent's own values in
//     its service key and its uninstall entry.
#pragma once

#include <string>
#include <vector>

#include "zm/platform/osfacts.h"
#include "zm/platform/registry.h"

#define ZM_AGENT_SERVICE_KEY "SYSTEM\\CurrentControlSet\\Services\\Kestrune Agent"
#define ZM_AGENT_UNINSTALL_KEY                                                                               \
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7D1C4A90-58E3-4B2F-A6D4-0F93E1C7B258}"
#define ZM_AGENT_TYPE_DEFAULT "StandardServer"

// --- OS id -----------------------------------------------------------------
// The OS id of a version record ("Win32_XP", ..., "Unknown").
std::string zmOsIdFromVersion(const ZmOsVersionInfo &v);
// 1 and the OS id of the version the system reports; 0 when it cannot be read.
int zmOsIdDetect(std::string *osId);
// The first line of "osid" (else "osid.txt") in the agent home, else
// zmOsIdDetect; an empty first line counts as no file. 1 on success.
int zmOsIdRead(std::string *osId);

// --- local addresses --------------------------------------------------------
// The address table: every local IPv4 address as dotted text, in table order.
// 1 on success, 0 with the error text.
using ZmAddrTableFn = int (*)(std::vector<std::string> *addrs, std::string *err);
// Replaces the address table (tests); nullptr restores the system's.
void zmHostFactsSetAddrTable(ZmAddrTableFn fn);

// The local IPv4 addresses: those of the address table other than loopback
// and 0.0.0.0, without repeats; when none, those of the registry. Empty when
// neither gives any; err holds the address table's error, if any.
std::vector<std::string> zmGetLocalIps(std::string *err);
// The addresses of the TCP/IP registry settings (Tcpip\Linkage "Route").
std::vector<std::string> zmGetLocalIpsFromRegistry();

// The internal alert, connected by the alarm packets; nullptr drops alerts.
using ZmInternalAlertFn = void (*)(const char *text);
void zmHostFactsSetAlertHook(ZmInternalAlertFn fn);
// All local addresses joined by ";", or "127.0.0.1" with a one-time alert
// "Could not detect local ip addresses." when there are none.
void zmLocalIpText(std::string *text);
// Forgets that the no-address alert was raised (tests).
void zmLocalIpAlertReset();

// 1 and the physical address of the first adapter ("00-1A-2B-3C-4D-5E"),
// 0 when the machine has none.
int zmGetMacAddress(std::string *mac);

// The computer name: COMPUTERNAME when set, else the layer's name of the
// machine, else "UNKNOWN". The connection file's default, the meta value and
// the console's -computer all take it, so they name what the server sees.
std::string zmComputerName();

// --- registry ---------------------------------------------------------------
// Number reads use the 64-bit view while this is on (a 32-bit agent on 64-bit
// Windows).
void zmRegSetView64(bool on);
// Stores the text as REG_EXPAND_SZ in an existing key. 1 on success.
int zmRegSetString(ZmHkey root, const char *subKey, const char *name, const std::string &text);
// Stores a REG_DWORD in an existing key; logs its failures to agent.dbg.
int zmRegSetInt(ZmHkey root, const char *subKey, const char *name, ZmDword number);
// A text value (SZ or EXPAND_SZ, up to 256 bytes), up to 4 attempts 1 s apart.
int zmRegGetString(ZmHkey root, const char *subKey, const char *name, std::string *out);
// The same read once, for values that are either there or not.
int zmRegGetStringOnce(ZmHkey root, const char *subKey, const char *name, std::string *out);
// The number in the value; 0 when it cannot be read.
ZmDword zmRegGetDword(ZmHkey root, const char *subKey, const char *name);
int zmRegSetHomeDir(const std::string &path);
int zmRegSetDisplayVersion(const std::string &version);
// `agent_type` of the service key, "StandardServer" when missing.
std::string zmRegGetAgentType();
// 1 and `home_dir` of the service key; 0 when missing.
int zmRegGetHomeDir(std::string *home);
// The same of another service's key (the updaters read their own); a name
// holding a backslash names no service and gives 0.
int zmRegGetServiceHomeDir(const char *service, std::string *home);
// The strings of registry multi-string data (the first 255 bytes) joined by
// single spaces, '"' dropped, each character cut to 7 bits.
std::string zmMultiSzToText(const uint8_t *data, size_t size);
