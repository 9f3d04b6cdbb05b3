// The swap that installs a new executable over an old one, for every program
// that replaces its sibling's updater:
//   zmUpdaterSwapFile   the new file takes the old one's permission bits (less
//                       write for group and others and set-id bits) and owner
//                       (0755 when there is no old one) and replaces it
//                       in one rename; across file systems a full copy beside
//                       the target is renamed over it
// The target path never names a half-written file, and a failed swap leaves
// both files as they were. A source that is a link, or no plain file, is
// refused.
#pragma once

#include <string>

// 1, or 0 with err and a Windows code in the last error (source and target
// unchanged).
int zmUpdaterSwapFile(const char *source, const char *target, std::string *err);
