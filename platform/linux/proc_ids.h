// One listing of the process ids under a procfs root, shared by the readers of
// one poll: the performance counters count the processes and the process
// table reads them milliseconds later, and each listing of /proc costs the
// kernel a lookup per process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The process ids under root (ascending on procfs); false when the folder
// cannot be listed. The listing is handed to the next usage snapshot of the
// same root when that follows within half a second, and to that one only.
bool zmProcListIds(const std::string &root, std::vector<uint32_t> *pids);
