// Add-ons: script packages that arrive as ZIP files in home/addon, are
// unpacked into a folder each, kept in production/addon, found by their
// addon.xml and reported to the web service with setInstalledAddons.
//   addonThread          the thread: install, scan, send on change and once a day
//   zmAddonInstall       unpacks, copies (CRC checked) and removes every waiting package
//   zmAddOnCheck         rescans the folders; 1 when the set changed
//   zmAddOnSendList      setInstalledAddons with the present ids; 1 on "true"
//   zmAddonEnvelope      the request's envelope (ids escaped)
//   zmAddonDir           the folder of a present add-on by id (under "addon")
//   zmAddonLog           the list into addon.dbg
//   zmAddonPass          one pass of the thread's loop (its next-send time kept)
// The list is guarded by the "addon" mutex, which the send does not hold.
#pragma once

#include <ctime>
#include <string>
#include <vector>

void addonThread();
void zmAddonInit();
void zmAddonInstall();
int zmAddOnCheck();
int zmAddOnSendList();
std::string zmAddonEnvelope(const std::string &robotId, const std::vector<std::string> &ids);
// 1 and the folder name when a present add-on has that id (the last match).
int zmAddonDir(const char *id, std::string *folder);
void zmAddonLog();
void zmAddonPass();
// Tests: the list emptied, the pass state reset, addon.dbg freed.
void zmAddonReset();
