// The connection file `remote.cfg` in the agent home, as the agent reads and
// writes it (the file's model, shared with the updater and the manager, is
// common/remotecfg.h). The agent's keys are ID, CN, DE, SV, SP, AD, CU, US
// and UP; lines of other keys (the agent updater's P8 and P5) are kept as
// they are when the agent rewrites the file. A line holds at most 1022
// characters before its line end: a longer one is skipped whole when read
// and never written.
//   - zmComRemoteCfgRead fills g_zmComRec and g_zmAgent (comrec.h);
//   - zmComRemoteCfgWrite writes them back, zmComRemoteCfgDefault writes the
//     default file of an agent that detects its server;
//   - zmComRemoteCfgUpdate writes only the settings the running agent changed;
//   - zmComRemoteCfgEdit is the console command "cfg".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/remotecfg.h"

#define ZM_DEFAULT_PORT 29080

// Run switches of the console options: a missing file fails quietly (no log,
// no default file), or no default file is written.
void zmRemoteCfgSetQuiet(bool on);
void zmRemoteCfgSetKeep(bool on);

// 1 when the file was read; 0 when it could not be opened (a default file is
// then written unless a switch above says otherwise).
int zmComRemoteCfgRead(const char *name);
// Every read-modify-write holds the file's lock (common/remotecfg.h), which
// the agent manager takes too.
// 1 when the file was replaced; 0 (old file kept) when a value would break
// the line format or the file cannot be written.
int zmComRemoteCfgWrite();
// The running agent's change of some settings (their keys): under the lock
// the file is read again and only those lines take the agent's values, so
// that an edit made since the agent read the file stays. A missing file is
// written whole. 1 when written, else 0 as zmComRemoteCfgWrite.
int zmComRemoteCfgUpdate(const std::vector<const char *> &keys);
int zmComRemoteCfgDefault();
// "ksagent -cfg -option value ...": prints its texts to out.
void zmComRemoteCfgEdit(int argc, const char *const argv[], FILE *out);
