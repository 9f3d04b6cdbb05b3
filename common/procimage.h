// Processes found by their image name (the executable's base name, without
// ".exe"), as the updaters and the agent look at the programs they watch:
//   zmProcessWorkingSetKb   working set of the first process of an image
//   zmServiceWorkingSetKb   the same, the service's own process first
//   zmImageKillSelect       which processes of a table a kill by image ends
//   zmKillProcessByImage    ends them, each with its process tree
//   zmKillProcessTrees      ends chosen processes of a table, each with its tree
// Names compare whole and with case, with the image's name or the name of
// the link a program was started through (zmPlatProcNamed); a trailing
// ".exe" of the name asked for is ignored, as the table never shows one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zm/platform/process.h"

// Working set in KB of the first running process whose image name is exactly
// image (0 when there is none).
int64_t zmProcessWorkingSetKb(const char *image);
// Working set in KB of the service's process when the manager names one of
// that image; else as zmProcessWorkingSetKb, so that a console run of the same
// program beside the service is measured only when the service has none.
int64_t zmServiceWorkingSetKb(const char *service, const char *image);

// The running processes of the snapshot whose image is image, except spare
// (the caller's own process), in snapshot order.
std::vector<uint32_t> zmImageKillSelect(const std::vector<ZmProcInfo> &snapshot, const char *image,
                                        uint32_t spare);
// Kills every process of image but the caller's own, with its tree. 1 when
// all of them ended (also when none runs); 0 with err naming the first that
// could not be killed, or the table that could not be read. *killed counts
// the processes ended (trees count once).
int zmKillProcessByImage(const char *image, int *killed, std::string *err);
// Kills each of pids (chosen from procs) with its process tree; a tree that
// holds the caller loses only its root. Results as zmKillProcessByImage.
int zmKillProcessTrees(const std::vector<ZmProcInfo> &procs, const std::vector<uint32_t> &pids, int *killed,
                       std::string *err);
