// Folders that other products' installers wrote (an uninstall command, a
// service's command line), in Windows form ('\' separators) or native.
//   zmOutsideFolder   such an absolute folder made native
#pragma once

#include <string>

// The native absolute form of `folder`, without a trailing separator; "" for
// a folder without a root, the root alone, or one naming a drive or leading
// out through "..".
std::string zmOutsideFolder(const std::string &folder);
