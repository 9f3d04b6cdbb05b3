// The desktop agent's programs found and ended by image name:
//   zmProcessKillByName   ends every process of a product's program
//   zmProcessIsRunning    whether one runs (up to 4 looks, 1 s apart)
//   zmProcessOfProduct    the matching rule of both (tests)
// Image names are executable base names without ".exe", compared whole
// through the layer's name key (zmWinNameKey) on both sides; a program the
// manifest names in a sub-folder is looked for by its base name. Only a program whose executable lies in the
// product's folder counts: a package naming "sh" must neither end every shell nor take a stranger's shell for
// its own program. Zombies never count and the agent's own process is never ended. Both walks run under the
// mutex "process".
#pragma once

#include <string>

#include "zm/platform/process.h"

// Processes ended (trees count once), or -1 when the table cannot be read
// (or no name is given); an empty name ends nothing.
int zmProcessKillByName(const char *name, const char *folder);
// 1 running, 2 not running, 0 with the error text (ZM_ERR_LEN bytes).
int zmProcessIsRunning(const char *name, const char *folder, char *err);
// Whether p is a running program whose name, or start link's name, has that
// key (zmWinNameKey) and whose executable (exePath, as /proc shows it) lies
// under folder (a real path).
bool zmProcessOfProduct(const ZmProcInfo &p, const std::string &key, const std::string &exePath,
                        const std::string &folder);
